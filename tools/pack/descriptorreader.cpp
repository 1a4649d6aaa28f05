// Reading a descriptor: every setting through its codec, then the checks that
// span settings.
#include "descriptor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "includedname.h"
#include "localetable.h"
#include "settings.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

// Reads the whole text as a base-10 int32 and accepts it only if nothing is left over. "20017"
// gives 20017. "12a" fails because parsing stops at 'a'. An empty text fails, and so does a number
// too large for int32.
bool parseKeyNumber(std::string_view text, int32_t& key) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key, 10);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Tells whether any setting's table is `path` itself or lies below it as a dotted child. For
// "service", the table "service.health" counts because the character after the prefix is '.'. For
// "serv", the table "service" does not count. This decides whether an unrecognised table is walked
// further or reported as unknown.
bool hasSettingsUnder(const std::string& path) {
    for (const Setting& s : settingsTable()) {
        std::string_view t = s.table;
        if (t == path || (t.size() > path.size() && t.substr(0, path.size()) == path && t[path.size()] == '.'))
            return true;
    }
    return false;
}

// Gathers everything read from one descriptor and keeps going after a problem, so that every
// problem is reported. read() fills the records and owners first, then checkWhole() runs the
// checks that span settings.
struct Reader {
    explicit Reader(const FileSource& source) : files(source) {}

    const FileSource& files;
    Problems problems;
    Records records;
    std::map<std::string, Records> translations;
    // Only keys written by named settings are listed here. Raw [keys] entries are not, which lets
    // checkWhole tell a raw key apart from one a setting also writes.
    std::map<int32_t, std::string> keyOwner;  // string key -> the setting that wrote it
    // (section, message key) -> the setting that wrote it and where; section "" is [messages]
    std::map<std::pair<std::string, int32_t>, std::pair<std::string, toml::source_position>> messageOwner;
    std::vector<IncludedFile> included;
    // Each raw key with its position, kept so that checkWhole can point at it.
    std::vector<std::pair<int32_t, toml::source_position>> rawKeys;

    void problemAt(const toml::source_position& at, std::string reason) { problems.push_back({at, std::move(reason)}); }

    // Encodes into a scratch set so that only this setting's keys get its name as owner. Its
    // messages are claimed under section "", the same section [messages] uses, so a text given
    // both ways is caught.
    void encode(const Setting& s, const toml::node& node) {
        Records own;
        encodeSetting(s, node, own, problems);
        for (auto& [key, value] : own.strings) {
            keyOwner[key] = where(s);
            records.strings[key] = std::move(value);
        }
        for (auto& [key, text] : own.messages) {
            claimMessage("", key, where(s), node.source().begin);
            records.messages[key] = std::move(text);
        }
    }

    // A message given twice (by name and by number, or as service.description and
    // messages.20017) would silently lose one text.
    void claimMessage(const std::string& section, int32_t key, const std::string& setting,
                      const toml::source_position& at) {
        // emplace leaves an existing entry alone, so the first claim keeps its setting and
        // position.
        auto [it, fresh] = messageOwner.emplace(std::make_pair(section, key), std::make_pair(setting, at));
        if (fresh) return;
        // Told where the second one stands in the file, naming the first.
        auto [first, firstAt] = it->second;
        // Compares by line, then by column. With a first claim at 3:1 and a second at 10:5, the
        // problem is reported at 10:5 and names the 3:1 setting first.
        bool laterHere = at.line != firstAt.line ? at.line > firstAt.line : at.column > firstAt.column;
        problemAt(laterHere ? at : firstAt, "message " + std::to_string(key) + " is given twice: as " +
                                                (laterHere ? first : setting) + " and as " + (laterHere ? setting : first));
    }

    // Recurses with the dotted path, so [service.health] is read as path "service.health".
    void walkTable(const toml::table& table, const std::string& path) {
        for (const auto& [key, node] : table) {
            std::string name(key.str());
            if (const Setting* s = findSetting(path, name)) {
                encode(*s, node);
            } else if (node.is_table() && hasSettingsUnder(path + "." + name)) {
                walkTable(*node.as_table(), path + "." + name);
            } else {
                problemAt(key.source().begin, "unknown setting \"" + path + "." + name + "\"");
            }
        }
    }

