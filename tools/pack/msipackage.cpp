/*
 * Turns a descriptor into what a Windows Installer package needs. readPackageSettings checks the
 * [package] table into PackageSettings. serviceRegistration derives the service from the packed
 * block's records, and collectTree walks the root tree into sorted files and empty folders,
 * checking every name against Windows rules. wixSource then builds a folder tree from those lists
 * and writes the WiX XML. Its identifiers and GUIDs come from hashes of paths and names under the
 * upgrade code, so they stay the same between builds of an unchanged tree.
 */
#include "msipackage.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "configkeys.h"
#include "serviceaccount.h"
#include "guid.h"
#include "textcodec.h"
#include "toml.h"

namespace tarvo::pack {
namespace {

// serviceInteractive is tested as a bit of ServiceRegistration::type; the two start types are what
// startType is compared with when wixSource picks Start="auto" or "demand".
constexpr uint32_t serviceInteractive = 0x100;
constexpr uint32_t serviceAutoStart = 2, serviceDemandStart = 3;

Diagnostic at(const toml::source_position& where, std::string reason) {
    return {where.line, where.column, std::move(reason)};
}

// Folds only ASCII letters; other bytes, including UTF-8 sequences, pass unchanged, so every
// case-insensitive comparison here folds A to Z only.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// WiX reads "$(...)" and "!(...)" in every attribute as variables; neither can be
// written so that both wixl and the WiX toolset read it back as text.
bool hasVariableSyntax(const std::string& text) {
    return text.find("$(") != std::string::npos || text.find("!(") != std::string::npos;
}

// A name Windows accepts for a file or folder.
std::string checkName(const std::string& name) {
    // Returns an empty string for an accepted name, otherwise a phrase that callers append after
    // the name or setting in their message.
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "is \".\" or \"..\"";
    for (unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return "holds a character Windows does not allow in names";
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank, which Windows drops";
    static const char* devices[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6",
                                    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6",
                                    "lpt7", "lpt8", "lpt9"};
    // The device check uses the part before the first dot, so "CON.txt" and "nul" are both
    // refused, while "console" is not.
    std::string stem = lower(name.substr(0, name.find('.')));
    for (const char* device : devices)
        if (stem == device) return "is a device name";
    if (hasVariableSyntax(name)) return "holds \"$(\" or \"!(\", which WiX reads as a variable";
    return "";
}

// Splits on backslashes only and keeps empty parts: "a\\\\b" gives {"a", "", "b"}, "" gives {""},
// so checkName catches doubled or trailing separators.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Writes the first bytes bytes of the digest as lower-case hex, two digits each; 16 bytes give 32
// digits.
std::string hex(const Sha1Digest& digest, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Identifiers of the package's tables, stable for a path whatever else changes.
std::string identifier(char kind, const std::string& path) {
    // Hashes "kind:path" with the path lower-cased, so identifier('f', "Bin\\App.exe") hashes
    // "f:bin\\app.exe". Paths that differ only in case share an id, and one path gets different
    // ids for each kind.
    return std::string(1, kind) + "_" + hex(sha1(std::string(1, kind) + ":" + lower(path)), 16);
}

// An attribute value: XML-escaped, and "$" doubled for the WiX preprocessor.
std::string attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            case '$': out += "$$"; break;
            default: out += c;
        }
    }
    return out;
}

// A value of a Formatted column, taken as it is: brackets and braces would otherwise
// name properties, and "(" after "$" or "!" would make a WiX variable.
std::string formatted(const std::string& text) {
    // Each bracket or brace becomes [\c], and so does a "(" right after "$" or "!". The result
    // then goes through attribute, so "$(" becomes "$[\(]" and then "$$[\(]".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool variable = c == '(' && i > 0 && (text[i - 1] == '$' || text[i - 1] == '!');
        if (c == '[' || c == ']' || c == '{' || c == '}' || variable)
            out += std::string("[\\") + c + "]";
        else
            out += c;
    }
    return attribute(out);
}

