#include "packagenames.h"

#include <string_view>

namespace tarvo::pack {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool hasVariableSyntax(const std::string& text) {
    return text.find("$(") != std::string::npos || text.find("!(") != std::string::npos;
}

std::string checkName(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "is \".\" or \"..\"";
    for (unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return "holds a character Windows does not allow in names";
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank, which Windows drops";
    static const char* devices[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6",
                                    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6",
                                    "lpt7", "lpt8", "lpt9"};
    std::string stem = lower(name.substr(0, name.find('.')));
    for (const char* device : devices)
        if (stem == device) return "is a device name";
    if (hasVariableSyntax(name)) return "holds \"$(\" or \"!(\", which WiX reads as a variable";
    return "";
}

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

}  // namespace tarvo::pack
