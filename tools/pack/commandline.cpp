/*
 * Parses the command line shared by build, inspect, msi and init, and finds the files these
 * commands read by default. parseCommand accepts each option only for the commands it applies to
 * and requires exactly one file argument. The launcher to pack defaults to tarvo-launcher.exe in
 * this tool's own directory, and included files are looked up relative to the descriptor's
 * directory.
 */
#include "commandline.h"

#include <filesystem>
#include <vector>

#include "packerror.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvo::pack {
namespace {

std::filesystem::path ownDirectory(const char* argv0) {
#ifdef _WIN32
    char path[32768];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result that fills the whole buffer may be truncated, so it falls through to argv0.
    if (n > 0 && n < sizeof path) return std::filesystem::path(path).parent_path();
#else
    std::error_code ec;
    // On Linux the executable's real path comes from /proc/self/exe; argv0 is the fallback when
    // that link cannot be read.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
#endif
    return std::filesystem::path(argv0).parent_path();
}

}  // namespace

CommandOptions parseCommand(int argc, char** argv, std::string_view command) {
    bool build = command == "build", msi = command == "msi", init = command == "init";
    CommandOptions options;
    std::vector<std::string> positional;
    // Scanning starts at 2 because argv[1] is the command itself.
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string& into) {
            // The option's value is the next argument, which is consumed here; a missing one
            // fails.
            if (i + 1 >= argc) failUsage(std::string(arg) + " needs a value");
            into = argv[++i];
        };
        if (arg == "-o" || arg == "--output") {
            value(options.output);
        } else if ((build || msi) && arg == "--launcher") {
            value(options.launcher);
        } else if (msi && arg == "--version") {
            value(options.version);
        } else if (msi && arg == "--wxs") {
            value(options.wxs);
        } else if (build && arg == "--drop-signature") {
            options.dropSignature = true;
        } else if (init && arg == "--name") {
            value(options.name);
        } else if (init && arg == "--main-class") {
            value(options.mainClass);
        } else if (command == "inspect" && arg == "--extract") {
            value(options.extract);
        } else if (arg.size() > 1 && arg[0] == '-') {
            failUsage("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    // Exactly one file argument; the message names what the command expects.
    if (positional.size() != 1)
        failUsage(std::string(command) +
                  (command == "inspect" ? " expects one PACKED.exe" : init ? " expects one JAR" : " expects one DESCRIPTOR.toml") +
                  ", got " + std::to_string(positional.size()) + " file argument(s)");
    options.input = positional[0];
    return options;
}

std::string launcherToPack(const CommandOptions& options, const char* argv0) {
    if (!options.launcher.empty()) return options.launcher;
    return (ownDirectory(argv0) / "tarvo-launcher.exe").string();
}

std::string descriptorText(const std::string& path) {
    std::vector<uint8_t> text;
    std::string error;
    if (!readFileBytes(path, text, error)) fail(exitUsage, error);
    // The bytes are used unchanged, with no decoding.
    return std::string(text.begin(), text.end());
}

FileSource filesBeside(const std::string& descriptor) {
    std::filesystem::path base = std::filesystem::path(descriptor).parent_path();
    // The directory is captured by value, so the source stays usable after `descriptor` is gone.
    return [base](const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
        // An absolute `source` replaces the base directory, as std::filesystem::path's operator/
        // defines.
        std::filesystem::path path = base / std::filesystem::path(source);
        std::error_code ec;
        // Symbolic links are followed, so a link to a regular file is accepted; the reason tells a
        // missing path from one that is not a file.
        if (!std::filesystem::is_regular_file(path, ec)) {
            reason = source + (std::filesystem::exists(path, ec) ? " is not a file" : " does not exist") +
                     " (looked for " + path.string() + ")";
            return false;
        }
        return readFileBytes(path.string(), content, reason);
    };
}

}  // namespace tarvo::pack
