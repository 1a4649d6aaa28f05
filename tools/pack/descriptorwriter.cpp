// Describing a block: the descriptor that builds the same bytes, settings by name
// where a setting can say them exactly, by number otherwise.
#include "descriptor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "settings.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

// TOML text: a literal string for texts with backslashes (Windows paths read best that
// way), a basic string with escapes otherwise.
std::string quote(std::string_view text) {
    // Literal quoting is allowed only without an apostrophe and without control characters other
    // than tab. It is chosen only when a backslash is present, so C:\Java becomes 'C:\Java'.
    bool literalOk = text.find('\'') == std::string_view::npos;
    for (unsigned char c : text)
        if ((c < 32 && c != '\t') || c == 127) literalOk = false;
    if (literalOk && text.find('\\') != std::string_view::npos) return "'" + std::string(text) + "'";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 32 || c == 127) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Declared ahead because inlineTable and valueText call each other.
std::string valueText(const toml::node& node, const std::string& indent);

// "required" is moved to the end, so {required = true, path = 'x'} is written as { path = 'x',
// required = true }.
std::string inlineTable(const toml::table& table) {
    // The entry's kind first, then its modifiers, so entries read alike.
    std::string first, rest;
    for (const auto& [key, value] : table) {
        std::string item = std::string(key.str()) + " = " + valueText(value, "");
        if (key.str() == "required")
            rest += ", " + item;
        else
            first += (first.empty() ? "" : ", ") + item;
    }
    return "{ " + first + rest + " }";
}

// Strings, booleans, integers and tables are written directly. Anything else is treated as an
// array.
std::string valueText(const toml::node& node, const std::string& indent) {
    if (const auto* s = node.as_string()) return quote(**s);
    if (const auto* b = node.as_boolean()) return **b ? "true" : "false";
    if (const auto* i = node.as_integer()) return std::to_string(**i);
    if (const auto* t = node.as_table()) return inlineTable(*t);
    const toml::array& array = *node.as_array();
    if (array.empty()) return "[]";
    std::vector<std::string> items;
    size_t width = 0;
    bool tables = false;
    for (const toml::node& item : array) {
        items.push_back(valueText(item, indent + "  "));
        // Counts each item plus its ", " separator. Three items of ten characters give 36, which
        // is below 80, so they are written on one line.
        width += items.back().size() + 2;
        tables = tables || item.is_table();
    }
    std::string out = "[";
    if (!tables && width < 80) {
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
        return out + "]";
    }
    // A long array, or one holding tables, is written one item per line with a trailing comma.
    // Each nesting level indents two more spaces.
    for (const std::string& item : items) out += "\n" + indent + "  " + item + ",";
    return out + "\n" + indent + "]";
}

std::string settingLine(const Setting& s, const toml::node& value) {
    std::string line = std::string(s.name) + " = " + valueText(value, "");
    // The setting's help becomes a trailing comment, but only when it is non-empty.
    if (*s.help) line += "  # " + std::string(s.help);
    return line + "\n";
}

// A UTF-8 key as TOML writes it: bare when it can be, quoted otherwise.
std::string tableKey(const std::string& key) {
    // An empty key is never bare. "de_CH" stays bare, while "a.b" is quoted.
    bool bare = !key.empty();
    for (unsigned char c : key) bare = bare && c < 128 && (std::isalnum(c) || c == '_' || c == '-');
    return bare ? key : quote(key);
}

// Falls back to the key number, which readMessages also accepts.
std::string messageName(int32_t key) {
    const Setting* s = findMessageByKey(key);
    return s ? s->name : std::to_string(key);
}

std::string messageLines(const std::map<int32_t, std::u16string>& messages) {
    std::string out;
    for (const auto& [key, text] : messages) {
        std::string utf8;
        utf16ToUtf8(text, utf8);
        out += messageName(key) + " = " + quote(utf8) + "\n";
    }
    return out;
}

}  // namespace

// Returns false for a key that has no default.
bool isDefaultMessage(int32_t key, const std::u16string& text) {
    for (const DefaultMessage& m : defaultMessages)
        if (m.key == key) return text == std::u16string(m.text, m.text + std::strlen(m.text));
    return false;
}

