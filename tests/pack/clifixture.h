// A fixture that runs the tarvo-pack executable in a private folder, with a synthetic
// launcher image there as launcher.exe.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packtestutil.h"

namespace tarvo::packtest {

namespace fs = std::filesystem;

struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PackCli : public ::testing::Test {
protected:
    PackCli() {
        dir = fs::temp_directory_path() /
              ("tarvo-pack-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        image = makePe();
        write("launcher.exe", image);
    }
    ~PackCli() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void writeText(const std::string& name, const std::string& text) { write(name, Bytes(text.begin(), text.end())); }
    Bytes read(const std::string& name) {
        std::string s = slurp(path(name));
        return Bytes(s.begin(), s.end());
    }

    CliResult run(const std::vector<std::string>& args) {
        std::string command = shellQuote(TARVO_PACK_EXE);
        for (const auto& a : args) command += " " + shellQuote(a);
        command += " >" + shellQuote(path("stdout")) + " 2>" + shellQuote(path("stderr"));
        int status = std::system(command.c_str());
        CliResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    fs::path dir;
    Bytes image;
};

}  // namespace tarvo::packtest