    // A name is looked up as a message name first, and only then as a key number. `numbered` lives
    // for one iteration only, which is enough because encodeSetting uses it within that same
    // iteration.
    void readMessages(const toml::table& table, const std::string& path, Records& into) {
        for (const auto& [key, node] : table) {
            std::string name(key.str());
            int32_t number;
            // A message by number gets the buffer every named message has.
            Setting numbered{"messages", name.c_str(), SettingType::Message, 0, settingSize(MessageErrorTitle) - 1};
            const Setting* s = findMessage(name);
            if (!s && parseKeyNumber(name, number)) {
                numbered.key = number;
                s = &numbered;
            }
            if (!s) {
                problemAt(key.source().begin, "unknown message \"" + path + "." + name +
                                                  "\"; use a message name or a message key number");
                continue;
            }
            // Translations get one section per code, so the same key in two languages does not
            // collide.
            std::string section = path == "messages" ? "" : path;
            claimMessage(section, s->key, path + "." + name, key.source().begin);
            // The problems are collected apart from the rest so that their reasons can be renamed
            // before they join them.
            Problems found;
            encodeSetting(*s, node, into, found);
            for (Problem& p : found) {
                // The setting names itself "messages.NAME"; say where it really is.
                if (p.reason.rfind("messages.", 0) == 0) p.reason = path + p.reason.substr(8);
                problems.push_back(std::move(p));
            }
        }
    }

    // A section is created only for a known code that holds a table. An empty table still creates
    // one, so an empty section reaches the block.
    void readTranslations(const toml::table& table) {
        for (const auto& [key, node] : table) {
            std::string code(key.str());
            if (!isKnownLanguageCode(code)) {
                problemAt(key.source().begin, "unknown language code \"" + code +
                                                  "\"; use a code such as de, de_CH or pt_BR");
                continue;
            }
            if (!node.is_table()) {
                problemAt(node.source().begin, "translations." + code + " must be a table of messages");
                continue;
            }
            readMessages(*node.as_table(), "translations." + code, translations[code]);
        }
    }

    // A name the launcher extracts: relative, inside the work directory, at most one
    // directory level (the launcher creates only the first), no ";" (the list separator).
    bool checkFileName(const toml::node& node, std::string& name) {
        // When the text itself cannot be encoded, only the codec's problems are reported, and the
        // name checks below are skipped.
        Problems found;
        if (!encodeText(node, "files.name", 0, name, found)) {
            problems.insert(problems.end(), found.begin(), found.end());
            return false;
        }
        // Each check returns at its first refusal, so a name gets at most one reason.
        auto refuse = [&](const std::string& why) {
            problemAt(node.source().begin, "included file name \"" + name + "\" " + why);
            return false;
        };
        if (name.find(';') != std::string::npos) return refuse("contains \";\", the launcher's name separator");
        if (std::string why = pathBelowProblem(name, "work directory"); !why.empty()) return refuse(why);
        // What the launcher itself refuses to extract, such as a device name.
        if (const char* why = includedFileNameProblem(name.c_str())) return refuse(why);
        // "lib\app.jar" has one backslash and passes. "a\b\c.jar" has two and is refused.
        if (std::count(name.begin(), name.end(), '\\') > 1)
            return refuse("has more than one directory level; the launcher creates only one (such as lib\\app.jar)");
        return true;
    }

    // An entry with a bad name still has its source read, so problems with the source are reported
    // too. Only an entry whose name and source both succeed is kept.
    void readFiles(const toml::node& node) {
        if (!node.is_array_of_tables()) {
            problemAt(node.source().begin, "files must be an array of tables ([[files]] with name and source)");
            return;
        }
        std::set<std::string> seen;
        for (const toml::node& entry : *node.as_array()) {
            // is_array_of_tables above guarantees that every entry is a table.
            const toml::table& t = *entry.as_table();
            // Unknown keys are reported, but the entry is still read.
            for (const auto& [key, value] : t)
                if (key.str() != "name" && key.str() != "source")
                    problemAt(key.source().begin, "unknown setting \"files." + std::string(key.str()) + "\" (name, source)");
            const toml::node* name = t.get("name");
            const toml::node* source = t.get("source");
            if (!name || !source) {
                problemAt(entry.source().begin, std::string("an included file needs ") + (name ? "source" : "name"));
                continue;
            }
            IncludedFile file;
            bool ok = checkFileName(*name, file.name);
            std::string lower = file.name;
            // Names are compared in lower case, so "App.jar" and "app.jar" count as the same name.
            // The unsigned char cast keeps tolower defined for bytes above 127.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // A name that already failed is not inserted into `seen`, so it cannot cause a second
            // "given twice" report.
            if (ok && !seen.insert(lower).second) {
                problemAt(name->source().begin, "included file name \"" + file.name + "\" is given twice");
                ok = false;
            }
            if (!source->is_string()) {
                problemAt(source->source().begin, "files.source must be a text, not " + typeName(*source));
                continue;
            }
            std::string reason;
            // The callback loads the content, and its reason is prefixed with "included file ".
            if (!files(**source->as_string(), file.content, reason)) {
                problemAt(source->source().begin, "included file " + reason);
                continue;
            }
            if (ok) included.push_back(std::move(file));
        }
    }

