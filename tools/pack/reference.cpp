#include "reference.h"

#include <vector>

#include "settings.h"

namespace tarvo::pack {
namespace {

using T = SettingType;

std::string choicesOf(const Setting& s) {
    std::string words;
    for (size_t i = 0; i < s.choices.size(); ++i)
        words += std::string(i ? (i + 1 == s.choices.size() ? " or " : ", ") : "") + "`\"" + s.choices[i].word + "\"`";
    return words;
}

std::string typeOf(const Setting& s) {
    std::string type;
    switch (s.type) {
        case T::Text: type = "text"; break;
        case T::Flag:
        case T::SplashEnabled: type = "`true` or `false`"; break;
        case T::Integer: type = "integer"; break;
        case T::Version: type = "Java version: numbers separated by `.`, `_`, `-` or `+`"; break;
        case T::Choice: type = "one of " + choicesOf(s); break;
        case T::List: type = "array of texts"; break;
        case T::Words: type = "array of words"; break;
        case T::ClassPath: type = "array of `{ path | scan | env = \"...\", required = false }`"; break;
        case T::Search:
            type = "array of `{ bundled | location | env = \"...\" }`, `\"registry\"`, `\"installed\"`, `\"path\"`";
            break;
        case T::Redirect: type = "file name"; break;
        case T::VersionOptions: type = "array of `{ prefix = \"...\", options = [...] }`"; break;
        case T::Account:
            type = "`\"LocalSystem\"`, `\"LocalService\"`, `\"NetworkService\"`, `\"virtual\"`, `\"DOMAIN\\name$\"` or a "
                   "user `\"DOMAIN\\name\"`, `\".\\name\"`, `\"name@domain\"`";
            break;
        case T::Folders: type = "array of folders below the working directory"; break;
        case T::Message: type = "text, any Unicode character"; break;
        case T::NonNegative: type = "integer from 0 to 2147483647"; break;
        case T::Size: type = "size: bytes, or digits with `K`, `M` or `G`"; break;
        case T::Recovery: type = "array of `\"restart N\"` (seconds) and `\"none\"`"; break;
        case T::HealthCheck:
            type = std::string(s.name) == "http" ? "`\"http://host[:port][/path]\"`" : "`\"host:port\"`";
            break;
        case T::Positive: type = std::string("integer from 1 to 4294967") + (s.seconds ? " (seconds)" : ""); break;
        case T::Environment: type = "table of `NAME = \"value\"`"; break;
    }
    if (s.limit && (s.type == T::Text || s.type == T::Message || s.type == T::Redirect))
        type += ", at most " + std::to_string(s.limit) + " characters";
    return type;
}

// Markdown table cells: a "|" would end the cell.
std::string cell(std::string text) {
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) text.replace(at, 1, "\\|");
    return text;
}

std::string code(const std::string& text) { return text.empty() ? "" : "`" + text + "`"; }

std::string exampleOf(const Setting& s) {
    if (!*s.example) return "";
    // A table of its own ([environment]) holds lines of its own as the example.
    return code(*s.table ? std::string(s.name) + " = " + s.example : std::string(s.example));
}

}  // namespace

std::string descriptorReference() {
    std::string page =
        "# Descriptor reference\n"
        "\n"
        "<!-- Written by `make reference` from the settings table (common/configkeys.h,\n"
        "     tools/pack/settings.cpp); edit the table, not this page. -->\n"
        "\n"
        "Every setting of a `tarvo-pack` descriptor, table by table: its type, the value that\n"
        "applies when it is not given, whether `build` needs it, what it does and an example.\n"
        "[Writing a descriptor](descriptor.md) explains the tables, paths and entries; the key\n"
        "numbers the block stores are in the block format (`tools/pack/README.md`). Texts of the\n"
        "launcher's block are Latin-1; a longer value than the limit is refused, never cut.\n";
    std::vector<std::string> order;
    for (const Setting& s : settingsTable()) {
        std::string table = *s.table ? s.table : s.name;
        bool seen = false;
        for (const std::string& known : order) seen = seen || known == table;
        if (!seen) order.push_back(table);
    }
    for (const std::string& table : order) {
        page += "\n## [" + table + "]\n\n";
        if (table == "messages")
            page += "The same names are valid in every `[translations.CODE]` (`de`, `de_CH`, ...); any other\n"
                    "message goes by its number (`1003 = \"...\"`).\n\n";
        page += "| setting | type | default | required | what it does | example |\n"
                "|---|---|---|---|---|---|\n";
        for (const Setting& s : settingsTable()) {
            if ((*s.table ? s.table : s.name) != table) continue;
            page += "| `" + where(s) + "` | " + cell(typeOf(s)) + " | " + cell(*s.fallback ? code(s.fallback) : "none") +
                    " | " + (s.required ? "yes" : "no") + " | " + cell(*s.about ? s.about : s.help) + " | " +
                    cell(exampleOf(s)) + " |\n";
        }
    }
    return page;
}

}  // namespace tarvo::pack
