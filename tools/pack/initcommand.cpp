// tarvo-pack init JAR: reads the jar's manifest and main class and writes the descriptor a
// newcomer starts from (initdescriptor.h), beside the jar unless -o names another file.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "initdescriptor.h"
#include "jarfile.h"
#include "packerror.h"
#include "settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvo::pack {
namespace {

namespace fs = std::filesystem;

constexpr size_t manifestLimit = 1 << 20;
constexpr size_t classLimit = 64 << 20;

std::string windowsPath(const fs::path& path) {
    std::string text = path.generic_string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// `target` as the launcher finds it from `base`, the folder it is packed into.
std::string relativeTo(const fs::path& base, const fs::path& target) {
    fs::path relative = target.lexically_relative(base);
    return windowsPath(relative.empty() ? target : relative);
}

std::string percentDecoded(const std::string& url) {
    std::string text;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            text += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += url[i];
        }
    }
    return text;
}

void note(const std::string& text) { std::fprintf(stderr, "tarvo-pack: %s\n", text.c_str()); }

std::vector<uint8_t> entry(const std::vector<uint8_t>& jar, const std::string& jarName, const std::string& name,
                           size_t limit, bool& found) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readJarEntry(jar, name, limit, bytes, found, error) && (found || !error.empty()))
        fail(exitPackFailed, jarName + " " + error);
    return bytes;
}

[[noreturn]] void refuseExisting(const std::string& path) {
    fail(exitUsage, path + " exists: init never overwrites a file; remove it or name another with -o");
}

// Created new: a file of that name, or a link, is never written through.
void writeNewFile(const std::string& path, const std::string& text) {
    bool written = false;
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) refuseExisting(path);
        fail(exitPackFailed, "cannot create " + path + " (error " + std::to_string(GetLastError()) + ")");
    }
    DWORD done = 0;
    written = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    written = CloseHandle(file) && written;
#else
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
        if (errno == EEXIST) refuseExisting(path);
        fail(exitPackFailed, "cannot create " + path + ": " + std::strerror(errno));
    }
    written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = close(file) == 0 && written;
#endif
    if (!written) {
        std::error_code ignored;
        fs::remove(path, ignored);
        fail(exitPackFailed, "cannot write " + path);
    }
}

}  // namespace

void runInit(const CommandOptions& options) {
    const fs::path jarPath = fs::absolute(options.input).lexically_normal();
    const std::string jarName = jarPath.filename().string();
    std::vector<uint8_t> jar;
    std::string error;
    if (!readFileBytes(options.input, jar, error)) fail(exitPackFailed, error);

    bool found = false;
    std::vector<uint8_t> manifestBytes = entry(jar, jarName, "META-INF/MANIFEST.MF", manifestLimit, found);
    Manifest manifest = parseManifest(std::string(manifestBytes.begin(), manifestBytes.end()));

    InitFacts facts;
    facts.jarName = jarName;
    facts.mainClass = options.mainClass.empty() ? manifest.mainClass : options.mainClass;
    facts.mainClassFromManifest = options.mainClass.empty();
    if (facts.mainClass.empty())
        fail(exitUsage, jarName + " names no Main-Class in its manifest: name the class whose main method starts "
                                  "the application with --main-class");
    facts.serviceName = options.name.empty() ? serviceNameOfJar(jarName) : options.name;
    if (facts.serviceName.empty() || facts.serviceName.find_first_of("/\\") != std::string::npos)
        fail(exitUsage, "\"" + facts.serviceName + "\" cannot name a service (empty, or a / or \\ in it): use --name");
    facts.displayName = displayNameOf(facts.serviceName);
    const std::string output =
        options.output.empty() ? (fs::path(options.input).parent_path() / (facts.serviceName + ".toml")).string()
                               : options.output;
    std::error_code ec;
    if (fs::symlink_status(output, ec).type() != fs::file_type::not_found) refuseExisting(output);
    facts.nameArgument = findSetting("service", "name-argument") != nullptr;

    std::string classEntry = facts.mainClass;
    for (char& c : classEntry)
        if (c == '.') c = '/';
    std::vector<uint8_t> mainClass = entry(jar, jarName, classEntry + ".class", classLimit, found);
    if (int major = found ? classFileMajor(mainClass) : 0)
        facts.minVersion = javaVersionOfMajor(major);
    else
        note(facts.mainClass + " is not a class of " + jarName + ": set java.min-version to the oldest Java it needs");

    const fs::path base = fs::absolute(output).lexically_normal().parent_path();
    facts.jarPath = relativeTo(base, jarPath);
    for (const std::string& url : manifest.classPath) {
        std::string entryPath = percentDecoded(url);
        if (entryPath.find(':') != std::string::npos || entryPath.front() == '/') {
            note("the Class-Path entry " + url + " of " + jarName + " is no relative path; it is left out");
            continue;
        }
        const fs::path resolved = (jarPath.parent_path() / entryPath).lexically_normal();
        if (!fs::exists(resolved, ec))
            note("the Class-Path entry " + url + " of " + jarName + " is not there yet: the service does not start "
                 "without it");
        std::string text = relativeTo(base, resolved);
        while (text.size() > 1 && text.back() == '\\') text.pop_back();
        facts.classPath.push_back(text);
    }

    const std::string text = initDescriptor(facts);
    Block block;
    std::vector<Diagnostic> problems;
    auto noFiles = [](const std::string&, std::vector<uint8_t>&, std::string& reason) {
        reason = "init includes no files";
        return false;
    };
    if (!readDescriptor(text, output, noFiles, block, problems)) failDescriptor(output, problems);
    writeNewFile(output, text);
    if (!fs::exists(base / "tarvo-runtime.jar", ec))
        note("copy tarvo-runtime.jar (beside tarvo-pack) into " + base.string() + ", beside " + facts.serviceName +
             ".exe");
    std::printf("Wrote %s for the service %s (main class %s). Next: tarvo-pack build %s\n", output.c_str(),
                facts.serviceName.c_str(), facts.mainClass.c_str(), output.c_str());
}

}  // namespace tarvo::pack