    // A raw key never replaces a value that a named setting has already written. A named setting
    // that comes later overwrites it. Either way checkWhole reports the overlap.
    void readRawKeys(const toml::table& table) {
        for (const auto& [key, node] : table) {
            int32_t number;
            if (!parseKeyNumber(key.str(), number)) {
                problemAt(key.source().begin, "keys." + std::string(key.str()) + ": a key must be a decimal number");
                continue;
            }
            std::string value;
            if (!encodeText(node, "keys." + std::string(key.str()), 0, value, problems)) continue;
            // The position is recorded only once the value has encoded.
            rawKeys.emplace_back(number, key.source().begin);
            if (!records.strings.count(number)) records.strings[number] = value;
        }
    }

    // The special sections are taken only when they are tables. Otherwise they fall through to the
    // "must be a table" branch. "files" is passed on whatever its type, and readFiles reports the
    // type. [package] is accepted and left unread.
    void read(const toml::table& root, const toml::source_region& whole) {
        for (const auto& [key, node] : root) {
            std::string name(key.str());
            if (name == "messages" && node.is_table()) {
                readMessages(*node.as_table(), "messages", records);
            } else if (name == "translations" && node.is_table()) {
                readTranslations(*node.as_table());
            } else if (name == "files") {
                readFiles(node);
            } else if (name == "keys" && node.is_table()) {
                readRawKeys(*node.as_table());
            } else if (name == "package" && node.is_table()) {
                // The installer package's settings (tarvo-pack msi); they write no key.
            } else if (const Setting* s = findSetting("", name)) {
                encode(*s, node);
            } else if (node.is_table() && hasSettingsUnder(name)) {
                walkTable(*node.as_table(), name);
            } else if (hasSettingsUnder(name) || name == "messages" || name == "translations" || name == "keys" ||
                       name == "package") {
                problemAt(node.source().begin, name + " must be a table, not " + typeName(node));
            } else {
                problemAt(key.source().begin, "unknown setting \"" + name + "\"");
            }
        }
        // Runs only after every setting is read, because these checks compare settings with each
        // other.
        checkWhole(root, whole);
    }