// Children are keyed by lower-case name, so steps differing only in case merge into one folder
// that keeps the spelling last assigned. files point into the vector given to wixSource, which
// must outlive the tree; empty marks a folder that gets CreateFolder.
struct Folder {
    std::map<std::string, Folder> folders;  // by lower-case name
    std::string name, path;
    std::vector<const PackageFile*> files;
    bool empty = false;
};

}  // namespace

std::string checkPackageVersion(const std::string& version, std::string& canonical) {
    const std::string reason =
        "is no installer version: use up to three numbers major.minor.build, such as 1.2.0 (major and minor at "
        "most 255, build at most 65535); Windows Installer compares no more";
    std::vector<long> fields;
    long value = -1;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if (value > 65535) return reason;
        } else if (c == '.' && value >= 0) {
            fields.push_back(value);
            value = -1;
        } else {
            return reason;
        }
    }
    if (value < 0) return reason;
    fields.push_back(value);
    if (fields.size() > 3 || fields[0] > 255 || (fields.size() > 1 && fields[1] > 255)) return reason;
    canonical.clear();
    for (size_t i = 0; i < fields.size(); ++i) canonical += (i ? "." : "") + std::to_string(fields[i]);
    return "";
}

// Returns true only when it added no problem. A parse error returns false without a diagnostic,
// and settings keep even refused values.
bool readPackageSettings(const std::string& text, const std::string& path, bool versionGiven,
                         PackageSettings& settings, std::vector<Diagnostic>& problems) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error&) {
        return false;  // the descriptor reader reports it
    }
    size_t before = problems.size();
    // The package registers the service by that name, so its absence is reported at [service] if
    // that exists, otherwise at 1:1.
    if (!root.at_path("service.name").node()) {
        const toml::node* service = root.get("service");
        problems.push_back(at(service ? service->source().begin : toml::source_position{1, 1},
                              "service.name is missing: the package registers the service under it"));
    }
    const toml::node* node = root.get("package");
    if (!node) {
        problems.push_back({1, 1,
                            "package is missing: an installer package needs [package] with product, manufacturer, "
                            "version, upgrade-code, root and launcher"});
        return false;
    }
    if (!node->is_table()) {
        problems.push_back(at(node->source().begin, "package must be a table, not a value"));
        return false;
    }
    const toml::table& table = *node->as_table();
    // root has no string target: it fills settings.root and rootAt and leaves the loop before the
    // generic store, which would otherwise dereference the null pointer.
    struct Field {
        const char* name;
        std::string* value;
        bool required;
    } fields[] = {
        {"product", &settings.product, true},      {"manufacturer", &settings.manufacturer, true},
        {"version", &settings.version, false},     {"upgrade-code", &settings.upgradeCode, true},
        {"install-folder", &settings.installFolder, false}, {"root", nullptr, true},
        {"launcher", &settings.launcher, true},
    };
    // Unknown keys and non-text values are reported and skipped, while the remaining keys are
    // still checked, so all problems surface in one run.
    for (const auto& [key, value] : table) {
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (key.str() == f.name) field = &f;
        if (!field) {
            problems.push_back(at(key.source().begin, "unknown setting \"package." + std::string(key.str()) + "\""));
            continue;
        }
        std::string what = "package." + std::string(key.str());
        if (!value.is_string()) {
            problems.push_back(at(value.source().begin, what + " must be a text"));
            continue;
        }
        std::string text = **value.as_string();
        const toml::source_position& where = value.source().begin;
        auto refuse = [&](const std::string& why) { problems.push_back(at(where, what + " " + why)); };
        std::string name = field->name;
        if (name == "root") {
            settings.root = std::filesystem::path(text);
            // rootAt keeps the value's position so that runMsi can report collectTree's failure at
            // the root setting.
            settings.rootAt = at(where, "");
            if (text.empty()) refuse("is empty");
            continue;
        }
        if (name == "product" || name == "manufacturer") {
            bool control = std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 32 || c == 127; });
            if (text.empty() || control) refuse(text.empty() ? "is empty" : "holds a control character");
            else if (hasVariableSyntax(text)) refuse("holds \"$(\" or \"!(\", which WiX reads as a variable");
        } else if (name == "version") {
            std::string canonical;
            std::string reason = checkPackageVersion(text, canonical);
            if (!reason.empty()) refuse("\"" + text + "\" " + reason);
            // Stores the canonical form, so "1.02" is kept as "1.2".
            text = canonical;
        } else if (name == "upgrade-code") {
            std::string canonical;
            if (!parseGuid(text, canonical))
                refuse("\"" + text + "\" is no GUID; use the form " + randomGuid() + " and keep it for every version");
            text = canonical;
        } else if (name == "install-folder") {
            std::string reason = checkName(text);
            if (!reason.empty()) refuse(reason + " (one folder name below Program Files)");
        } else if (name == "launcher") {
            // Slashes become backslashes before each step is checked, so "bin//app.exe" or
            // "/app.exe" is refused for an empty step. The stored path keeps the backslashes,
            // which collectTree and wixSource compare against.
            std::string windows = text;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            std::string reason;
            for (const std::string& part : splitPath(windows)) {
                reason = checkName(part);
                if (!reason.empty()) break;
            }
            if (!reason.empty())
                refuse("\"" + text + "\": a step " + reason + "; give a path below root such as 'bin\\app.exe'");
            else if (windows.size() < 4 || lower(windows.substr(windows.size() - 4)) != ".exe")
                refuse("\"" + text + "\" must name an .exe: the service runs it");
            text = windows;
        }
        *field->value = text;
    }
    toml::source_position header = table.source().begin;
    for (const Field& f : fields) {
        // Absent required keys are reported at the [package] header; version counts as required
        // only without --version.
        bool required = f.required || (std::string_view(f.name) == "version" && !versionGiven);
        if (!required || table.contains(f.name)) continue;
        std::string reason = "package." + std::string(f.name) + " is missing";
        if (std::string_view(f.name) == "version") reason += " (or give --version)";
        if (std::string_view(f.name) == "upgrade-code")
            reason += ": add upgrade-code = \"" + randomGuid() +
                      "\" (a fresh one) and keep it for every later version, so that they upgrade each other";
        problems.push_back(at(header, reason));
    }
    // install-folder defaults to the product name. If that name is no valid folder name,
    // install-folder is demanded; a given but invalid install-folder was already reported above.
    if (settings.installFolder.empty() && !table.contains("install-folder")) {
        settings.installFolder = settings.product;
        if (!checkName(settings.product).empty())
            problems.push_back(at(header, "package.install-folder is needed: the product name is no folder name"));
    }
    return problems.size() == before;
}

