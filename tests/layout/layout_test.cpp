// The launcher's folders depend on each other in one direction only: core on nothing
// else, app (the entry) on whatever it dispatches to, and no circle between folders,
// so each subsystem can be read, tested and changed from the bottom up. The code both
// programs compile (common/) stands below all of it and builds on any system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folder of every launcher file by its name (headers are included by name alone).
std::map<std::string, std::string> folderOfFile() {
    std::map<std::string, std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARVO_SOURCE_DIR) / "launcher"))
        if (entry.is_regular_file()) folders[entry.path().filename().string()] = entry.path().parent_path().filename().string();
    return folders;
}

// Folder to the folders whose files it includes, with one example include per edge.
std::map<std::string, std::map<std::string, std::string>> folderIncludes() {
    std::map<std::string, std::string> folders = folderOfFile();
    std::map<std::string, std::map<std::string, std::string>> edges;
    std::regex include(R"re(#include "([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARVO_SOURCE_DIR) / "launcher")) {
        if (!entry.is_regular_file()) continue;
        std::string from = entry.path().parent_path().filename().string();
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            auto target = folders.find(m[1]);
            if (target != folders.end() && target->second != from)
                edges[from][target->second] = entry.path().filename().string() + " includes " + m[1].str();
        }
    }
    return edges;
}

TEST(Layout, CoreIncludesNothingAboveIt) {
    auto edges = folderIncludes();
    for (const auto& [to, example] : edges["core"]) ADD_FAILURE() << "core depends on " << to << ": " << example;
}

// The service process supervises a child and never runs Java itself: it needs nothing
// of the folders that find, configure and start a JVM.
TEST(Layout, ServiceDependsOnlyOnCore) {
    auto edges = folderIncludes();
    for (const auto& [to, example] : edges["service"])
        if (to != "core") ADD_FAILURE() << "service depends on " << to << ": " << example;
}

TEST(Layout, OnlyTheEntryKnowsTheEntry) {
    auto edges = folderIncludes();
    for (const auto& [from, targets] : edges)
        if (targets.count("app")) ADD_FAILURE() << from << " depends on app: " << targets.at("app");
}

TEST(Layout, NoCircleBetweenFolders) {
    auto edges = folderIncludes();
    std::map<std::string, int> state;  // 0 unseen, 1 on the current path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const auto& [to, example] : edges[folder]) {
            if (state[to] == 1) {
                std::string circle;
                for (const std::string& f : path) circle += f + " -> ";
                ADD_FAILURE() << "circle: " << circle << to << " (" << example << ")";
            } else if (state[to] == 0) {
                visit(to);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, targets] : folderIncludes())
        if (state[folder] == 0) visit(folder);
}

// What a file of common/ includes that it must not: a header of the system (every C++
// standard header is named without ".h"; the C ones it may use are the <c...> forms) or
// a file that is not itself in common/.
std::vector<std::string> foreignIncludesOfCommon() {
    fs::path common = fs::path(TARVO_SOURCE_DIR) / "common";
    std::vector<std::string> foreign;
    std::regex include(R"re(^\s*#\s*include\s*([<"])([^>"]+)[>"])re");
    for (const auto& entry : fs::directory_iterator(common)) {
        if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            std::string name = m[2];
            bool system = m[1] == "<";
            bool allowed = system ? name.find('.') == std::string::npos && name.find('/') == std::string::npos
                                  : name.find('/') == std::string::npos && fs::is_regular_file(common / name);
            if (!allowed) foreign.push_back(entry.path().filename().string() + " includes " + m[0].str());
        }
    }
    return foreign;
}

TEST(Layout, SharedCodeIncludesOnlyTheStandardLibraryAndItself) {
    ASSERT_TRUE(fs::is_directory(fs::path(TARVO_SOURCE_DIR) / "common"));
    for (const std::string& include : foreignIncludesOfCommon()) ADD_FAILURE() << include;
}

// A file of common/ that also lies in launcher/ or tools/ would be found by whichever
// include directory comes first, and the two copies would drift apart. Maven's output
// beside a pom.xml (target/, left by a build run by hand) holds copies made from
// common/ on every build, not sources of their own.
TEST(Layout, SharedFilesHaveOneHome) {
    std::set<std::string> shared;
    for (const auto& entry : fs::directory_iterator(fs::path(TARVO_SOURCE_DIR) / "common"))
        if (entry.path().filename() != "CMakeLists.txt") shared.insert(entry.path().filename().string());
    for (const char* tree : {"launcher", "tools"}) {
        for (auto it = fs::recursive_directory_iterator(fs::path(TARVO_SOURCE_DIR) / tree);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            if (it->is_directory() && path.filename() == "target" && fs::exists(path.parent_path() / "pom.xml"))
                it.disable_recursion_pending();
            else if (it->is_regular_file() && shared.count(path.filename().string()))
                ADD_FAILURE() << path.string() << " repeats common/" << path.filename().string();
        }
    }
}

}  // namespace
