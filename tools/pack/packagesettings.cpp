// Reading [package] of a descriptor: settings of the pack tool only.
#include <algorithm>

#include "guid.h"
#include "msipackage.h"
#include "packagenames.h"
#include "textcodec.h"
#include "toml.h"

namespace tarvo::pack {
namespace {

Diagnostic at(const toml::source_position& where, std::string reason) {
    return {where.line, where.column, std::move(reason)};
}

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

bool readPackageSettings(const std::string& text, const std::string& path, bool versionGiven,
                         PackageSettings& settings, std::vector<Diagnostic>& problems) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error&) {
        return false;  // the descriptor reader reports it
    }
    size_t before = problems.size();
    if (!root.at_path("service.name").node()) {
        const toml::node* service = root.get("service");
        problems.push_back(at(service ? service->source().begin : toml::source_position{1, 1},
                              "service.name is missing: the package registers the service under it"));
    }
    // SERVICEACCOUNT's default is a property value, where neither wixl nor WiX takes "$(".
    const toml::node* account = root.at_path("service.account").node();
    const toml::node* name = root.at_path("service.name").node();
    if (account && account->value<std::string>() == "virtual" && name && name->is_string() &&
        hasVariableSyntax(**name->as_string()))
        problems.push_back(at(account->source().begin,
                              "service.account \"virtual\" names NT SERVICE\\<service.name>, which holds \"$(\" or "
                              "\"!(\": a package cannot give it as SERVICEACCOUNT's default (WiX reads a variable)"));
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
        bool required = f.required || (std::string_view(f.name) == "version" && !versionGiven);
        if (!required || table.contains(f.name)) continue;
        std::string reason = "package." + std::string(f.name) + " is missing";
        if (std::string_view(f.name) == "version") reason += " (or give --version)";
        if (std::string_view(f.name) == "upgrade-code")
            reason += ": add upgrade-code = \"" + randomGuid() +
                      "\" (a fresh one) and keep it for every later version, so that they upgrade each other";
        problems.push_back(at(header, reason));
    }
    if (settings.installFolder.empty() && !table.contains("install-folder")) {
        settings.installFolder = settings.product;
        if (!checkName(settings.product).empty())
            problems.push_back(at(header, "package.install-folder is needed: the product name is no folder name"));
    }
    return problems.size() == before;
}

}  // namespace tarvo::pack
