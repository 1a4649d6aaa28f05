// The pack tool, the launcher and the pack README agree on every setting: what the tool
// writes has a reader in the launcher, whose buffer holds the longest value the tool
// accepts, and the README's key table says what the tool does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "configkeys.h"
#include "settings.h"

namespace tarvo::packtest {
namespace {

namespace fs = std::filesystem;
using pack::SettingType;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string qualified(const pack::Setting& s) { return pack::where(s); }

TEST(SettingsTable, EveryPackedSettingFitsALauncherRead) {
    for (const pack::Setting& s : pack::settingsTable()) {
        SCOPED_TRACE(qualified(s));
        const SettingRow* row = findSettingRow(s.key);
        ASSERT_NE(row, nullptr) << "no row in the launcher's table for key " << s.key;
        EXPECT_TRUE(row->launcherReads) << "packed, but the launcher reads no key " << s.key;
        EXPECT_STREQ(row->table, s.table);
        EXPECT_STREQ(row->name, s.name);
        if (row->kind != SettingKind::Flag && row->kind != SettingKind::Integer) {
            EXPECT_LT(s.limit, row->size) << "the tool accepts more than the launcher's buffer holds";
        }
    }
}

// A row that says the launcher reads a key is only true when a launcher unit names it.
TEST(SettingsTable, EveryKeyTheLauncherReadsHasAReader) {
    std::string sources;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARVO_SOURCE_DIR) / "launcher")) {
        if (entry.path().extension() != ".cpp") continue;
        sources += readFile(entry.path());
        sources += '\n';
    }
    ASSERT_FALSE(sources.empty());
    for (const SettingRow& row : settingRows) {
        if (!row.launcherReads) continue;
        SCOPED_TRACE(row.code);
        std::regex use(std::string("\\b") + row.code + "\\b");
        EXPECT_TRUE(std::regex_search(sources, use)) << "no launcher unit reads " << row.code;
    }
}

// "| `splash.first.text` | text | 10111 | 1999 |": the key column starts with the key,
// the last column is the longest value the tool accepts (empty for numbers and choices).
TEST(SettingsTable, PackReadmeTableMatchesTheTool) {
    std::string readme = readFile(fs::path(TARVO_SOURCE_DIR) / "tools/pack/README.md");
    std::regex line(R"(\| `([a-z.-]+)` \|[^|]*\| (\d+)[^|]*\| *(\d*)[^|]*\|)");
    std::map<std::string, std::pair<int, std::string>> documented;
    for (std::sregex_iterator it(readme.begin(), readme.end(), line), end; it != end; ++it)
        documented[(*it)[1]] = {std::stoi((*it)[2]), (*it)[3]};

    std::regex messageList(R"(`([a-z-]+)` (\d{4,5}))");
    size_t messagesAt = readme.find("- `[messages]`:");
    ASSERT_NE(messagesAt, std::string::npos);
    std::string messages = readme.substr(messagesAt, readme.find('\n', messagesAt) - messagesAt);
    std::map<std::string, int> documentedMessages;
    for (std::sregex_iterator it(messages.begin(), messages.end(), messageList), end; it != end; ++it)
        documentedMessages[(*it)[1]] = std::stoi((*it)[2]);

    std::set<std::string> named;
    for (const pack::Setting& s : pack::settingsTable()) {
        std::string name = qualified(s);
        SCOPED_TRACE(name);
        if (std::string_view(s.table) == "messages") {
            ASSERT_TRUE(documentedMessages.count(s.name)) << "message missing from the README's [messages] list";
            EXPECT_EQ(documentedMessages[s.name], s.key);
            documentedMessages.erase(s.name);
            continue;
        }
        named.insert(name);
        ASSERT_TRUE(documented.count(name)) << "setting missing from the README's key table";
        EXPECT_EQ(documented[name].first, s.key);
        bool bounded = s.limit > 0 && s.type != SettingType::Choice;
        EXPECT_EQ(documented[name].second, bounded ? std::to_string(s.limit) : "");
    }
    for (const auto& [name, values] : documented)
        EXPECT_TRUE(named.count(name)) << "the README documents " << name << ", which the tool does not know";
    for (const auto& [name, key] : documentedMessages)
        ADD_FAILURE() << "the README lists message " << name << " (" << key << "), which the tool does not know";
}

}  // namespace
}  // namespace tarvo::packtest