    void checkWhole(const toml::table& root, const toml::source_region& whole) {
        // One raw key can draw both problems: the owner conflict and the reserved file keys.
        for (const auto& [key, at] : rawKeys) {
            auto owner = keyOwner.find(key);
            if (owner != keyOwner.end())
                problemAt(at, "keys." + std::to_string(key) + " is also set by " + owner->second);
            if (key == IncludedFileCount || key == IncludedFileNames)
                problemAt(at, "keys." + std::to_string(key) + " is written from [[files]]; list the files there");
        }
        // When the class is missing, the problem points at the [application] table if there is
        // one, and otherwise at 1:1.
        const toml::node* mainClass = root.at_path("application.main-class").node();
        if (!mainClass) {
            const toml::node* application = root.get("application");
            problemAt(application ? application->source().begin : whole.begin,
                      "application.main-class is missing: name the class whose main method starts the application");
        } else if (auto value = records.strings.find(MainClass);
                   keyOwner.count(MainClass) && value != records.strings.end() && value->second.empty()) {
            problemAt(mainClass->source().begin, "application.main-class is empty");
        }
        // A kept count alone would look like rotation while the files grow without bound.
        const toml::node* keep = root.at_path("redirect.keep").node();
        if (keep && !root.at_path("redirect.max-size").node())
            problemAt(keep->source().begin,
                      "redirect.keep needs redirect.max-size: without a size the files are not rotated");
        // The service runs in the working directory; without one it runs in the system's
        // folder, and nothing there is the application's to hand out.
        if (const toml::node* writable = root.at_path("service.writable").node();
            writable && keyOwner.count(WritableFolders) && !records.strings[WritableFolders].empty() &&
            !records.strings.count(WorkingDirectory))
            problemAt(writable->source().begin, "service.writable names folders of the working directory: set "
                                                "launcher.working-directory too");
        // Compares the versions component by component until one differs. With min 11.0.2 and max
        // 11.0.1, components 0 and 1 are equal and component 2 gives 1 < 2, which is reported.
        // With min 11 and max 11.0.1, only the shorter length is compared, so it passes. The check
        // needs both settings present and both encoded.
        const toml::node* min = root.at_path("java.min-version").node();
        const toml::node* max = root.at_path("java.max-version").node();
        if (min && max && records.strings.count(MinVersion) && records.strings.count(MaxVersion)) {
            auto low = versionComponents(records.strings[MinVersion]);
            auto high = versionComponents(records.strings[MaxVersion]);
            for (size_t i = 0; i < std::min(low.size(), high.size()); ++i) {
                if (high[i] > low[i]) break;
                if (high[i] < low[i]) {
                    problemAt(max->source().begin, "java.max-version " + records.strings[MaxVersion] +
                                                       " lies below java.min-version " + records.strings[MinVersion] +
                                                       ": no Java version would be accepted");
                    break;
                }
            }
        }
        checkHealth(root);
        checkReady(root);
        checkLimits(root);
    }

    // The restart before the limit must come before it; its count needs it.
    void checkLimits(const toml::table& root) {
        // An equal value is refused too. With memory 1024 and memory-restart 1024, the check
        // reports a problem because 1024 >= 1024.
        const toml::node* restart = root.at_path("service.limits.memory-restart").node();
        if (restart && records.strings.count(LimitMemory) && records.strings.count(LimitMemoryRestart) &&
            std::stoll(records.strings[LimitMemoryRestart]) >= std::stoll(records.strings[LimitMemory]))
            problemAt(restart->source().begin, "service.limits.memory-restart must lie below service.limits.memory: "
                                               "the restart comes before the hard limit");
        const toml::node* checks = root.at_path("service.limits.memory-restart-checks").node();
        if (checks && !restart)
            problemAt(checks->source().begin,
                      "service.limits.memory-restart-checks needs service.limits.memory-restart to count");
    }

    // Waiting for a health check needs one; a start timeout needs something to wait for.
    void checkReady(const toml::table& root) {
        const toml::node* ready = root.at_path("service.ready").node();
        // `word` is empty when service.ready is absent or is not a text. In both cases a start
        // timeout is refused below, just as with "started".
        std::optional<std::string> word = ready ? ready->value<std::string>() : std::nullopt;
        bool hasCheck = root.at_path("service.health.tcp").node() || root.at_path("service.health.http").node();
        if (word && *word == "health" && !hasCheck)
            problemAt(ready->source().begin, "service.ready = \"health\" needs a check: set service.health.tcp or http");
        const toml::node* timeout = root.at_path("service.start-timeout").node();
        if (timeout && (!word || *word == "started"))
            problemAt(timeout->source().begin,
                      "service.start-timeout needs something to wait for: set service.ready to \"health\" or \"signal\"");
    }

    // One check, and its timing only with a check to time.
    void checkHealth(const toml::table& root) {
        const toml::node* tcp = root.at_path("service.health.tcp").node();
        const toml::node* http = root.at_path("service.health.http").node();
        if (tcp && http) {
            // When both lie on the same line, http is reported, because the comparison is strict.
            const toml::node* later = tcp->source().begin.line > http->source().begin.line ? tcp : http;
            problemAt(later->source().begin, "service.health takes one check: tcp or http, not both");
        }
        // Once any check exists, the timing settings are allowed, so the rest of the checks are
        // skipped.
        if (tcp || http) return;
        // The interval also spaces the measures of memory-restart.
        bool measures = root.at_path("service.limits.memory-restart").node() != nullptr;
        for (const char* name : {"interval", "timeout", "grace"})
            if (const toml::node* n = root.at_path(std::string("service.health.") + name).node();
                n && !(measures && std::string_view(name) == "interval"))
                problemAt(n->source().begin, std::string("service.health.") + name +
                                                 " needs a check to time: set service.health.tcp or http");
        // The watchdog counts its missed periods with it too.
        if (const toml::node* n = root.at_path("service.health.failures").node();
            n && !root.at_path("service.watchdog").node())
            problemAt(n->source().begin, "service.health.failures needs something to count: set service.health.tcp or "
                                         "http, or service.watchdog");
    }
};

