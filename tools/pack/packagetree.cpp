// Collecting the tree an installer package installs.
#include <algorithm>
#include <map>
#include <set>

#include "msipackage.h"
#include "packagenames.h"

namespace tarvo::pack {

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
        if (ec) break;
        fs::path relative = it->path().lexically_relative(root);
        std::string windows;
        for (const fs::path& part : relative) {
            std::string name = part.string();
            std::string why = name.find('\\') != std::string::npos ? "holds a backslash" : checkName(name);
            if (!why.empty()) {
                reason = it->path().string() + ": the name " + why;
                return false;
            }
            windows += (windows.empty() ? "" : "\\") + name;
        }
        auto [clash, fresh] = seen.emplace(lower(windows), windows);
        if (!fresh) {
            reason = "\"" + clash->second + "\" and \"" + windows + "\" are one path on Windows, whose names ignore case";
            return false;
        }
        size_t slash = windows.rfind('\\');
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
        bool launcherBelow = lower(launcherFolder) == key || lower(launcherFolder).rfind(key + "\\", 0) == 0;
        if (!nonEmpty.count(key) && !launcherBelow) emptyFolders.push_back(folder);
    }
    std::sort(files.begin(), files.end(), [](const PackageFile& a, const PackageFile& b) { return a.path < b.path; });
    std::sort(emptyFolders.begin(), emptyFolders.end());
    return true;
}

}  // namespace tarvo::pack