ServiceRegistration serviceRegistration(const Block& block) {
    // A later record with the same key replaces an earlier one, as the launcher reads them.
    std::map<int32_t, std::string> strings;
    // Assigning into the map keeps the last record of each key, for strings and messages alike.
    for (const auto& [key, value] : block.strings) strings[key] = value;
    std::map<int32_t, std::u16string> messages;
    for (const MessageRecord& m : block.messages) messages[m.key] = m.text;
    ServiceRegistration service;
    // operator[] inserts an empty value for a missing key, so an absent record reads as empty
    // text.
    service.name = latin1ToUtf8(strings[ServiceName]);
    utf16ToUtf8(messages[MessageServiceDescription], service.description);
    // The account as /install registers it: no password, and interactive only as LocalSystem.
    ServiceAccount account = serviceAccount(strings[RunAsAccount].empty() ? "LocalSystem" : strings[RunAsAccount],
                                            strings[ServiceName]);
    if (registersAccount(account))
        service.account = latin1ToUtf8(std::string(account.prefix) + std::string(account.name));
    service.type = serviceTypeFor(account, true);
    // The start type is automatic only when the LauncherType record is exactly "4"; every other
    // value, or none, gives demand start.
    service.startType = strings[LauncherType] == "4" ? serviceAutoStart : serviceDemandStart;
    const std::string& names = strings[ServiceDependencies];
    // Splits on commas and drops empty pieces: "a,,b," gives {a, b} and an empty text gives none.
    for (size_t start = 0; start <= names.size();) {
        size_t end = std::min(names.find(',', start), names.size());
        if (end > start) service.dependencies.push_back(latin1ToUtf8(names.substr(start, end - start)));
        start = end + 1;
    }
    return service;
}

