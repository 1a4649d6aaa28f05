// tarvo-pack: copies the generic launcher and appends a configuration block, built from
// a descriptor (build), or from numbered keys on the command line (kept low level and
// stable so that scripts and tests can drive it). inspect prints a packed launcher's
// block as a descriptor.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "blockreader.h"
#include "blockwriter.h"
#include "descriptor.h"
#include "peversion.h"
#include "tarvoversion.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>

#include "guid.h"
#include "msipackage.h"
#include "packagestamp.h"
#include "wixl.h"
#endif

namespace {

using namespace tarvo::pack;

constexpr int exitPackFailed = 1;
constexpr int exitUsage = 2;

const char usage[] =
    "Usage: tarvo-pack build DESCRIPTOR.toml [-o OUTPUT.exe] [--launcher LAUNCHER.exe] [--drop-signature]\n"
    "       tarvo-pack inspect PACKED.exe [-o DESCRIPTOR.toml] [--extract DIR]\n"
#ifndef _WIN32
    "       tarvo-pack msi DESCRIPTOR.toml [-o OUTPUT.msi] [--version X.Y.Z] [--wxs OUTPUT.wxs] [--launcher LAUNCHER.exe]\n"
#endif
    "       tarvo-pack [options] LAUNCHER.exe OUTPUT.exe\n"
    "       tarvo-pack --version\n"
    "\n"
    "build     packs the launcher the descriptor describes. OUTPUT.exe defaults to the\n"
    "          descriptor's name with .exe, LAUNCHER.exe to tarvo-launcher.exe beside this tool.\n"
    "inspect   prints the block of a packed launcher as a descriptor, below a comment with the\n"
    "          launcher's version; --extract writes its included files below DIR, where the\n"
    "          descriptor's sources point.\n"
    "--drop-signature  packs a signed launcher after removing its signature (sign again after).\n"
#ifndef _WIN32
    "msi       builds a Windows Installer package of the descriptor's [package] root with the\n"
    "          launcher packed into it, its service registered; --wxs also writes the WiX source.\n"
    "          Uses wixl. SOURCE_DATE_EPOCH sets the package's time stamps (default 1980-01-01).\n"
#endif
    "\n"
    "The third form copies LAUNCHER.exe to OUTPUT.exe and appends a block of numbered keys.\n"
    "\n"
    "Options (repeatable; records are written in the order given):\n"
    "  --string KEY=VALUE         string record; the bytes of VALUE are stored as given\n"
    "  --message KEY=TEXT         message record, stored as UTF-16LE\n"
    "  --message LANG:KEY=TEXT    message record in the language section LANG (\"de\", \"de_CH\");\n"
    "                             sections are written in the order their LANG first appears\n"
    "  --include NAME=PATH        stores the file PATH behind the block, extracted as NAME\n"
    "                             (for example lib\\app.jar); sets keys 2002 and 2003 unless\n"
    "                             they are given with --string\n"
    "  --drop-signature           removes a signature from LAUNCHER.exe before packing\n"
    "  --help                     shows this text\n"
    "  --                         ends the options\n"
    "\n"
    "KEY is a decimal 32-bit integer. TEXT is UTF-8 (on Windows: the ANSI code page).\n"
    "Exit code: 0 done, 1 packing or reading failed, 2 bad command line or descriptor.\n";

struct UsageError {
    std::string text;
};

bool parseKey(std::string_view text, int32_t& key) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits "LEFT=RIGHT" at the first "=".
bool splitAssignment(std::string_view arg, std::string_view& left, std::string_view& right) {
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return false;
    left = arg.substr(0, eq);
    right = arg.substr(eq + 1);
    return true;
}

// Message text as the command line carries it: UTF-8 on POSIX systems, the ANSI code
// page in a narrow Windows argv.
bool decodeText(std::string_view text, std::u16string& out) {
#ifdef _WIN32
    if (text.empty()) {
        out.clear();
        return true;
    }
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    out.assign(wide.begin(), wide.end());
    return true;
#else
    if (!isValidUtf8(text)) return false;
    out = utf8ToUtf16(text);
    return true;
#endif
}

struct Include {
    std::string name, path;
};

struct Options {
    Block block;
    std::vector<Include> includes;
    std::vector<std::string> positional;
    bool help = false;
    bool dropSignature = false;
};

void addMessage(Block& block, std::string_view option, std::string_view value) {
    std::string_view left, text;
    if (!splitAssignment(value, left, text))
        throw UsageError{std::string(option) + " " + std::string(value) + ": expected [LANG:]KEY=TEXT"};
    std::string_view keyText = left;
    const std::string_view* language = nullptr;
    std::string_view code;
    if (size_t colon = left.find(':'); colon != std::string_view::npos) {
        code = left.substr(0, colon);
        keyText = left.substr(colon + 1);
        language = &code;
    }
    MessageRecord record{};
    if (!parseKey(keyText, record.key))
        throw UsageError{std::string(option) + " " + std::string(value) + ": key \"" + std::string(keyText) +
                         "\" is not a 32-bit decimal integer"};
    if (!decodeText(text, record.text))
        throw UsageError{std::string(option) + " " + std::string(left) + "=...: text is not valid " +
#ifdef _WIN32
                         "in the ANSI code page"
#else
                         "UTF-8"
#endif
        };
    if (!language) {
        block.messages.push_back(std::move(record));
        return;
    }
    for (LanguageSection& section : block.languages) {
        if (section.code == *language) {
            section.messages.push_back(std::move(record));
            return;
        }
    }
    block.languages.push_back({std::string(*language), {std::move(record)}});
}

Options parseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--drop-signature") {
            options.dropSignature = true;
            continue;
        }
        if (arg != "--string" && arg != "--message" && arg != "--include")
            throw UsageError{"unknown option " + std::string(arg)};
        if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
        std::string_view value = argv[++i];
        if (arg == "--message") {
            addMessage(options.block, arg, value);
            continue;
        }
        std::string_view left, right;
        if (arg == "--string") {
            int32_t key;
            if (!splitAssignment(value, left, right))
                throw UsageError{"--string " + std::string(value) + ": expected KEY=VALUE"};
            if (!parseKey(left, key))
                throw UsageError{"--string " + std::string(value) + ": key \"" + std::string(left) +
                                 "\" is not a 32-bit decimal integer"};
            options.block.strings.emplace_back(key, std::string(right));
        } else {
            if (!splitAssignment(value, left, right) || left.empty() || right.empty())
                throw UsageError{"--include " + std::string(value) + ": expected NAME=PATH"};
            if (left.find(';') != std::string_view::npos)
                throw UsageError{"--include " + std::string(value) + ": NAME must not contain \";\""};
            options.includes.push_back({std::string(left), std::string(right)});
        }
    }
    if (!options.help && options.positional.size() != 2)
        throw UsageError{"expected LAUNCHER.exe and OUTPUT.exe, got " + std::to_string(options.positional.size()) +
                         " file argument(s)"};
    return options;
}

