// The named settings of a descriptor and how each one becomes configuration records:
// the one table that maps what a person writes to the keys the launcher reads.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configkeys.h"
#include "toml.h"

namespace tarvo::pack {

// Record values by key, as the launcher holds them after reading a block.
struct Records {
    std::map<int32_t, std::string> strings;     // 8-bit texts
    std::map<int32_t, std::u16string> messages;
};

struct Problem {
    toml::source_position where;
    std::string reason;
};
using Problems = std::vector<Problem>;

enum class SettingType {
    Text,            // one 8-bit text
    Flag,            // true / false, stored "1" / "0"
    Integer,         // a signed 32-bit integer
    Version,         // a Java version bound such as 17 or 1.8.0_60
    Choice,          // one of a few words, each standing for a stored text
    List,            // array of texts joined by `separator`
    Words,           // array of words, quoted so the launcher splits them back
    ClassPath,       // array of class path entries: { path | scan | env = "...", required = bool }
    Search,          // JVM search entries: { bundled | location | env = "..." }, "registry", "installed", "path"
    Redirect,        // a file name: stored with its enabling flag in the key before it
    SplashEnabled,   // one flag stored in both splash switches
    VersionOptions,  // array of tables { prefix, options } with their count
    Account,         // a service account the launcher registers without a password
    Folders,         // array of folders below the working directory, joined by ";"
    Message,         // a message text (UTF-16), the only non-8-bit kind
    NonNegative,     // an integer from 0 to 2147483647: seconds, counts
    Size,            // a byte count: an integer, or digits followed by K, M or G (times 1024, 1024², 1024³)
    Recovery,        // array of failure actions "restart N" (seconds) and "none", joined by ";"
    HealthCheck,     // "host:port", or "http://host[:port]/path" for the setting named http
    Positive,        // an integer from 1 to 4294967, the seconds 32-bit milliseconds hold; also counts
    Environment,     // a table of NAME = "value" pairs, the table itself being the setting
};

struct Choice {
    const char* word;
    const char* stored;
};

struct Setting {
    const char* table;  // dotted table path: "service", "splash.first"; "" for a table of its own
    const char* name;
    SettingType type;
    int32_t key;
    size_t limit;       // longest value the launcher reads (bytes or UTF-16 units); 0: unlimited
    std::vector<Choice> choices = {};
    char separator = 0;
    const char* help = "";  // one-line comment for the descriptor inspect prints
    bool seconds = false;   // a Positive that counts seconds, and says so in its messages
    // For the descriptor reference, both as a descriptor writes them: the value that applies
    // when the setting is not given ("" when nothing does) and an example value.
    const char* fallback = "";
    const char* example = "";
    const char* about = "";  // what the setting does, where the help line does not say it
    bool required = false;  // build refuses a descriptor without it
};

const std::vector<Setting>& settingsTable();
const Setting* findSetting(std::string_view table, std::string_view name);
// The named message settings of [messages] (also valid in every [translations.CODE]).
const Setting* findMessage(std::string_view name);
const Setting* findMessageByKey(int32_t key);

// The setting's name as a descriptor spells it: "service.name", "environment".
std::string where(const Setting&);

// Adds the records of one setting. Problems carry the position of the offending node.
void encodeSetting(const Setting&, const toml::node&, Records&, Problems&);

// The setting's value for the records a block holds, or nullptr when none of its keys is
// present or the records are not in the form the setting writes.
std::unique_ptr<toml::node> decodeSetting(const Setting&, const Records&);

// Whether the setting would own this string key of the given records.
bool settingOwnsKey(const Setting&, int32_t key, const Records&);

// Helpers shared with the descriptor reader.
bool encodeText(const toml::node&, const std::string& what, size_t limit, std::string& out, Problems&);
std::string typeName(const toml::node&);
bool isValidVersion(std::string_view text);
// Turns "/" into "\\" in `path`; then empty when it names a place below `directory`
// ("work directory", "working directory"), otherwise why not.
std::string pathBelowProblem(std::string& path, const std::string& directory);
std::vector<long long> versionComponents(std::string_view text);

}  // namespace tarvo::pack