// Walks root, following folder links, and converts each path to backslash form. It refuses bad
// names, case-only clashes, entries that are neither files nor folders, and a folder at the
// launcher's path. Files end up sorted by path, and the launcher entry has an empty source because
// the packed launcher takes its place.
bool collectTree(const std::filesystem::path& root, const std::string& launcher, std::vector<PackageFile>& files,
                 std::vector<std::string>& emptyFolders, std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        reason = root.string() + (fs::exists(root, ec) ? " is not a folder" : " does not exist");
        return false;
    }
    std::map<std::string, std::string> seen;  // lower-case Windows path -> as found
    std::set<std::string> folders, nonEmpty;
    bool launcherReplaced = false;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
         it != end; it.increment(ec)) {
        // An iteration error ends the loop and is reported after it.
        if (ec) break;
        fs::path relative = it->path().lexically_relative(root);
        std::string windows;
        for (const fs::path& part : relative) {
            std::string name = part.string();
            // A backslash inside a name would split it into steps on Windows, so it is refused
            // before checkName.
            std::string why = name.find('\\') != std::string::npos ? "holds a backslash" : checkName(name);
            if (!why.empty()) {
                reason = it->path().string() + ": the name " + why;
                return false;
            }
            windows += (windows.empty() ? "" : "\\") + name;
        }
        // seen maps each lower-case path to its first spelling: "Lib\\a.jar" followed by
        // "lib\\A.jar" is a clash.
        auto [clash, fresh] = seen.emplace(lower(windows), windows);
        if (!fresh) {
            reason = "\"" + clash->second + "\" and \"" + windows + "\" are one path on Windows, whose names ignore case";
            return false;
        }
        size_t slash = windows.rfind('\\');
        // Each entry marks its parent as non-empty, so a folder that holds only folders is not
        // listed as empty.
        if (slash != std::string::npos) nonEmpty.insert(lower(windows.substr(0, slash)));
        if (it->is_directory(ec)) {
            if (lower(windows) == lower(launcher)) {
                reason = "package.launcher " + launcher + " is a folder in root";
                return false;
            }
            folders.insert(windows);
        } else if (it->is_regular_file(ec)) {
            bool isLauncher = lower(windows) == lower(launcher);
            launcherReplaced = launcherReplaced || isLauncher;
            // A file at the launcher's path stays in the list, flagged, with no source, so the
            // packed launcher replaces it.
            files.push_back({windows, isLauncher ? fs::path() : relative, isLauncher});
        } else {
            reason = it->path().string() + " is neither a file nor a folder";
            return false;
        }
    }
    if (ec) {
        reason = "cannot read " + root.string() + ": " + ec.message();
        return false;
    }
    // When the tree has no launcher file, it is added, after checking that no step on its way is a
    // file of the tree.
    if (!launcherReplaced) {
        // Folders on the way to the launcher must not clash with files of the tree.
        std::vector<std::string> steps = splitPath(launcher);
        std::string path;
        for (size_t i = 0; i + 1 < steps.size(); ++i) {
            path += (path.empty() ? "" : "\\") + steps[i];
            auto found = seen.find(lower(path));
            if (found != seen.end() && !folders.count(found->second)) {
                reason = "package.launcher " + launcher + " lies below the file " + found->second;
                return false;
            }
        }
        files.push_back({launcher, fs::path(), true});
    }
    std::string launcherFolder = launcher.rfind('\\') == std::string::npos ? "" : launcher.substr(0, launcher.rfind('\\'));
    for (const std::string& folder : folders) {
        std::string key = lower(folder);
        // A folder on the launcher's way is not empty, since the launcher will lie there: for
        // "bin\\x\\app.exe" both "bin" and "bin\\x" match.
        bool launcherBelow = lower(launcherFolder) == key || lower(launcherFolder).rfind(key + "\\", 0) == 0;
        if (!nonEmpty.count(key) && !launcherBelow) emptyFolders.push_back(folder);
    }
    // The paths are sorted bytewise, so the order is fixed whatever order the file system lists
    // entries in.
    std::sort(files.begin(), files.end(), [](const PackageFile& a, const PackageFile& b) { return a.path < b.path; });
    std::sort(emptyFolders.begin(), emptyFolders.end());
    return true;
}

