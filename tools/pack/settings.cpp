#include "settings.h"

#include <algorithm>
#include <charconv>

#include "codec.h"
#include "textcodec.h"

namespace tarvo::pack {
namespace {

using T = SettingType;

// A row of the descriptor: its name, key and longest value come from the launcher's
// settings table, so a value the tool accepts always fits the launcher's read.
Setting row(ConfigKey key, T type, std::vector<Choice> choices = {}, char separator = 0, const char* help = "") {
    const SettingRow* core = findSettingRow(key);
    // The count names the version options; each entry's options are what has to fit.
    size_t size = type == T::VersionOptions ? settingSize(VersionOptions) : core->size;
    return {core->table, core->name, type, key, size ? size - 1 : 0, std::move(choices), separator, help};
}

Setting row(ConfigKey key, T type, const char* help) { return row(key, type, {}, 0, help); }

Setting seconds(Setting setting) {
    setting.seconds = true;
    return setting;
}

const std::vector<Setting> table = {
    row(ServiceName, T::Text, "Windows service name; a name after the command word replaces it"),
    row(ServiceDisplayName, T::Text, "shown in the Services console; the service name when not set"),
    row(MessageServiceDescription, T::Message, "shown in the Services console"),
    row(ServiceDependencies, T::List, {}, ',', "services that must run first"),
    row(RunAsAccount, T::Account, "LocalSystem, LocalService, NetworkService, virtual or DOMAIN\\name$"),
    row(WritableFolders, T::Folders, "the account may modify them; relative to the working directory"),
    row(DelayedAutoStart, T::Flag, "automatic start shortly after the other automatic services"),
    seconds(row(PreshutdownSeconds, T::Positive, "time to stop when Windows announces its shutdown")),
    row(ServiceRestart, T::Choice, {{"never", "0"}, {"on-failure", "1"}, {"always", "2"}}, 0,
        "after an end without a stop request; on-failure: only a non-zero exit code"),
    row(RestartDelay, T::NonNegative, "seconds before the first restart, doubled for each further one"),
    row(RestartDelayMax, T::NonNegative, "seconds the delay grows to at most"),
    row(RestartReset, T::NonNegative, "seconds a child must run for the delay to start over"),
    row(RestartLimit, T::NonNegative, "more restarts within restart-window: the service ends, Windows' recovery applies"),
    row(RestartWindow, T::NonNegative, "seconds"),
    row(RecoveryActions, T::Recovery, "Windows' failure actions, set by /install: \"restart N\" (seconds) or \"none\""),
    row(RecoveryReset, T::NonNegative, "seconds without a failure after which Windows starts the actions over"),
    row(StopTimeout, T::NonNegative, "seconds a stop may take before the application is ended"),
    row(ConsoleLog, T::Text, "the application's console output, relative to the working directory"),
    row(ConsoleLogMaxSize, T::Size, "rotated at this size (K, M, G); 0: never"),
    row(ConsoleLogKeep, T::NonNegative, "rotated files kept: NAME.1 (the newest) to NAME.N"),
    row(HealthTcp, T::HealthCheck, "healthy when a connection to this loopback address or named host is accepted"),
    row(HealthHttp, T::HealthCheck, "healthy when this URL answers with a 2xx status (plain HTTP)"),
    row(HealthInterval, T::Positive, "seconds from one check to the next (10)"),
    row(HealthTimeout, T::Positive, "seconds a check may take (5)"),
    row(HealthFailures, T::Positive, "failed checks in a row that make the application unhealthy (3)"),
    row(HealthGrace, T::NonNegative, "seconds after a start before checks count (60)"),
    row(ServiceReady, T::Choice, {{"started", "0"}, {"health", "1"}, {"signal", "2"}}, 0,
        "running once the child started, its first health check passed, or it called TarvoService.ready()"),
    seconds(row(StartTimeout, T::Positive, "seconds to be ready before the start fails (120)")),

    row(LauncherType, T::Choice, {{"console", "0"}, {"gui", "1"}, {"service", "4"}, {"gui-console", "5"}}, 0,
        "service: /install sets automatic start; gui: errors in a message box, javaw.exe"),
    row(Flavor, T::Choice, {{"wrapper", "t"}, {"installer", "z"}}, 0,
        "wrapper: Java starts in com.tarvo.runtime.WinLauncher (tarvo-runtime.jar)"),
    row(WorkingDirectory, T::Text, "relative to the launcher's directory"),
    row(ApplicationDirectory, T::Text, "relative to the launcher's directory"),

    row(MainClass, T::Text),
    row(Arguments, T::Words, "passed to main before the command line's"),
    row(AllowJvmArguments, T::Flag, "command-line words -J<option> become JVM options"),
    row(ClassPath, T::ClassPath),
    row(NativeLibraryPath, T::List, {}, ';', "put in front of PATH"),

    row(MinVersion, T::Version),
    row(MaxVersion, T::Version, "only as many components as given are compared"),
    row(JvmSearchSequence, T::Search, "tried in this order"),
    row(AllowPrerelease, T::Flag),
    row(RequireJdk, T::Flag),
    row(OwnJresOnly, T::Flag, "registry search: only runtimes the product's installers placed"),
    row(ApplicationId, T::Text, "registry value listing earlier installations"),
    row(PreferredVmType, T::Text, "bin subdirectory tried first for jvm.dll"),
    row(StartupCache, T::Choice, {{"off", "0"}, {"auto", "1"}}, 0,
        "auto: the launcher keeps HotSpot's AOT cache or class-data archive for this Java home and class path"),

    row(VmOptions, T::Words),
    row(VersionOptionCount, T::VersionOptions, "the first entry whose prefix starts the version applies"),

    row(Environment, T::Environment, "set before the JVM starts; ${NAME} and %TARVO_EXEDIR% expand, in name order"),

    row(RedirectFile1, T::Redirect, "System.err goes here"),
    row(RedirectFile2, T::Redirect, "System.out goes here"),
    row(RedirectFlag, T::Flag, "false: the files are truncated at start"),
    row(RedirectMaxSize, T::Size, "a file that would grow past it becomes NAME.1; \"0\": no rotation"),
    row(RedirectKeep, T::NonNegative, "rotated files kept (NAME.1 the newest); default 5"),

    row(SingleInstance, T::Flag),
    row(GlobalInstanceLock, T::Flag, "one instance per machine instead of per session"),
    row(ActivateRunningInstance, T::Flag, "bring the running instance's windows to the front"),

    row(SplashEnabled, T::SplashEnabled),
    row(SplashOption, T::Flag),
    row(SplashLine1Text, T::Text),
    row(SplashLine1X, T::Integer),
    row(SplashLine1Y, T::Integer),
    row(SplashLine1FontSize, T::Integer),
    row(SplashLine1Colour, T::Text),
    row(SplashLine1Width, T::Integer),
    row(SplashLine2Text, T::Text),
    row(SplashLine2X, T::Integer),
    row(SplashLine2Y, T::Integer),
    row(SplashLine2FontSize, T::Integer),
    row(SplashLine2Colour, T::Text),
    row(SplashLine2Width, T::Integer),

    row(MessageErrorTitle, T::Message),
    row(MessageJvmNotStarted, T::Message),
    row(MessageClassPathMissing, T::Message, "{0}: the entry"),
    row(MessageClassPathVariable, T::Message, "{0}: the variable"),
    row(MessageInternalError, T::Message, "{0}: the error code"),
    row(MessageMainClassMissing, T::Message),
    row(MessageMainMethodMissing, T::Message),
    row(MessageNoTempDir, T::Message),
    row(MessageNoJvm, T::Message, "{0}: 64"),
    row(MessageJvmVariableBroken, T::Message, "{0}: the variable"),
    row(MessageJvmLocationBroken, T::Message, "{0}: the location"),
};


const Codec& codecOf(SettingType type) {
    switch (type) {
        case T::Text: return textCodec;
        case T::Flag: return flagCodec;
        case T::Integer: return integerCodec;
        case T::Version: return versionCodec;
        case T::Choice: return choiceCodec;
        case T::List: return listCodec;
        case T::Words: return wordsCodec;
        case T::ClassPath:
        case T::Search: return entriesCodec;
        case T::Redirect: return redirectCodec;
        case T::SplashEnabled: return splashEnabledCodec;
        case T::VersionOptions: return versionOptionsCodec;
        case T::Account: return accountCodec;
        case T::Folders: return foldersCodec;
        case T::Message: return messageCodec;
        case T::NonNegative: return countCodec;
        case T::Size: return sizeCodec;
        case T::Recovery: return recoveryCodec;
        case T::HealthCheck: return healthCheckCodec;
        case T::Positive: return positiveCodec;
        case T::Environment: return environmentCodec;
    }
    return textCodec;
}

}  // namespace

const std::vector<Setting>& settingsTable() { return table; }

const Setting* findSetting(std::string_view tableName, std::string_view name) {
    for (const Setting& s : table)
        if (tableName == s.table && name == s.name) return &s;
    return nullptr;
}

const Setting* findMessage(std::string_view name) { return findSetting("messages", name); }

const Setting* findMessageByKey(int32_t key) {
    for (const Setting& s : table)
        if (s.type == T::Message && s.key == key && std::string_view(s.table) == "messages") return &s;
    return nullptr;
}

void encodeSetting(const Setting& s, const toml::node& node, Records& records, Problems& problems) {
    codecOf(s.type).encode(s, node, records, problems);
}

std::unique_ptr<toml::node> decodeSetting(const Setting& s, const Records& records) {
    return codecOf(s.type).decode(s, records);
}

bool settingOwnsKey(const Setting& s, int32_t key, const Records& records) {
    const Codec& codec = codecOf(s.type);
    return codec.ownsKey ? codec.ownsKey(s, key, records) : key == s.key;
}

std::string where(const Setting& s) { return *s.table ? std::string(s.table) + "." + s.name : s.name; }

void problem(Problems& problems, const toml::node& node, std::string reason) {
    problems.push_back({node.source().begin, std::move(reason)});
}

bool expectType(const toml::node& node, toml::node_type type, const std::string& what, const char* expected,
                Problems& problems) {
    if (node.type() == type) return true;
    problem(problems, node, what + " must be " + expected + ", not " + typeName(node));
    return false;
}

void checkLength(const toml::node& node, const std::string& what, size_t length, size_t limit, Problems& problems,
                 bool& ok) {
    if (limit && length > limit) {
        problem(problems, node, what + " takes " + std::to_string(length) + " bytes as stored; the launcher reads at most " +
                                    std::to_string(limit));
        ok = false;
    }
}

bool encodeListItem(const toml::node& node, const std::string& what, char separator, size_t limit,
                    std::string& out, Problems& problems) {
    if (!encodeText(node, what, limit, out, problems)) return false;
    if (out.empty()) {
        problem(problems, node, what + " must not be empty");
        return false;
    }
    if (out.find(separator) != std::string::npos) {
        problem(problems, node, what + " must not contain \"" + std::string(1, separator) +
                                    "\": the launcher separates entries with it");
        return false;
    }
    return true;
}

std::vector<std::string> splitList(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t s = 0;
    while (s <= text.size()) {
        size_t e = text.find(separator, s);
        if (e == std::string_view::npos) e = text.size();
        parts.emplace_back(text.substr(s, e - s));
        s = e + 1;
    }
    return parts;
}

bool parseInt32(std::string_view text, int32_t& value) {
    if (text.empty() || text[0] == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc() && end == text.data() + text.size() && std::to_string(value) == text;
}

const std::string* findString(const Records& r, int32_t key) {
    auto it = r.strings.find(key);
    return it == r.strings.end() ? nullptr : &it->second;
}

std::unique_ptr<toml::node> stringNode(std::string_view bytes) {
    return std::make_unique<toml::value<std::string>>(latin1ToUtf8(bytes));
}

std::string typeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a text";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number with a fraction";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        default: return "a date or time";
    }
}