std::string describeBlock(const Block& block, const std::function<std::string(const IncludedFile&)>& sourceFor) {
    Records records;
    // Later duplicates in the block overwrite earlier ones.
    for (const auto& [key, value] : block.strings) records.strings[key] = value;
    for (const MessageRecord& m : block.messages) records.messages[m.key] = m.text;

    // A setting is written by name only when writing it gives back exactly its records.
    struct TableText {
        std::string lines, arrays;  // key = value lines, then [[table.name]] entries
    };
    std::map<std::string, TableText> tables;
    // Tables are recorded in the order they first appear, so sections follow the settings table.
    std::vector<std::string> order;
    std::set<int32_t> usedStrings, usedMessages;
    for (const Setting& s : settingsTable()) {
        if (std::string_view(s.table) == "messages") continue;
        // On reading, a missing search becomes the default sequence, so a block without one is
        // described as `search = []`. An empty sequence is skipped here and ends up in [keys].
        if (s.key == JvmSearchSequence) {
            // No sequence is what `search = []` builds; an empty one only [keys] gives back.
            auto search = records.strings.find(JvmSearchSequence);
            if (search != records.strings.end() && search->second.empty()) continue;
            if (search == records.strings.end()) {
                if (!tables.count(s.table)) order.push_back(s.table);
                tables[s.table].lines += settingLine(s, toml::array{});
                continue;
            }
        }
        std::unique_ptr<toml::node> value = decodeSetting(s, records);
        if (!value) continue;
        // Encodes the decoded value again and requires that no problems arise and every text
        // matches. It also requires that every key the setting owns in the block is produced
        // again. Otherwise the records go out by number.
        Records again;
        Problems problems;
        encodeSetting(s, *value, again, problems);
        bool exact = problems.empty();
        for (const auto& [key, text] : again.strings) {
            auto it = records.strings.find(key);
            exact = exact && it != records.strings.end() && it->second == text;
        }
        for (const auto& [key, text] : again.messages) {
            auto it = records.messages.find(key);
            exact = exact && it != records.messages.end() && it->second == text;
        }
        for (const auto& [key, text] : records.strings)
            if (settingOwnsKey(s, key, records)) exact = exact && again.strings.count(key);
        if (!exact) continue;
        for (const auto& [key, text] : again.strings) usedStrings.insert(key);
        for (const auto& [key, text] : again.messages) usedMessages.insert(key);
        // A table value gets its own section named after the setting, with the setting's help as
        // its comment.
        if (value->is_table()) {
            // A table of its own ([environment], [service.exit-codes]): its pairs are its lines.
            TableText& own = tables[where(s)];
            order.push_back(where(s));
            own.lines = "# " + std::string(s.help) + "\n";
            for (const auto& [name, text] : *value->as_table())
                own.lines += tableKey(std::string(name.str())) + " = " + valueText(text, "") + "\n";
            continue;
        }
        if (!tables.count(s.table)) order.push_back(s.table);
        TableText& table = tables[s.table];
        // Version options are written as [[table.name]] entries with prefix and options, after the
        // table's plain lines.
        if (s.type == SettingType::VersionOptions) {
            for (const toml::node& entry : *value->as_array()) {
                table.arrays += "\n[[" + std::string(s.table) + "." + s.name + "]]\n";
                for (const char* key : {"prefix", "options"})
                    table.arrays += std::string(key) + " = " + valueText(*entry.as_table()->get(key), "") + "\n";
            }
            continue;
        }
        table.lines += settingLine(s, *value);
    }
    // Reading gives flavor "t" when none is set. So when no setting wrote the flavor, the
    // descriptor must name the installer flavor explicitly to rebuild the same bytes.
    if (!usedStrings.count(Flavor)) {
        // No flavor recorded means the launcher's default, the installer flavor.
        if (!tables.count("launcher")) order.push_back("launcher");
        tables["launcher"].lines += "flavor = \"installer\"\n";
    }

    std::string out = "# Descriptor of a Tarvo launcher, written by tarvo-pack inspect.\n";
    for (const std::string& table : order) out += "\n[" + table + "]\n" + tables[table].lines + tables[table].arrays;

    // The texts build writes anyway are left out, as the settings' defaults are.
    std::map<int32_t, std::u16string> messages;
    // Leaves out messages already written by settings and the defaults that build writes anyway.
    for (const auto& [key, text] : records.messages)
        if (!usedMessages.count(key) && !isDefaultMessage(key, text)) messages[key] = text;
    if (!messages.empty()) out += "\n[messages]\n" + messageLines(messages);
    // Later records win, as in the launcher; sections of one code are merged. An empty
    // section is written too: the block holds it, so the rebuilt block must.
    std::map<std::string, std::map<int32_t, std::u16string>> translations;
    // Sections with the same code are merged, and a later record for a key replaces an earlier
    // one.
    for (const LanguageSection& section : block.languages) {
        std::map<int32_t, std::u16string>& translated = translations[section.code];
        for (const MessageRecord& m : section.messages) translated[m.key] = m.text;
    }
    for (const auto& [code, translated] : translations)
        out += "\n[translations." + tableKey(latin1ToUtf8(code)) + "]\n" + messageLines(translated);

    // The file count and names are rebuilt from [[files]], so they never go into [keys].
    std::map<int32_t, std::string> raw;
    for (const auto& [key, value] : records.strings)
        if (!usedStrings.count(key) && key != IncludedFileCount && key != IncludedFileNames) raw[key] = value;
    if (!raw.empty()) {
        out += "\n# Keys without a name here (written by other tools), kept as they are.\n[keys]\n";
        for (const auto& [key, value] : raw) out += std::to_string(key) + " = " + quote(latin1ToUtf8(value)) + "\n";
    }
    // The caller chooses each file's source. Files stay in block order, which is the order reading
    // gives them.
    for (const IncludedFile& file : block.files)
        out += "\n[[files]]\nname = " + quote(latin1ToUtf8(file.name)) + "\nsource = " + quote(sourceFor(file)) + "\n";
    return out;
}

}  // namespace tarvo::pack