// Options of build, inspect and msi: one input file, then -o, --launcher, --extract,
// --drop-signature, --version, --wxs.
struct CommandOptions {
    std::string input, output, launcher, extract, version, wxs;
    bool dropSignature = false;
};

CommandOptions parseCommand(int argc, char** argv, std::string_view command) {
    bool build = command == "build", msi = command == "msi";
    CommandOptions options;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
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
        } else if (command == "inspect" && arg == "--extract") {
            value(options.extract);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"unknown option " + std::string(arg)};
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 1)
        throw UsageError{std::string(command) + (command == "inspect" ? " expects one PACKED.exe" : " expects one DESCRIPTOR.toml") +
                         ", got " + std::to_string(positional.size()) + " file argument(s)"};
    options.input = positional[0];
    return options;
}

std::filesystem::path ownDirectory(const char* argv0) {
#ifdef _WIN32
    char path[32768];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) return std::filesystem::path(path).parent_path();
#else
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
#endif
    return std::filesystem::path(argv0).parent_path();
}

// Sources of included files are relative to the descriptor's directory.
FileSource filesBeside(const std::filesystem::path& descriptor) {
    std::filesystem::path base = descriptor.parent_path();
    return [base](const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
        std::filesystem::path path = base / std::filesystem::path(source);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            reason = source + (std::filesystem::exists(path, ec) ? " is not a file" : " does not exist") +
                     " (looked for " + path.string() + ")";
            return false;
        }
        return readFileBytes(path.string(), content, reason);
    };
}

int build(const CommandOptions& options, const char* argv0) {
    std::vector<uint8_t> text;
    std::string error;
    if (!readFileBytes(options.input, text, error)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitUsage;
    }
    Block block;
    std::vector<Diagnostic> problems;
    if (!readDescriptor(std::string(text.begin(), text.end()), options.input, filesBeside(options.input), block,
                        problems)) {
        for (const Diagnostic& d : problems)
            std::fprintf(stderr, "%s:%u:%u: %s\n", options.input.c_str(), d.line, d.column, d.reason.c_str());
        return exitUsage;
    }
    std::string launcher = options.launcher;
    if (launcher.empty()) launcher = (ownDirectory(argv0) / "tarvo-launcher.exe").string();
    std::string output = options.output;
    if (output.empty()) output = std::filesystem::path(options.input).replace_extension(".exe").string();
    if (!packLauncherFile(launcher, output, block, error, options.dropSignature)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitPackFailed;
    }
    return 0;
}