bool encodeText(const toml::node& node, const std::string& what, size_t limit, std::string& out, Problems& problems) {
    if (!expectType(node, toml::node_type::string, what, "a text", problems)) return false;
    std::string reason;
    if (!utf8ToLatin1(**node.as_string(), out, reason)) {
        problem(problems, node, what + ": " + reason);
        return false;
    }
    bool ok = true;
    checkLength(node, what, out.size(), limit, problems, ok);
    return ok;
}

std::string pathBelowProblem(std::string& path, const std::string& directory) {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.empty()) return "is empty";
    if (path[0] == '\\' || path.find(':') != std::string::npos) return "is absolute; it must lie inside the " + directory;
    std::vector<std::string> parts = splitList(path, '\\');
    for (const std::string& part : parts) {
        if (part == "..") return "climbs out of the " + directory + " with \"..\"";
        if (part.empty() || part == ".") return "has an empty or \".\" path step";
        for (unsigned char c : part)
            if (c < 32 || std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
                return "contains a character Windows does not allow in file names";
    }
    return "";
}

bool isValidVersion(std::string_view text) {
    if (text.empty()) return false;
    bool digitNeeded = true;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digitNeeded = false;
            if (++digits > 9) return false;  // the launcher's components are 32-bit
        } else if ((c == '.' || c == '_' || c == '-' || c == '+') && !digitNeeded) {
            digitNeeded = true;
            digits = 0;
        } else {
            return false;
        }
    }
    return !digitNeeded;
}

std::vector<long long> versionComponents(std::string_view text) {
    std::vector<long long> parts;
    long long value = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (value >= 0) {
            parts.push_back(value);
            value = -1;
        }
    }
    if (value >= 0) parts.push_back(value);
    return parts;
}

}  // namespace tarvo::pack
