// The codecs of settings that hold a list, or more than one record.
#include <charconv>
#include <map>
#include <span>

#include "codec.h"
#include "entryletters.h"
#include "textcodec.h"
#include "words.h"

namespace tarvo::pack {
namespace {

using T = SettingType;

// Items joined by the setting's separator; `check` may refuse an item after the list's
// own checks (see encodeListItem) with a reason.
template <typename Check>
void encodeJoined(const Setting& s, const toml::node& node, char separator, const char* expected, Check check,
                  Records& r, Problems& problems) {
    std::string what = where(s), out;
    if (!expectType(node, toml::node_type::array, what, expected, problems)) return;
    bool ok = true;
    const toml::array& array = *node.as_array();
    for (size_t i = 0; i < array.size(); ++i) {
        std::string item, itemWhat = what + "[" + std::to_string(i) + "]";
        if (!encodeListItem(array[i], itemWhat, separator, 0, item, problems) || !check(array[i], itemWhat, item, problems)) {
            ok = false;
            continue;
        }
        out += (i ? std::string(1, separator) : "") + item;
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeJoined(const Setting& s, const Records& r, char separator) {
    const std::string* value = findString(r, s.key);
    if (!value) return nullptr;
    auto array = std::make_unique<toml::array>();
    if (!value->empty())
        for (const std::string& part : splitList(*value, separator)) array->push_back(latin1ToUtf8(part));
    return array;
}

void encodeList(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    auto any = [](const toml::node&, const std::string&, std::string&, Problems&) { return true; };
    encodeJoined(s, node, s.separator, "an array of texts", any, r, problems);
}

std::unique_ptr<toml::node> decodeList(const Setting& s, const Records& r) { return decodeJoined(s, r, s.separator); }

// Folders below the working directory, stored with backslashes.
void encodeFolders(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    auto below = [](const toml::node& item, const std::string& what, std::string& folder, Problems& found) {
        std::string shown = **item.as_string();
        std::string why = pathBelowProblem(folder, "working directory");
        if (!why.empty()) problem(found, item, what + ": folder \"" + shown + "\" " + why);
        return why.empty();
    };
    encodeJoined(s, node, ';', "an array of folders", below, r, problems);
}

std::unique_ptr<toml::node> decodeFolders(const Setting& s, const Records& r) { return decodeJoined(s, r, ';'); }

bool encodeWordList(const toml::node& node, const std::string& what, size_t limit, std::string& out, Problems& problems) {
    if (!expectType(node, toml::node_type::array, what, "an array of words", problems)) return false;
    std::vector<std::string> words;
    bool ok = true;
    const toml::array& array = *node.as_array();
    for (size_t i = 0; i < array.size(); ++i) {
        std::string word;
        if (encodeText(array[i], what + "[" + std::to_string(i) + "]", 0, word, problems))
            words.push_back(std::move(word));
        else
            ok = false;
    }
    if (!ok) return false;
    std::string reason;
    if (!joinWords(words, out, reason)) {
        problem(problems, node, what + ": " + reason);
        return false;
    }
    checkLength(node, what, out.size(), limit, problems, ok);
    return ok;
}

std::unique_ptr<toml::node> decodeWordList(std::string_view text) {
    auto array = std::make_unique<toml::array>();
    for (const std::string& word : splitWords(text)) array->push_back(latin1ToUtf8(word));
    return array;
}

void encodeWords(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out;
    if (encodeWordList(node, where(s), s.limit, out, problems)) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeWords(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    return value ? decodeWordList(*value) : nullptr;
}

// The [environment] table: each variable one word "NAME=value", quoted so that the
// launcher's splitting gives it back. Windows keeps one variable per name whatever its
// case, so names that differ only in case would silently set one variable twice.
constexpr size_t longestVariable = 32767;  // what SetEnvironmentVariable takes

void encodeEnvironment(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::table, what, "a table of NAME = \"value\" pairs", problems)) return;
    bool ok = true;
    std::vector<std::string> words;
    std::map<std::string, std::string> seen;  // upper-case name -> as written
    for (const auto& [key, value] : *node.as_table()) {
        std::string shown(key.str()), name, reason;
        auto refuse = [&](const toml::source_position& at, const std::string& why) {
            problems.push_back({at, what + ": variable \"" + shown + "\" " + why});
            ok = false;
        };
        if (!utf8ToLatin1(shown, name, reason)) {
            refuse(key.source().begin, "cannot be stored: " + reason);
            continue;
        }
        if (name.empty()) {
            refuse(key.source().begin, "has an empty name");
            continue;
        }
        if (name.find('=') != std::string::npos) {
            refuse(key.source().begin, "has \"=\" in its name; Windows ends a variable's name there");
            continue;
        }
        std::string upper = name;
        for (char& c : upper) {
            unsigned char b = static_cast<unsigned char>(c);
            // The Latin-1 letters, folded as Windows folds them.
            if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) c = static_cast<char>(b - 0x20);
        }
        if (auto [first, fresh] = seen.emplace(upper, shown); !fresh) {
            refuse(key.source().begin, "is given twice: Windows does not tell it from \"" + first->second + "\"");
            continue;
        }
        std::string text, quoted;
        if (!encodeText(value, what + "." + shown, 0, text, problems)) {
            ok = false;
            continue;
        }
        if (text.size() > longestVariable) {
            refuse(value.source().begin, "takes " + std::to_string(text.size()) + " bytes; Windows holds at most " +
                                             std::to_string(longestVariable));
            continue;
        }
        if (!joinWords({name + "=" + text}, quoted, reason)) {
            refuse(value.source().begin, reason);
            continue;
        }
        words.push_back(name + "=" + text);
    }
    std::string out;
    std::string reason;
    if (ok && !joinWords(words, out, reason)) {
        problem(problems, node, what + ": " + reason);
        ok = false;
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeEnvironment(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value) return nullptr;
    auto table = std::make_unique<toml::table>();
    for (const std::string& word : splitWords(*value)) {
        size_t equals = word.find('=');
        // Only the form the tool writes: a name before the first "=", given once.
        if (equals == 0 || equals == std::string::npos) return nullptr;
        if (!table->insert(latin1ToUtf8(word.substr(0, equals)), latin1ToUtf8(word.substr(equals + 1))).second)
            return nullptr;
    }
    return table;
}

// The word of a class path or search entry and its type letter.
struct EntryKind {
    const char* word;
    char letter;
};
const EntryKind classPathKinds[] = {{"path", ClassPathFile}, {"scan", ClassPathScan}, {"env", ClassPathVariable}};
const EntryKind searchKinds[] = {{"bundled", SearchBundled}, {"location", SearchLocation}, {"env", SearchVariable}};
const EntryKind searchWords[] = {{"registry", SearchRegistry}, {"installed", SearchInstalled}, {"path", SearchSystemPath}};

// Entries of the class path and the search sequence: each written as letter, text and
// ";"; a class path entry has its required digit after the letter.
void encodeEntries(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s), out;
    if (!expectType(node, toml::node_type::array, what, "an array", problems)) return;
    bool ok = true;
    bool classPath = s.type == T::ClassPath;
    const toml::array& array = *node.as_array();
    for (size_t i = 0; i < array.size(); ++i) {
        const toml::node& entry = array[i];
        std::string item = what + "[" + std::to_string(i) + "]";
        if (!classPath && entry.is_string()) {
            std::string word = **entry.as_string();
            char letter = 0;
            for (const EntryKind& k : searchWords)
                if (word == k.word) letter = k.letter;
            if (!letter) {
                problem(problems, entry, item + ": unknown entry \"" + word + "\"; use \"registry\", \"installed\", \"path\" or a table");
                ok = false;
                continue;
            }
            out += letter;
            out += ';';
            continue;
        }
        const char* shape = classPath ? "a table such as { scan = '..\\lib' }"
                                      : "a table such as { bundled = '..\\jre' }, or \"registry\", \"installed\" or \"path\"";
        if (!entry.is_table()) {
            problem(problems, entry, item + " must be " + std::string(shape) + ", not " + typeName(entry));
            ok = false;
            continue;
        }
        const toml::table& t = *entry.as_table();
        char letter = 0;
        std::string text;
        bool required = true;
        bool entryOk = true;
        for (const auto& [key, value] : t) {
            std::string_view k = key.str();
            if (classPath && k == "required") {
                if (expectType(value, toml::node_type::boolean, item + ".required", "true or false", problems))
                    required = **value.as_boolean();
                else
                    entryOk = false;
                continue;
            }
            char found = 0;
            std::span<const EntryKind> kinds = classPath ? std::span<const EntryKind>(classPathKinds)
                                                         : std::span<const EntryKind>(searchKinds);
            for (const EntryKind& kind : kinds)
                if (k == kind.word) found = kind.letter;
            if (!found) {
                problems.push_back({key.source().begin, item + ": unknown key \"" + std::string(k) + "\""});
                entryOk = false;
                continue;
            }
            if (letter) {
                problem(problems, entry, item + " names more than one kind of entry");
                entryOk = false;
                continue;
            }
            letter = found;
            if (!encodeListItem(value, item + "." + std::string(k), ';', 0, text, problems)) entryOk = false;
        }
        if (entryOk && !letter) {
            problem(problems, entry, item + " names no entry kind (" +
                                         std::string(classPath ? "path, scan or env" : "bundled, location or env") + ")");
            entryOk = false;
        }
        if (!entryOk) {
            ok = false;
            continue;
        }
        out += letter;
        if (classPath) out += required ? '1' : '0';
        out += text;
        out += ';';
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeEntries(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value) return nullptr;
    auto array = std::make_unique<toml::array>();
    std::vector<std::string> parts = splitList(*value, ';');
    // Every entry ends with ";", so the last part is the empty text after the last one.
    if (parts.back().empty()) parts.pop_back();
    for (const std::string& part : parts) {
        if (part.empty()) return nullptr;
        if (s.type == T::Search) {
            const EntryKind* kind = nullptr;
            for (const EntryKind& k : searchKinds)
                if (part[0] == k.letter) kind = &k;
            if (kind) {
                toml::table entry;
                entry.insert(kind->word, latin1ToUtf8(part.substr(1)));
                array->push_back(std::move(entry));
                continue;
            }
            for (const EntryKind& k : searchWords)
                if (part[0] == k.letter) array->push_back(k.word);
            continue;
        }
        if (part.size() < 2) return nullptr;
        for (const EntryKind& k : classPathKinds) {
            if (part[0] != k.letter) continue;
            toml::table entry;
            entry.insert(k.word, latin1ToUtf8(part.substr(2)));
            if (part[1] != '1') entry.insert("required", false);
            array->push_back(std::move(entry));
        }
    }
    return array;
}

// One failure action as Windows knows it: "none", or "restart" and the seconds before it.
bool isRecoveryAction(std::string_view action) {
    if (action == "none") return true;
    std::string_view prefix = "restart ";
    if (action.substr(0, prefix.size()) != prefix) return false;
    std::string_view number = action.substr(prefix.size());
    int64_t seconds;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds, 10);
    return !number.empty() && number[0] != '-' && ec == std::errc() && end == number.data() + number.size() &&
           std::to_string(seconds) == number && seconds <= longestSeconds;
}

void encodeRecovery(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s), out;
    if (!expectType(node, toml::node_type::array, what, "an array of actions", problems)) return;
    const toml::array& array = *node.as_array();
    if (array.empty()) {
        problem(problems, node, what + " names no action; leave the setting out instead");
        return;
    }
    bool ok = true;
    for (size_t i = 0; i < array.size(); ++i) {
        std::string item = what + "[" + std::to_string(i) + "]";
        std::string action;
        if (!encodeText(array[i], item, 0, action, problems)) {
            ok = false;
            continue;
        }
        if (!isRecoveryAction(action)) {
            problem(problems, array[i], item + " \"" + action + "\" is no action: use \"restart N\" (N seconds, at most " +
                                            std::to_string(longestSeconds) + ") or \"none\"");
            ok = false;
            continue;
        }
        out += (i ? ";" : "") + action;
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    if (ok) r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeRecovery(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    if (!value) return nullptr;
    auto array = std::make_unique<toml::array>();
    for (const std::string& action : splitList(*value, ';')) array->push_back(action);
    return array;
}

// The count in the setting's own key, entry i as prefix and options in the pair of keys
// from VersionOptionPrefix + 2i.
void encodeVersionOptions(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::array, what, "an array of tables", problems)) return;
    const toml::array& array = *node.as_array();
    bool ok = true;
    Records found;
    for (size_t i = 0; i < array.size(); ++i) {
        std::string item = what + "[" + std::to_string(i) + "]";
        if (!expectType(array[i], toml::node_type::table, item, "a table { prefix = \"17\", options = [...] }",
                        problems)) {
            ok = false;
            continue;
        }
        const toml::table& entry = *array[i].as_table();
        int32_t key = VersionOptionPrefix + 2 * static_cast<int32_t>(i);
        for (const auto& [k, value] : entry) {
            std::string text;
            if (k.str() == "prefix" && encodeText(value, item + ".prefix", 0, text, problems))
                found.strings[key] = text;
            else if (k.str() == "options" && encodeWordList(value, item + ".options", s.limit, text, problems))
                found.strings[key + 1] = text;
            else if (k.str() != "prefix" && k.str() != "options")
                problems.push_back(
                    {k.source().begin, item + ": unknown key \"" + std::string(k.str()) + "\" (prefix, options)"});
            else
                ok = false;
        }
        for (const char* needed : {"prefix", "options"}) {
            if (!entry.contains(needed)) {
                problem(problems, array[i], item + " needs " + needed);
                ok = false;
            }
        }
    }
    if (!ok) return;
    r.strings[s.key] = std::to_string(array.size());
    for (auto& [key, value] : found.strings) r.strings[key] = value;
}

std::unique_ptr<toml::node> decodeVersionOptions(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    int32_t n;
    if (!value || !parseInt32(*value, n) || n < 0) return nullptr;
    auto array = std::make_unique<toml::array>();
    for (int32_t i = 0; i < n; ++i) {
        const std::string* prefix = findString(r, VersionOptionPrefix + 2 * i);
        const std::string* options = findString(r, VersionOptionPrefix + 2 * i + 1);
        if (!prefix || !options) return nullptr;
        toml::table entry;
        entry.insert("prefix", latin1ToUtf8(*prefix));
        entry.insert("options", std::move(*decodeWordList(*options)->as_array()));
        array->push_back(std::move(entry));
    }
    return array;
}

bool ownsVersionOptionKey(const Setting& s, int32_t key, const Records& r) {
    if (key == s.key) return true;
    const std::string* count = findString(r, s.key);
    int32_t n = 0;
    if (!count || !parseInt32(*count, n) || n <= 0) return false;
    return key >= VersionOptionPrefix && key < VersionOptionPrefix + 2 * n;
}

// A redirect file's enabling flag is the key before its name.
void encodeRedirect(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    std::string out, what = where(s);
    if (!encodeText(node, what, s.limit, out, problems)) return;
    if (out.empty()) {
        problem(problems, node, what + " must not be empty; leave the setting out instead");
        return;
    }
    r.strings[s.key - 1] = "1";
    r.strings[s.key] = out;
}

std::unique_ptr<toml::node> decodeRedirect(const Setting& s, const Records& r) {
    const std::string* value = findString(r, s.key);
    const std::string* enabled = findString(r, s.key - 1);
    if (!value || !enabled || *enabled != "1") return nullptr;
    return stringNode(*value);
}

bool ownsRedirectKey(const Setting& s, int32_t key, const Records&) { return key == s.key || key == s.key - 1; }

// One flag in both splash switches.
void encodeSplashEnabled(const Setting& s, const toml::node& node, Records& r, Problems& problems) {
    if (!expectType(node, toml::node_type::boolean, where(s), "true or false", problems)) return;
    r.strings[SplashEnabled] = r.strings[SplashTextEnabled] = **node.as_boolean() ? "1" : "0";
}

std::unique_ptr<toml::node> decodeSplashEnabled(const Setting&, const Records& r) {
    const std::string* other = findString(r, SplashTextEnabled);
    const std::string* value = findString(r, SplashEnabled);
    if (!value || !other || *value != *other || (*value != "0" && *value != "1")) return nullptr;
    return std::make_unique<toml::value<bool>>(*value == "1");
}

bool ownsSplashKey(const Setting&, int32_t key, const Records&) {
    return key == SplashEnabled || key == SplashTextEnabled;
}

}  // namespace

const Codec listCodec{encodeList, decodeList};
const Codec foldersCodec{encodeFolders, decodeFolders};
const Codec wordsCodec{encodeWords, decodeWords};
const Codec environmentCodec{encodeEnvironment, decodeEnvironment};
const Codec entriesCodec{encodeEntries, decodeEntries};
const Codec recoveryCodec{encodeRecovery, decodeRecovery};
const Codec versionOptionsCodec{encodeVersionOptions, decodeVersionOptions, ownsVersionOptionKey};
const Codec redirectCodec{encodeRedirect, decodeRedirect, ownsRedirectKey};
const Codec splashEnabledCodec{encodeSplashEnabled, decodeSplashEnabled, ownsSplashKey};

}  // namespace tarvo::pack