// Every message the launcher can show that the descriptor does not give, in English.
void addDefaultMessages(Records& records) {
    // Only keys the descriptor left out are filled, and a given text is never replaced. Each byte
    // of the default text becomes one UTF-16 unit.
    for (const DefaultMessage& m : defaultMessages)
        if (!records.messages.count(m.key)) records.messages[m.key] = std::u16string(m.text, m.text + std::strlen(m.text));
}

}  // namespace

// Accepts an exact table code, or a two-letter code equal to the start of any table code. "de" is
// accepted through "de_CH". "pt_BR" must match exactly, and "d" matches nothing.
bool isKnownLanguageCode(const std::string& code) {
    for (size_t i = 0; i < localeTableSize; ++i) {
        std::string_view known = localeTable[i].code;
        if (code == known || (code.size() == 2 && known.substr(0, 2) == code)) return true;
    }
    return false;
}

bool readDescriptor(const std::string& text, const std::string& path, const FileSource& files, Block& block,
                    std::vector<Diagnostic>& problems) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& e) {
        // A syntax error stops everything, so only that one problem is returned.
        problems = {{e.source().begin.line, e.source().begin.column, std::string(e.description())}};
        return false;
    }
    Reader reader(files);
    toml::source_region whole;
    // Used as the position of a missing main-class when there is no [application] table.
    whole.begin = {1, 1};
    reader.read(root, whole);
    if (!reader.problems.empty()) {
        // stable_sort keeps problems at the same position in the order they were found.
        std::stable_sort(reader.problems.begin(), reader.problems.end(), [](const Problem& a, const Problem& b) {
            return a.where.line != b.where.line ? a.where.line < b.where.line : a.where.column < b.where.column;
        });
        problems.clear();
        for (const Problem& p : reader.problems) problems.push_back({p.where.line, p.where.column, p.reason});
        return false;
    }
    Records& records = reader.records;
    // The wrapper flavor is what runs tarvo-runtime.jar; the launcher's own default is the
    // installer flavor, which needs files a Java team does not have.
    if (!records.strings.count(Flavor)) records.strings[Flavor] = "t";
    // Without java.search the launcher looks in the registry (the JavaSoft keys, then the
    // keys today's installers write), then at JAVA_HOME, which most users set. `search =
    // []` asks for no sequence at all.
    if (!root.at_path("java.search") && !records.strings.count(JvmSearchSequence))
        records.strings[JvmSearchSequence] = defaultSearchSequence;
    else if (reader.keyOwner.count(JvmSearchSequence) && records.strings[JvmSearchSequence].empty())
        records.strings.erase(JvmSearchSequence);
    // Defaults are added after validation, so they never count as given twice. The writer leaves
    // them out again.
    addDefaultMessages(records);
    // The count and name records are written only when there are files. Names are joined with ';',
    // which checkFileName refuses inside a name. "app.jar" and "lib\x.jar" give count "2" and
    // names "app.jar;lib\x.jar".
    if (!reader.included.empty()) {
        std::string names;
        for (const IncludedFile& f : reader.included) names += (names.empty() ? "" : ";") + f.name;
        records.strings[IncludedFileCount] = std::to_string(reader.included.size());
        records.strings[IncludedFileNames] = names;
    }
    Block out;
    // The maps are ordered, so strings and messages come out by ascending key. Translations come
    // out by code.
    out.strings.assign(records.strings.begin(), records.strings.end());
    for (const auto& [key, units] : records.messages) out.messages.push_back({key, units});
    for (const auto& [code, translated] : reader.translations) {
        LanguageSection section{code, {}};
        for (const auto& [key, units] : translated.messages) section.messages.push_back({key, units});
        out.languages.push_back(std::move(section));
    }
    out.files = std::move(reader.included);
    // This is the only assignment to `block`, so on failure it is left as it was.
    block = std::move(out);
    return true;
}

}  // namespace tarvo::pack