std::string productCode(const PackageSettings& settings) {
    // The product code depends only on the upgrade code and the version text.
    return nameGuid(settings.upgradeCode, "product:" + settings.version);
}

std::string wixSource(const PackageSettings& settings, const ServiceRegistration& service,
                      const std::vector<PackageFile>& files, const std::vector<std::string>& emptyFolders,
                      const std::string& descriptorName) {
    Folder top;
    auto folderFor = [&](const std::vector<std::string>& steps, size_t count) {
        Folder* folder = &top;
        std::string path;
        for (size_t i = 0; i < count; ++i) {
            path += (path.empty() ? "" : "\\") + steps[i];
            Folder& next = folder->folders[lower(steps[i])];
            next.name = steps[i];
            next.path = path;
            folder = &next;
        }
        return folder;
    };
    for (const PackageFile& file : files) {
        std::vector<std::string> steps = splitPath(file.path);
        // A file's folder is every step but the last; a file directly in root attaches to top.
        folderFor(steps, steps.size() - 1)->files.push_back(&file);
    }
    for (const std::string& path : emptyFolders) {
        std::vector<std::string> steps = splitPath(path);
        folderFor(steps, steps.size())->empty = true;
    }

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<!-- Written by tarvo-pack msi from " + attribute(descriptorName) + ". To build it with the WiX toolset 3:\n";
    out += "     candle -arch x64 -dSourceRoot=ROOT -dLauncherSource=LAUNCHER.exe FILE.wxs && light FILE.wixobj\n";
    out += "     ROOT is the descriptor's package.root, LAUNCHER.exe the launcher packed from the descriptor. -->\n";
    out += "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n";
    out += "  <Product Id=\"" + productCode(settings) + "\" Name=\"" + attribute(settings.product) + "\" Manufacturer=\"" +
           attribute(settings.manufacturer) + "\" Version=\"" + settings.version + "\" Language=\"1033\" UpgradeCode=\"" +
           settings.upgradeCode + "\">\n";
    out += "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\" />\n";
    out += "    <MajorUpgrade DowngradeErrorMessage=\"A newer version of [ProductName] is already installed.\" />\n";
    out += "    <Media Id=\"1\" Cabinet=\"files.cab\" EmbedCab=\"yes\" />\n";

    // components collects every component id in the order written, for the ComponentRef list of
    // the single feature.
    std::vector<std::string> components;
    // Every folder is removed at uninstall once empty, also one that holds only folders
    // (Wine's installer leaves those behind otherwise).
    auto removeFolder = [&](const Folder& folder, const std::string& indent) {
        out += indent + "<RemoveFolder Id=\"" + identifier('r', folder.path) + "\" On=\"uninstall\" />\n";
    };
    std::function<void(const Folder&, const std::string&)> writeFolder = [&](const Folder& folder,
                                                                            const std::string& indent) {
        if (folder.files.empty()) {
            // A folder without files gets a component of its own; the trailing backslash keeps its
            // id apart from a file component with the same path.
            std::string id = identifier('c', folder.path + "\\");
            components.push_back(id);
            out += indent + "<Component Id=\"" + id + "\" Guid=\"" +
                   nameGuid(settings.upgradeCode, "folder:" + lower(folder.path)) + "\" Win64=\"yes\">\n";
            if (folder.empty) out += indent + "  <CreateFolder />\n";
            removeFolder(folder, indent + "  ");
            out += indent + "</Component>\n";
        }
        for (const PackageFile* file : folder.files) {
            std::string id = identifier('c', file->path);
            std::string name = file->path.substr(file->path.rfind('\\') + 1);
            components.push_back(id);
            out += indent + "<Component Id=\"" + id + "\" Guid=\"" +
                   nameGuid(settings.upgradeCode, "component:" + lower(file->path)) + "\" Win64=\"yes\">\n";
            // Only the launcher uses LauncherSource. Other files use SourceRoot plus their
            // forward-slash relative path, where attribute doubles any "$" in the path but not in
            // the variable.
            std::string source = file->launcher ? "$(var.LauncherSource)"
                                                : "$(var.SourceRoot)/" + attribute(file->source.generic_string());
            out += indent + "  <File Id=\"" + identifier('f', file->path) + "\" Name=\"" + attribute(name) +
                   "\" Source=\"" + source + "\" KeyPath=\"yes\" />\n";
            // A folder with files carries its RemoveFolder in its first file's component, so each
            // folder, top included, gets exactly one.
            if (file == folder.files.front()) removeFolder(folder, indent + "  ");
            if (file->launcher) {
                // The registration /install makes, through the installer's service tables:
                // started at install, stopped (so the application ends in order) at
                // upgrade and uninstall, removed at uninstall.
                out += indent + "  <ServiceInstall Id=\"Service\" Name=\"" + formatted(service.name) +
                       "\" DisplayName=\"" + formatted(service.name) + "\"";
                // Description is omitted when the block has no description message.
                if (!service.description.empty()) out += " Description=\"" + formatted(service.description) + "\"";
                out += std::string(" Type=\"ownProcess\" Interactive=\"") +
                       ((service.type & serviceInteractive) ? "yes" : "no") + "\" Start=\"" +
                       (service.startType == serviceAutoStart ? "auto" : "demand") +
                       "\" ErrorControl=\"normal\" Vital=\"yes\"";
                if (!service.account.empty()) out += " Account=\"" + formatted(service.account) + "\"";
                if (service.dependencies.empty()) {
                    out += " />\n";
                } else {
                    out += ">\n";
                    for (const std::string& dependency : service.dependencies)
                        out += indent + "    <ServiceDependency Id=\"" + formatted(dependency) + "\" />\n";
                    out += indent + "  </ServiceInstall>\n";
                }
                out += indent + "  <ServiceControl Id=\"ServiceControl\" Name=\"" + formatted(service.name) +
                       "\" Start=\"install\" Stop=\"both\" Remove=\"uninstall\" Wait=\"yes\" />\n";
            }
            out += indent + "</Component>\n";
        }
        // Subfolders follow the folder's own components, in the map's lower-case name order.
        for (const auto& [key, child] : folder.folders) {
            out += indent + "<Directory Id=\"" + identifier('d', child.path) + "\" Name=\"" + attribute(child.name) +
                   "\">\n";
            writeFolder(child, indent + "  ");
            out += indent + "</Directory>\n";
        }
    };
    out += "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n";
    out += "      <Directory Id=\"ProgramFiles64Folder\">\n";
    // The tree goes below INSTALLDIR, named by install-folder, inside ProgramFiles64Folder.
    out += "        <Directory Id=\"INSTALLDIR\" Name=\"" + attribute(settings.installFolder) + "\">\n";
    writeFolder(top, "          ");
    out += "        </Directory>\n      </Directory>\n    </Directory>\n";
    out += "    <Feature Id=\"Complete\" Level=\"1\">\n";
    for (const std::string& id : components) out += "      <ComponentRef Id=\"" + id + "\" />\n";
    out += "    </Feature>\n  </Product>\n</Wix>\n";
    return out;
}

}  // namespace tarvo::pack
