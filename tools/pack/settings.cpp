#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <span>

#include "blockwriter.h"
#include "healthtarget.h"
#include "serviceaccount.h"
#include "textcodec.h"
#include "words.h"

namespace tarvo::pack {
namespace {

using T = SettingType;

// The launcher registers seconds as 32-bit milliseconds.
constexpr int64_t longestSeconds = std::numeric_limits<uint32_t>::max() / 1000;

// A row of the descriptor: its name, key and longest value come from the launcher's
// settings table, so a value the tool accepts always fits the launcher's read.
Setting row(ConfigKey key, T type, std::vector<Choice> choices = {}, char separator = 0, const char* help = "") {
    const SettingRow* core = findSettingRow(key);
    // The count names the version options; each entry's options are what has to fit.
    size_t size = type == T::VersionOptions ? settingSize(VersionOptions) : core->size;
    return {core->table, core->name, type, key, size ? size - 1 : 0, std::move(choices), separator, help};
}

Setting row(ConfigKey key, T type, const char* help) { return row(key, type, {}, 0, help); }

const std::vector<Setting> table = {
    row(ServiceName, T::Text, "Windows service name; a name after the command word replaces it"),
    row(MessageServiceDescription, T::Message, "shown in the Services console"),
    row(ServiceDependencies, T::List, {}, ',', "services that must run first"),
    row(RunAsAccount, T::Account, "LocalSystem, LocalService, NetworkService, virtual or DOMAIN\\name$"),
    row(WritableFolders, T::Folders, "the account may modify them; relative to the working directory"),
    row(DelayedAutoStart, T::Flag, "automatic start shortly after the other automatic services"),
    row(PreshutdownSeconds, T::Seconds, "time to stop when Windows announces its shutdown"),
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

    row(VmOptions, T::Words),
    row(VersionOptionCount, T::VersionOptions, "the first entry whose prefix starts the version applies"),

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


std::string where(const Setting& s) { return std::string(s.table) + "." + s.name; }

void problem(Problems& problems, const toml::node& node, std::string reason) {
    problems.push_back({node.source().begin, std::move(reason)});
}

bool expectType(const toml::node& node, toml::node_type type, const std::string& what, const char* expected,
                Problems& problems) {
    if (node.type() == type) return true;
    problem(problems, node, what + " must be " + expected + ", not " + typeName(node));
    return false;
}

// The flag digit of a class path entry and the letters of the search sequence.
struct EntryKind {
    const char* word;
    char letter;
};
const EntryKind classPathKinds[] = {{"path", 'A'}, {"scan", 'S'}, {"env", 'E'}};
const EntryKind searchKinds[] = {{"bundled", 'B'}, {"location", 'A'}, {"env", 'E'}};
const EntryKind searchWords[] = {{"registry", 'Y'}, {"installed", 'I'}, {"path", 'S'}};

// One text of a ";"-separated list: not empty and free of the separator.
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

void checkLength(const toml::node& node, const std::string& what, size_t length, size_t limit, Problems& problems,
                 bool& ok) {
    if (limit && length > limit) {
        problem(problems, node, what + " takes " + std::to_string(length) + " bytes as stored; the launcher reads at most " +
                                    std::to_string(limit));
        ok = false;
    }
}

bool encodeWords(const toml::node& node, const std::string& what, size_t limit, std::string& out, Problems& problems) {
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

// Entries of the class path and the search sequence: each written as letter, text and ";".
bool encodeEntries(const Setting& s, const toml::node& node, std::string& out, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::array, what, "an array", problems)) return false;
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
    return ok;
}

// K, M and G, the multiples of 1024 a size may end in; the largest first, as inspect
// writes a size in the largest unit that divides it.
struct SizeUnit {
    char letter;
    int64_t bytes;
};
const SizeUnit sizeUnits[] = {{'G', int64_t{1} << 30}, {'M', int64_t{1} << 20}, {'K', int64_t{1} << 10}};

// "10M" as bytes; false for anything else than decimal digits with an optional unit, or
// for more bytes than a signed 64-bit number (the Java side's long) holds.
bool parseSize(std::string_view text, int64_t& bytes, bool& tooLarge) {
    tooLarge = false;
    int64_t unit = 1;
    if (!text.empty()) {
        char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
        for (const SizeUnit& u : sizeUnits)
            if (last == u.letter) unit = u.bytes;
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes, 10);
    if (ec == std::errc::result_out_of_range || bytes > std::numeric_limits<int64_t>::max() / unit) {
        tooLarge = true;
        return false;
    }
    bytes *= unit;
    return ec == std::errc() && end == text.data() + text.size();
}

std::string sizeText(int64_t bytes) {
    for (const SizeUnit& u : sizeUnits)
        if (bytes > 0 && bytes % u.bytes == 0) return std::to_string(bytes / u.bytes) + u.letter;
    return std::to_string(bytes);
}

bool parseInt32(std::string_view text, int32_t& value) {
    if (text.empty() || text[0] == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Only the form the tool writes: no leading zeros, no "-0".
    return ec == std::errc() && end == text.data() + text.size() && std::to_string(value) == text;
}

std::unique_ptr<toml::node> stringNode(std::string_view bytes) {
    return std::make_unique<toml::value<std::string>>(latin1ToUtf8(bytes));
}

const std::string* findString(const Records& r, int32_t key) {
    auto it = r.strings.find(key);
    return it == r.strings.end() ? nullptr : &it->second;
}

std::unique_ptr<toml::node> decodeWords(std::string_view text) {
    auto array = std::make_unique<toml::array>();
    for (const std::string& word : splitWords(text)) array->push_back(latin1ToUtf8(word));
    return array;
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

std::unique_ptr<toml::node> decodeEntries(const Setting& s, std::string_view text) {
    auto array = std::make_unique<toml::array>();
    std::vector<std::string> parts = splitList(text, ';');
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

constexpr int64_t maxNonNegative = std::numeric_limits<int32_t>::max();
// Seconds of a check, counted in 32-bit milliseconds by the service.
constexpr int64_t maxPositive = std::numeric_limits<uint32_t>::max() / 1000;
// A failure action waits at most this long: Windows counts its delay in 32-bit milliseconds.
constexpr int64_t maxActionDelay = std::numeric_limits<uint32_t>::max() / 1000;

bool encodeNonNegative(const toml::node& node, const std::string& what, std::string& out, Problems& problems) {
    if (!expectType(node, toml::node_type::integer, what, "an integer", problems)) return false;
    int64_t value = **node.as_integer();
    if (value < 0 || value > maxNonNegative) {
        problem(problems, node, what + " must lie between 0 and " + std::to_string(maxNonNegative));
        return false;
    }
    out = std::to_string(value);
    return true;
}

// "10M", "512k", "1G", "4096" or the integer 4096: the number of bytes.
bool encodeSize(const toml::node& node, const std::string& what, size_t limit, std::string& out, Problems& problems) {
    if (node.is_integer()) {
        int64_t value = **node.as_integer();
        if (value < 0) {
            problem(problems, node, what + " must not be negative");
            return false;
        }
        out = std::to_string(value);
        return true;
    }
    if (!expectType(node, toml::node_type::string, what, "a size such as \"10M\" or an integer", problems))
        return false;
    const std::string& text = **node.as_string();
    int64_t bytes;
    bool tooLarge;
    if (!parseSize(text, bytes, tooLarge)) {
        problem(problems, node,
                what + " \"" + text + "\" " +
                    (tooLarge ? "is too large: at most " + std::to_string(std::numeric_limits<int64_t>::max()) + " bytes"
                              : std::string("is no size: use a number of bytes, or of K, M or G (1024, 1048576 or "
                                            "1073741824 bytes), such as \"10M\"")));
        return false;
    }
    out = std::to_string(bytes);
    bool ok = true;
    checkLength(node, what, out.size(), limit, problems, ok);
    return ok;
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
           std::to_string(seconds) == number && seconds <= maxActionDelay;
}

bool encodeRecovery(const Setting& s, const toml::node& node, std::string& out, Problems& problems) {
    std::string what = where(s);
    if (!expectType(node, toml::node_type::array, what, "an array of actions", problems)) return false;
    const toml::array& array = *node.as_array();
    if (array.empty()) {
        problem(problems, node, what + " names no action; leave the setting out instead");
        return false;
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
                                            std::to_string(maxActionDelay) + ") or \"none\"");
            ok = false;
            continue;
        }
        out += (i ? ";" : "") + action;
    }
    checkLength(node, what, out.size(), s.limit, problems, ok);
    return ok;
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

void encodeSetting(const Setting& s, const toml::node& node, Records& records, Problems& problems) {
    std::string what = where(s);
    std::string out;
    switch (s.type) {
        case T::Text:
            if (encodeText(node, what, s.limit, out, problems)) records.strings[s.key] = out;
            return;
        case T::HealthCheck: {
            if (!encodeText(node, what, s.limit, out, problems)) return;
            HealthTarget target;
            if (const char* reason = parseHealthTarget(out.c_str(), std::string_view(s.name) == "http", target))
                problem(problems, node, what + " \"" + out + "\" " + reason);
            else
                records.strings[s.key] = out;
            return;
        }
        case T::Positive: {
            if (!expectType(node, toml::node_type::integer, what, "an integer", problems)) return;
            int64_t value = **node.as_integer();
            if (value < 1 || value > maxPositive) {
                problem(problems, node, what + " must lie between 1 and " + std::to_string(maxPositive));
                return;
            }
            records.strings[s.key] = std::to_string(value);
            return;
        }
        case T::Flag:
            if (expectType(node, toml::node_type::boolean, what, "true or false", problems))
                records.strings[s.key] = **node.as_boolean() ? "1" : "0";
            return;
        case T::Integer: {
            if (!expectType(node, toml::node_type::integer, what, "an integer", problems)) return;
            int64_t value = **node.as_integer();
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
                problem(problems, node, what + " must lie between -2147483648 and 2147483647");
                return;
            }
            records.strings[s.key] = std::to_string(value);
            return;
        }
        case T::Version:
            if (!encodeText(node, what, s.limit, out, problems)) return;
            if (!isValidVersion(out)) {
                problem(problems, node, what + " \"" + out +
                                            "\" is no version: use numbers of at most 9 digits separated by "
                                            "\".\", \"_\", \"-\" or \"+\", such as 17 or 1.8.0_60");
                return;
            }
            records.strings[s.key] = out;
            return;
        case T::Choice: {
            if (!expectType(node, toml::node_type::string, what, "a text", problems)) return;
            const std::string& word = **node.as_string();
            std::string allowed;
            for (const Choice& c : s.choices) {
                if (word == c.word) {
                    records.strings[s.key] = c.stored;
                    return;
                }
                allowed += std::string(allowed.empty() ? "" : ", ") + "\"" + c.word + "\"";
            }
            problem(problems, node, what + " \"" + word + "\" is not one of " + allowed);
            return;
        }
        case T::List: {
            if (!expectType(node, toml::node_type::array, what, "an array of texts", problems)) return;
            bool ok = true;
            const toml::array& array = *node.as_array();
            for (size_t i = 0; i < array.size(); ++i) {
                std::string item;
                if (!encodeListItem(array[i], what + "[" + std::to_string(i) + "]", s.separator, 0, item, problems)) {
                    ok = false;
                    continue;
                }
                out += (i ? std::string(1, s.separator) : "") + item;
            }
            checkLength(node, what, out.size(), s.limit, problems, ok);
            if (ok) records.strings[s.key] = out;
            return;
        }
        case T::Words:
            if (encodeWords(node, what, s.limit, out, problems)) records.strings[s.key] = out;
            return;
        case T::ClassPath:
        case T::Search:
            if (encodeEntries(s, node, out, problems)) records.strings[s.key] = out;
            return;
        case T::Redirect:
            if (!encodeText(node, what, s.limit, out, problems)) return;
            if (out.empty()) {
                problem(problems, node, what + " must not be empty; leave the setting out instead");
                return;
            }
            records.strings[s.key - 1] = "1";
            records.strings[s.key] = out;
            return;
        case T::SplashEnabled:
            if (!expectType(node, toml::node_type::boolean, what, "true or false", problems)) return;
            records.strings[SplashEnabled] = records.strings[SplashTextEnabled] = **node.as_boolean() ? "1" : "0";
            return;
        case T::VersionOptions: {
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
                    else if (k.str() == "options" && encodeWords(value, item + ".options", s.limit, text, problems))
                        found.strings[key + 1] = text;
                    else if (k.str() != "prefix" && k.str() != "options")
                        problems.push_back({k.source().begin, item + ": unknown key \"" + std::string(k.str()) +
                                                                  "\" (prefix, options)"});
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
            records.strings[s.key] = std::to_string(array.size());
            for (auto& [key, value] : found.strings) records.strings[key] = value;
            return;
        }
        case T::Account: {
            if (!encodeText(node, what, s.limit, out, problems)) return;
            ServiceAccountKind kind = serviceAccount(out, "").kind;
            std::string word = **node.as_string();
            if (kind == ServiceAccountKind::NeedsPassword)
                problem(problems, node, what + " \"" + word +
                                            "\" is a user account, which needs a password; the launcher never stores "
                                            "one: use " + serviceAccountChoices);
            else if (kind == ServiceAccountKind::Unknown)
                problem(problems, node, what + " \"" + word + "\" is no account the launcher can register: use " +
                                            serviceAccountChoices);
            else
                records.strings[s.key] = out;
            return;
        }
        case T::Seconds: {
            if (!expectType(node, toml::node_type::integer, what, "a whole number of seconds", problems)) return;
            int64_t value = **node.as_integer();
            if (value < 1 || value > longestSeconds) {
                problem(problems, node, what + " must lie between 1 and " + std::to_string(longestSeconds) + " seconds");
                return;
            }
            records.strings[s.key] = std::to_string(value);
            return;
        }
        case T::Folders: {
            if (!expectType(node, toml::node_type::array, what, "an array of folders", problems)) return;
            bool ok = true;
            const toml::array& array = *node.as_array();
            for (size_t i = 0; i < array.size(); ++i) {
                std::string item, itemWhat = what + "[" + std::to_string(i) + "]";
                if (!encodeListItem(array[i], itemWhat, ';', 0, item, problems)) {
                    ok = false;
                    continue;
                }
                std::string shown = **array[i].as_string();
                if (std::string why = pathBelowProblem(item, "working directory"); !why.empty()) {
                    problem(problems, array[i], itemWhat + ": folder \"" + shown + "\" " + why);
                    ok = false;
                    continue;
                }
                out += (out.empty() ? "" : ";") + item;
            }
            checkLength(node, what, out.size(), s.limit, problems, ok);
            if (ok) records.strings[s.key] = out;
            return;
        }
        case T::NonNegative:
            if (encodeNonNegative(node, what, out, problems)) records.strings[s.key] = out;
            return;
        case T::Size:
            if (encodeSize(node, what, s.limit, out, problems)) records.strings[s.key] = out;
            return;
        case T::Recovery:
            if (encodeRecovery(s, node, out, problems)) records.strings[s.key] = out;
            return;
        case T::Message: {
            if (!expectType(node, toml::node_type::string, what, "a text", problems)) return;
            const std::string& text = **node.as_string();
            std::u16string units = utf8ToUtf16(text);
            if (units.find(u'\0') != std::u16string::npos) {
                problem(problems, node, what + ": a zero character would end the text early");
                return;
            }
            if (units.size() > s.limit) {
                problem(problems, node, what + " has " + std::to_string(units.size()) +
                                            " UTF-16 units; the launcher shows at most " + std::to_string(s.limit));
                return;
            }
            records.messages[s.key] = units;
            return;
        }
    }
}

bool settingOwnsKey(const Setting& s, int32_t key, const Records& r) {
    switch (s.type) {
        case T::Message: return false;
        case T::Redirect: return key == s.key || key == s.key - 1;
        case T::SplashEnabled: return key == SplashEnabled || key == SplashTextEnabled;
        case T::VersionOptions: {
            if (key == s.key) return true;
            const std::string* count = findString(r, s.key);
            int32_t n = 0;
            if (!count || !parseInt32(*count, n) || n <= 0) return false;
            return key >= VersionOptionPrefix && key < VersionOptionPrefix + 2 * n;
        }
        default: return key == s.key;
    }
}

std::unique_ptr<toml::node> decodeSetting(const Setting& s, const Records& r) {
    if (s.type == T::Message) {
        auto it = r.messages.find(s.key);
        if (it == r.messages.end()) return nullptr;
        std::string text;
        if (!utf16ToUtf8(it->second, text)) return nullptr;
        return std::make_unique<toml::value<std::string>>(text);
    }
    const std::string* value = findString(r, s.key);
    switch (s.type) {
        case T::Text:
        case T::Version:
        case T::HealthCheck:
            return value ? stringNode(*value) : nullptr;
        case T::Positive: {
            int32_t n;
            if (!value || !parseInt32(*value, n) || n < 1 || n > maxPositive) return nullptr;
            return std::make_unique<toml::value<int64_t>>(n);
        }
        case T::Flag:
            if (!value || (*value != "0" && *value != "1")) return nullptr;
            return std::make_unique<toml::value<bool>>(*value == "1");
        case T::Integer:
        case T::NonNegative: {
            int32_t n;
            if (!value || !parseInt32(*value, n)) return nullptr;
            return std::make_unique<toml::value<int64_t>>(n);
        }
        case T::Recovery: {
            if (!value) return nullptr;
            auto array = std::make_unique<toml::array>();
            for (const std::string& action : splitList(*value, ';')) array->push_back(action);
            return array;
        }
        case T::Choice:
            if (!value) return nullptr;
            for (const Choice& c : s.choices)
                if (*value == c.stored) return std::make_unique<toml::value<std::string>>(c.word);
            return nullptr;
        case T::List: {
            if (!value) return nullptr;
            auto array = std::make_unique<toml::array>();
            if (!value->empty())
                for (const std::string& part : splitList(*value, s.separator)) array->push_back(latin1ToUtf8(part));
            return array;
        }
        case T::Size: {
            int64_t bytes;
            bool tooLarge;
            // Only the form the tool writes: decimal bytes without leading zeros.
            if (!value || !parseSize(*value, bytes, tooLarge) || std::to_string(bytes) != *value) return nullptr;
            return std::make_unique<toml::value<std::string>>(sizeText(bytes));
        }
        case T::Words:
            return value ? decodeWords(*value) : nullptr;
        case T::ClassPath:
        case T::Search:
            return value ? decodeEntries(s, *value) : nullptr;
        case T::Redirect: {
            const std::string* enabled = findString(r, s.key - 1);
            if (!value || !enabled || *enabled != "1") return nullptr;
            return stringNode(*value);
        }
        case T::SplashEnabled: {
            const std::string* other = findString(r, SplashTextEnabled);
            value = findString(r, SplashEnabled);
            if (!value || !other || *value != *other || (*value != "0" && *value != "1")) return nullptr;
            return std::make_unique<toml::value<bool>>(*value == "1");
        }
        case T::VersionOptions: {
            int32_t n;
            if (!value || !parseInt32(*value, n) || n < 0) return nullptr;
            auto array = std::make_unique<toml::array>();
            for (int32_t i = 0; i < n; ++i) {
                const std::string* prefix = findString(r, VersionOptionPrefix + 2 * i);
                const std::string* options = findString(r, VersionOptionPrefix + 2 * i + 1);
                if (!prefix || !options) return nullptr;
                toml::table entry;
                entry.insert("prefix", latin1ToUtf8(*prefix));
                entry.insert("options", std::move(*decodeWords(*options)->as_array()));
                array->push_back(std::move(entry));
            }
            return array;
        }
        case T::Account:
            if (!value) return nullptr;
            if (ServiceAccountKind kind = serviceAccount(*value, "").kind;
                kind == ServiceAccountKind::NeedsPassword || kind == ServiceAccountKind::Unknown)
                return nullptr;
            return stringNode(*value);
        case T::Seconds: {
            int32_t n;
            if (!value || !parseInt32(*value, n) || n < 1 || n > longestSeconds) return nullptr;
            return std::make_unique<toml::value<int64_t>>(n);
        }
        case T::Folders: {
            if (!value) return nullptr;
            auto array = std::make_unique<toml::array>();
            if (!value->empty())
                for (const std::string& part : splitList(*value, ';')) array->push_back(latin1ToUtf8(part));
            return array;
        }
        case T::Message:
            break;
    }
    return nullptr;
}

}  // namespace tarvo::pack
