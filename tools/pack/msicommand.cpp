/*
 * Builds a Windows Installer package from a descriptor. The descriptor's records, the package
 * settings and the root tree are checked first, and every problem is reported at once, sorted by
 * position. Only then does the work happen in a private temporary folder: the launcher is packed,
 * the WiX source is written, wixl builds the package and a lock table is imported into it. The
 * built bytes are then read back and stamped with a time and a package code, then written to the
 * output. The temporary folder is removed whenever runMsi leaves, whether it returns or fails.
 */
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "guid.h"
#include "msipackage.h"
#include "packagestamp.h"
#include "packerror.h"
#include "wixl.h"

namespace tarvo::pack {
namespace {

namespace fs = std::filesystem;

// The time stamps of a package: SOURCE_DATE_EPOCH as reproducible builds set it, or
// the earliest time an MS-DOS date (a cabinet's file times) can hold.
constexpr long long earliestDosTime = 315532800, latestDosTime = 4354819199;

// Falls back to earliestDosTime when the variable is unset or empty; otherwise the whole text must
// be a base-10 number in range, so "1700000000" passes while "17e8" or "100" end in a usage
// failure.
long long packageTime() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    long long seconds = earliestDosTime;
    if (!text || !*text) return seconds;
    std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, 10);
    // The end check refuses trailing text such as a blank; from_chars accepts a leading minus,
    // which the lower bound then refuses.
    if (ec != std::errc() || end != value.data() + value.size() || seconds < earliestDosTime || seconds > latestDosTime)
        fail(exitUsage, "SOURCE_DATE_EPOCH \"" + std::string(value) +
                            "\" is no time a package can hold: give seconds since 1970 between 315532800 (1980) and "
                            "4354819199 (2107)");
    return seconds;
}

// A private folder for the packed launcher and wixl's input and output, removed at the end.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarvo-msi-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside pattern's own buffer; on failure path stays empty,
        // which runMsi turns into an error.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TemporaryFolder() {
        // Removal errors go into ec, so the destructor never throws and a leftover folder is
        // simply left.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

void runMsi(const CommandOptions& options, const char* argv0) {
    std::string descriptor = descriptorText(options.input);
    std::string version;
    // An explicit --version is checked and made canonical before anything else; it then overrides
    // package.version and makes that key optional.
    if (!options.version.empty()) {
        std::string reason = checkPackageVersion(options.version, version);
        if (!reason.empty()) fail(exitUsage, "--version " + options.version + " " + reason);
    }
    long long seconds = packageTime();
    Block block;
    std::vector<Diagnostic> problems;
    // Both readers append to the same problems list, so one run reports the descriptor's and the
    // package's mistakes together.
    readDescriptor(descriptor, options.input, filesBeside(options.input), block, problems);
    PackageSettings settings;
    bool packageOk = readPackageSettings(descriptor, options.input, !version.empty(), settings, problems);
    if (!version.empty()) settings.version = version;
    std::vector<PackageFile> files;
    std::vector<std::string> emptyFolders;
    fs::path root = fs::path(options.input).parent_path() / settings.root;
    // The tree is only walked when the settings were valid, since root and launcher may be unset
    // otherwise.
    if (packageOk) {
        std::string reason;
        if (!collectTree(root, settings.launcher, files, emptyFolders, reason))
            problems.push_back({settings.rootAt.line, settings.rootAt.column, "package.root: " + reason});
    }
    if (!problems.empty()) {
        // Sorted by line, then column, so problems from the two readers come out in file order;
        // stable_sort keeps ties in the order they were found.
        std::stable_sort(problems.begin(), problems.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        failDescriptor(options.input, problems);
    }

    TemporaryFolder work;
    if (work.path.empty()) fail(exitPackFailed, "cannot create a temporary folder");
    std::string packed = (work.path / "launcher.exe").string();
    std::string wxsPath = (work.path / "package.wxs").string(), built = (work.path / "package.msi").string();
    std::string wxs = wixSource(settings, serviceRegistration(block), files, emptyFolders,
                                fs::path(options.input).filename().string());
    std::vector<uint8_t> package;
    std::string error;
    const std::string lock = installFolderLock();
    // wixl takes only relative paths: the tree is reached through a link in the work folder.
    std::error_code ec;
    // The link points at the absolute, normalised root, so wixl's relative "root" reaches the tree
    // wherever the descriptor lies.
    fs::create_directory_symlink(fs::absolute(root).lexically_normal(), work.path / "root", ec);
    if (ec) error = "cannot link " + root.string() + " into " + work.path.string() + ": " + ec.message();
    // The steps short-circuit in order: pack the launcher, write the WiX source, run wixl, write
    // the lock table, import it into the built package, read it back. The first failing step
    // leaves its message in error.
    if (ec || !packLauncherFile(launcherToPack(options, argv0), packed, block, error) ||
        !writeFileAtomically(wxsPath, std::vector<uint8_t>(wxs.begin(), wxs.end()), error) ||
        !runWixl(work.path.string(), "package.wxs", "root", "launcher.exe", "package.msi", error) ||
        !writeFileAtomically((work.path / "MsiLockPermissionsEx.idt").string(),
                             std::vector<uint8_t>(lock.begin(), lock.end()), error) ||
        !importTable(work.path.string(), "package.msi", "MsiLockPermissionsEx.idt", error) ||
        !readFileBytes(built, package, error))
        fail(exitPackFailed, error);
    warnAboutSettings(block);
    // The package code changes whenever anything in the package does.
    auto packageCodeFor = [&](const std::vector<uint8_t>& bytes) {
        // stampPackage hands over the bytes; their SHA-1 is named under the upgrade code, so
        // identical bytes give an identical package code.
        Sha1Digest digest = sha1(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return nameGuid(settings.upgradeCode, "package:" + std::string(digest.begin(), digest.end()));
    };
    if (!stampPackage(package, seconds, packageCodeFor, error)) fail(exitPackFailed, built + ": " + error);
    std::string output = options.output;
    // Without -o the output sits beside the descriptor, for example app.toml gives app.msi.
    if (output.empty()) output = fs::path(options.input).replace_extension(".msi").string();
    // The package is written before the optional WiX source, so a failing --wxs path still leaves
    // the package in place.
    if (!writeFileAtomically(output, package, error) ||
        (!options.wxs.empty() && !writeFileAtomically(options.wxs, std::vector<uint8_t>(wxs.begin(), wxs.end()), error)))
        fail(exitPackFailed, error);
}

}  // namespace tarvo::pack