#ifndef _WIN32
// The time stamps of a package: SOURCE_DATE_EPOCH as reproducible builds set it, or
// the earliest time an MS-DOS date (a cabinet's file times) can hold.
constexpr long long earliestDosTime = 315532800, latestDosTime = 4354819199;

bool packageTime(long long& seconds, std::string& error) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    seconds = earliestDosTime;
    if (!text || !*text) return true;
    std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, 10);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < earliestDosTime || seconds > latestDosTime) {
        error = "SOURCE_DATE_EPOCH \"" + std::string(value) +
                "\" is no time a package can hold: give seconds since 1970 between 315532800 (1980) and 4354819199 (2107)";
        return false;
    }
    return true;
}

// A private folder for the packed launcher and wixl's input and output, removed at the end.
struct TemporaryFolder {
    std::filesystem::path path;
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-msi-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

int msi(const CommandOptions& options, const char* argv0) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> text;
    std::string error;
    if (!readFileBytes(options.input, text, error)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitUsage;
    }
    std::string descriptor(text.begin(), text.end());
    std::string version;
    if (!options.version.empty()) {
        std::string reason = checkPackageVersion(options.version, version);
        if (!reason.empty()) {
            std::fprintf(stderr, "tarvo-pack: --version %s %s\n", options.version.c_str(), reason.c_str());
            return exitUsage;
        }
    }
    long long seconds = 0;
    if (!packageTime(seconds, error)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitUsage;
    }
    Block block;
    std::vector<Diagnostic> problems;
    readDescriptor(descriptor, options.input, filesBeside(options.input), block, problems);
    PackageSettings settings;
    bool packageOk = readPackageSettings(descriptor, options.input, !version.empty(), settings, problems);
    if (!version.empty()) settings.version = version;
    std::vector<PackageFile> files;
    std::vector<std::string> emptyFolders;
    fs::path root = fs::path(options.input).parent_path() / settings.root;
    if (packageOk) {
        std::string reason;
        if (!collectTree(root, settings.launcher, files, emptyFolders, reason))
            problems.push_back({settings.rootAt.line, settings.rootAt.column, "package.root: " + reason});
    }
    if (!problems.empty()) {
        std::stable_sort(problems.begin(), problems.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        for (const Diagnostic& d : problems)
            std::fprintf(stderr, "%s:%u:%u: %s\n", options.input.c_str(), d.line, d.column, d.reason.c_str());
        return exitUsage;
    }

    TemporaryFolder work;
    if (work.path.empty()) {
        std::fprintf(stderr, "tarvo-pack: cannot create a temporary folder\n");
        return exitPackFailed;
    }
    std::string launcher = options.launcher;
    if (launcher.empty()) launcher = (ownDirectory(argv0) / "tarvo-launcher.exe").string();
    std::string packed = (work.path / "launcher.exe").string();
    std::string wxsPath = (work.path / "package.wxs").string(), built = (work.path / "package.msi").string();
    std::string wxs = wixSource(settings, serviceRegistration(block), files, emptyFolders,
                                fs::path(options.input).filename().string());
    std::vector<uint8_t> package;
    // wixl takes only relative paths: the tree is reached through a link in the work folder.
    std::error_code ec;
    fs::create_directory_symlink(fs::absolute(root).lexically_normal(), work.path / "root", ec);
    if (ec) error = "cannot link " + root.string() + " into " + work.path.string() + ": " + ec.message();
    if (ec || !packLauncherFile(launcher, packed, block, error) ||
        !writeFileAtomically(wxsPath, std::vector<uint8_t>(wxs.begin(), wxs.end()), error) ||
        !runWixl(work.path.string(), "package.wxs", "root", "launcher.exe", "package.msi", error) ||
        !readFileBytes(built, package, error)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitPackFailed;
    }
    // The package code changes whenever anything in the package does.
    auto packageCodeFor = [&](const std::vector<uint8_t>& bytes) {
        Sha1Digest digest = sha1(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return nameGuid(settings.upgradeCode, "package:" + std::string(digest.begin(), digest.end()));
    };
    if (!stampPackage(package, seconds, packageCodeFor, error)) {
        std::fprintf(stderr, "tarvo-pack: %s: %s\n", built.c_str(), error.c_str());
        return exitPackFailed;
    }
    std::string output = options.output;
    if (output.empty()) output = fs::path(options.input).replace_extension(".msi").string();
    if (!writeFileAtomically(output, package, error) ||
        (!options.wxs.empty() && !writeFileAtomically(options.wxs, std::vector<uint8_t>(wxs.begin(), wxs.end()), error))) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitPackFailed;
    }
    return 0;
}
#endif

int inspect(const CommandOptions& options) {
    std::vector<uint8_t> image;
    std::string error;
    PackedLauncher packed;
    if (!readFileBytes(options.input, image, error) || !readPackedLauncher(image, packed, error)) {
        std::fprintf(stderr, "tarvo-pack: %s: %s\n", options.input.c_str(), error.c_str());
        return exitPackFailed;
    }
    namespace fs = std::filesystem;
    fs::path descriptorDir = options.output.empty() ? fs::current_path() : fs::absolute(options.output).parent_path();
    auto fileOnDisk = [&](const IncludedFile& file) {
        std::string relative = file.name;
        for (char& c : relative)
            if (c == '\\') c = '/';
        return fs::path(options.extract) / relative;
    };
    auto sourceFor = [&](const IncludedFile& file) {
        if (options.extract.empty()) return fileOnDisk(file).generic_string();
        return fs::proximate(fs::absolute(fileOnDisk(file)), descriptorDir).generic_string();
    };
    std::string text = describePeVersion(image) + describeBlock(packed.block, sourceFor);

    // Building the descriptor must give the block back byte for byte; say so when it cannot.
    std::map<std::string, const IncludedFile*> bySource;
    for (const IncludedFile& file : packed.block.files) bySource[sourceFor(file)] = &file;
    FileSource original = [&](const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
        auto it = bySource.find(source);
        if (it == bySource.end()) {
            reason = source + " is not one of the launcher's files";
            return false;
        }
        content = it->second->content;
        return true;
    };
    Block rebuilt;
    std::vector<Diagnostic> problems;
    std::vector<uint8_t> stored(image.begin() + static_cast<std::ptrdiff_t>(packed.blockStart),
                                image.begin() + static_cast<std::ptrdiff_t>(packed.filesEnd));
    if (!readDescriptor(text, "descriptor", original, rebuilt, problems)) {
        for (const Diagnostic& d : problems)
            std::fprintf(stderr, "tarvo-pack: note: the descriptor needs editing before it builds: line %u: %s\n",
                         d.line, d.reason.c_str());
    } else if (serializeBlock(rebuilt) != stored) {
        std::fprintf(stderr,
                     "tarvo-pack: note: this block was not written by tarvo-pack build (record order, repeated keys "
                     "or header); building the descriptor gives the same settings in different bytes\n");
    }

    if (!options.extract.empty()) {
        for (const IncludedFile& file : packed.block.files) {
            fs::path path = fileOnDisk(file);
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            if (!writeFileAtomically(path.string(), file.content, error)) {
                std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
                return exitPackFailed;
            }
        }
    } else if (!packed.block.files.empty()) {
        std::fprintf(stderr, "tarvo-pack: note: %zu included file(s) not written; add --extract DIR to write them\n",
                     packed.block.files.size());
    }
    if (options.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (!writeFileAtomically(options.output, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitPackFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--version" && argc == 2) {
        std::printf("tarvo-pack %s\n", TARVO_VERSION_TEXT);
        return 0;
    }
#ifndef _WIN32
    bool subcommand = command == "build" || command == "inspect" || command == "msi";
#else
    bool subcommand = command == "build" || command == "inspect";
#endif
    if (subcommand) {
        CommandOptions options;
        try {
            options = parseCommand(argc, argv, command);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "tarvo-pack: %s\nTry 'tarvo-pack --help'.\n", e.text.c_str());
            return exitUsage;
        }
        if (command == "build") return build(options, argv[0]);
#ifndef _WIN32
        if (command == "msi") return msi(options, argv[0]);
#endif
        return inspect(options);
    }
    Options options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tarvo-pack: %s\nTry 'tarvo-pack --help'.\n", e.text.c_str());
        return exitUsage;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::string error;
    for (const Include& include : options.includes) {
        IncludedFile file{include.name, {}};
        if (!readFileBytes(include.path, file.content, error)) {
            std::fprintf(stderr, "tarvo-pack: --include %s: %s\n", include.name.c_str(), error.c_str());
            return exitPackFailed;
        }
        options.block.files.push_back(std::move(file));
    }
    if (!packLauncherFile(options.positional[0], options.positional[1], options.block, error,
                          options.dropSignature)) {
        std::fprintf(stderr, "tarvo-pack: %s\n", error.c_str());
        return exitPackFailed;
    }
    return 0;
}
