/*
 * Holds the one descriptor table of every setting and sends each setting to the codec of its type.
 * Each entry is built by row(), which takes the table name, the name and the stored-size limit
 * from the launcher's row for the key. doc() and sometimes seconds() then wrap it to add reference
 * text and flags. Lookups scan the table in order, and encodeSetting, decodeSetting and
 * settingOwnsKey all pick their codec through codecOf. The other functions are helpers the codecs
 * share: problem reports, length checks against the launcher's limits, Latin-1 text and list
 * items, list splitting, strict integers, relative paths and Java version texts.
 */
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
    // Every key used in the table below needs a row here, because core is dereferenced without a
    // check; the row's table and name become the descriptor spelling that where() prints.
    const SettingRow* core = findSettingRow(key);
    // The count names the version options; each entry's options are what has to fit.
    size_t size = type == T::VersionOptions ? settingSize(VersionOptions) : core->size;
    // The limit is one less than the row's size, so a size of 256 gives 255. A size of 0 gives 0,
    // which checkLength reads as no limit at all.
    return {core->table, core->name, type, key, size ? size - 1 : 0, std::move(choices), separator, help};
}

// Overload for rows that have only a help line, with no choices and no separator.
Setting row(ConfigKey key, T type, const char* help) { return row(key, type, {}, 0, help); }

// The reference's default and example of a row, as a descriptor writes them, and what the
// setting does where its help line does not say it.
Setting doc(Setting setting, const char* fallback, const char* example, const char* about = "",
            bool required = false) {
    // doc() takes the setting by value and returns the changed copy, so it can wrap a row() call
    // in place. Its arguments come in the order fallback, example, about, required.
    setting.fallback = fallback;
    setting.example = example;
    setting.about = about;
    setting.required = required;
    return setting;
}

// Returns the changed copy like doc(), so it nests as doc(seconds(row(...))). The table uses it
// only on PreshutdownSeconds and StartTimeout.
Setting seconds(Setting setting) {
    setting.seconds = true;
    return setting;
}

// The order here is the order settingsTable() hands out and the order findSetting searches, so the
// first entry with a given table and name wins. Choice rows map each word to the text stored for
// it: ServiceSidType "restricted" is stored as "3". List rows differ in separator, ',' for
// ServiceDependencies and ';' for the others. Of all entries, only MainClass passes required =
// true.
const std::vector<Setting> table = {
    doc(row(ServiceName, T::Text, "Windows service name; a name after the command word replaces it"),
        "", "\"Quendro\""),
    doc(row(ServiceDisplayName, T::Text, "shown in the Services console; the service name when not set"),
        "", "\"Quendro Application Server\""),
    doc(row(MessageServiceDescription, T::Message, "shown in the Services console"),
        "", "\"Quendro application server\""),
    doc(row(ServiceDependencies, T::List, {}, ',', "services that must run first"),
        "[]", "[\"Tcpip\", \"EventLog\"]"),
    doc(row(RunAsAccount, T::Account,
            "LocalSystem, LocalService, NetworkService, virtual, DOMAIN\\name$, or a user DOMAIN\\name, .\\name, name@domain"),
        "\"LocalSystem\"", "\"virtual\"",
        "the account the service runs under; a user account's password is asked for at /install and never stored"),
    doc(row(ServiceControllers, T::List, {}, ';', "accounts or groups (names or SIDs) that may query, start and stop it"),
        "[]", "['CORP\\Quendro Operators']",
        "accounts or groups (names or SIDs) that may query, start, stop and restart the service, and nothing more; "
        "/install refuses a name that does not resolve"),
    doc(row(ServicePrivileges, T::List, {}, ';', "the only privileges its token keeps, such as SeChangeNotifyPrivilege"),
        "[]", "[\"SeChangeNotifyPrivilege\"]",
        "the only privileges the service's token keeps (Windows removes every other); SeChangeNotifyPrivilege is all "
        "a plain Java service needs; not set: every privilege of the account"),
    doc(row(ServiceSidType, T::Choice, {{"unrestricted", "1"}, {"restricted", "3"}}, 0,
            "the service's own SID NT SERVICE\\<name> in its token, to grant folders to"),
        "", "\"unrestricted\"",
        "\"unrestricted\" puts the service's own SID NT SERVICE\\<name> in its token, to grant folders to; "
        "\"restricted\" also makes the token a restricted one; not set: Windows' default"),
    doc(row(WritableFolders, T::Folders, "the account may modify them; relative to the working directory"),
        "[]", "['logs', 'data']"),
    doc(row(DelayedAutoStart, T::Flag, "automatic start shortly after the other automatic services"),
        "false", "true"),
    doc(seconds(row(PreshutdownSeconds, T::Positive, "time to stop when Windows announces its shutdown")), "", "120"),
    doc(row(ServiceRestart, T::Choice, {{"never", "0"}, {"on-failure", "1"}, {"always", "2"}}, 0,
        "after an end without a stop request; on-failure: only a non-zero exit code"), "\"never\"", "\"on-failure\""),
    doc(row(RestartDelay, T::NonNegative, "seconds before the first restart, doubled for each further one"),
        "1", "5"),
    doc(row(RestartDelayMax, T::NonNegative, "seconds the delay grows to at most"), "60", "300"),
    doc(row(RestartReset, T::NonNegative, "seconds a child must run for the delay to start over"), "60", "600"),
    doc(row(RestartLimit, T::NonNegative, "more restarts within restart-window: the service ends, Windows' recovery applies"),
        "5", "10"),
    doc(row(RestartWindow, T::NonNegative, "seconds"),
        "300", "3600", "seconds in which more than restart-limit restarts make the service give up"),
    doc(row(RecoveryActions, T::Recovery, "Windows' failure actions, set by /install: \"restart N\" (seconds) or \"none\""),
        "[]", "[\"restart 60\", \"restart 300\", \"none\"]"),
    doc(row(RecoveryReset, T::NonNegative, "seconds without a failure after which Windows starts the actions over"),
        "86400", "3600"),
    doc(row(StopTimeout, T::NonNegative, "seconds a stop may take before the application is ended"), "", "30"),
    doc(row(ConsoleLog, T::Text, "the application's console output, relative to the working directory"),
        "", "'logs\\console.log'"),
    doc(row(ConsoleLogMaxSize, T::Size, "rotated at this size (K, M, G); 0: never"), "\"10M\"", "\"50M\""),
    doc(row(ConsoleLogKeep, T::NonNegative, "rotated files kept: NAME.1 (the newest) to NAME.N"), "5", "10"),
    doc(row(HealthTcp, T::HealthCheck, "healthy when a connection to this loopback address or named host is accepted"),
        "", "\"127.0.0.1:8080\""),
    doc(row(HealthHttp, T::HealthCheck, "healthy when this URL answers with a 2xx status (plain HTTP)"),
        "", "\"http://127.0.0.1:8080/health\""),
    doc(row(HealthInterval, T::Positive, "seconds from one check to the next (10)"), "10", "30"),
    doc(row(HealthTimeout, T::Positive, "seconds a check may take (5)"), "5", "10"),
    doc(row(HealthFailures, T::Positive, "failed checks in a row that make the application unhealthy (3)"), "3", "5"),
    doc(row(HealthGrace, T::NonNegative, "seconds after a start before checks count (60)"), "60", "120"),
    doc(row(ServiceReady, T::Choice, {{"started", "0"}, {"health", "1"}, {"signal", "2"}}, 0,
        "running once the child started, its first health check passed, or it called TarvoService.ready()"),
        "\"started\"", "\"health\""),
    doc(seconds(row(StartTimeout, T::Positive, "seconds to be ready before the start fails (120)")), "120", "300"),

    doc(row(LauncherType, T::Choice, {{"console", "0"}, {"gui", "1"}, {"service", "4"}, {"gui-console", "5"}}, 0,
        "service: /install sets automatic start; gui: errors in a message box, javaw.exe"),
        "\"console\"", "\"service\""),
    doc(row(Flavor, T::Choice, {{"wrapper", "t"}, {"installer", "z"}}, 0,
        "wrapper: Java starts in com.tarvo.runtime.WinLauncher (tarvo-runtime.jar)"), "\"wrapper\"", "\"wrapper\""),
    doc(row(WorkingDirectory, T::Text, "relative to the launcher's directory"),
        "", "\"..\"",
        "the folder the application runs in, relative to the launcher's folder; "
        "without it a service runs in the Windows folder"),
    doc(row(ApplicationDirectory, T::Text, "relative to the launcher's directory"),
        "", "\"..\"",
        "the folder of the preferred-JRE files (.zandorium), relative to the launcher's folder; "
        "the launcher's folder without it"),

    doc(row(MainClass, T::Text),
        "", "\"com.quendro.server.ServerMain\"", "the class whose main method starts the application", true),
    doc(row(Arguments, T::Words, "passed to main before the command line's"),
        "[]", "[\"--config\", '..\\conf\\server.yaml']"),
    doc(row(AllowJvmArguments, T::Flag, "command-line words -J<option> become JVM options"), "false", "true"),
    doc(row(ClassPath, T::ClassPath),
        "[]", "[{ path = 'tarvo-runtime.jar' }, { scan = 'lib' }, { scan = 'plugins', required = false }]",
        "entries path (a file or folder), scan (every .jar and .zip of a folder) or env (a variable holding "
        "a path list), in this order; each required unless required = false"),
    doc(row(NativeLibraryPath, T::List, {}, ';', "put in front of PATH"), "[]", "['native']"),

    doc(row(MinVersion, T::Version), "", "\"17\"", "the oldest Java version accepted"),
    doc(row(MaxVersion, T::Version, "only as many components as given are compared"), "", "\"21\""),
    doc(row(JvmSearchSequence, T::Search, "tried in this order"),
        "[\"registry\", \"installed\"]", "[{ bundled = 'jre' }, { env = \"JAVA_HOME\" }, \"registry\", \"installed\"]"),
    doc(row(AllowPrerelease, T::Flag), "false", "true", "early-access builds of Java count as well"),
    doc(row(RequireJdk, T::Flag), "false", "true", "only a JDK counts, not a JRE"),
    doc(row(OwnJresOnly, T::Flag, "registry search: only runtimes the product's installers placed"), "false", "true"),
    doc(row(ApplicationId, T::Text, "registry value listing earlier installations"), "", "\"quendro\""),
    doc(row(PreferredVmType, T::Text, "bin subdirectory tried first for jvm.dll"), "", "\"client\""),

    doc(row(VmOptions, T::Words),
        "[]", "[\"-Xms256m\", \"-Xmx2g\", \"-Dquendro.home=%TARVO_EXEDIR%..\"]",
        "options for the JVM; ${NAME} and %TARVO_EXEDIR% expand"),
    doc(row(VersionOptionCount, T::VersionOptions, "the first entry whose prefix starts the version applies"),
        "[]", "[{ prefix = \"1.8\", options = [\"-XX:+UseG1GC\"] }]"),

    doc(row(Environment, T::Environment, "set before the JVM starts; ${NAME} and %TARVO_EXEDIR% expand, in name order"),
        "", "QUENDRO_HOME = '%TARVO_EXEDIR%..'"),

    doc(row(RedirectFile1, T::Redirect, "System.err goes here"), "", "'logs\\error.log'"),
    doc(row(RedirectFile2, T::Redirect, "System.out goes here"), "", "'logs\\output.log'"),
    doc(row(RedirectFlag, T::Flag, "false: the files are truncated at start"), "false", "true"),
    doc(row(RedirectMaxSize, T::Size, "a file that would grow past it becomes NAME.1; \"0\": no rotation"),
        "\"0\"", "\"10M\""),
    doc(row(RedirectKeep, T::NonNegative, "rotated files kept (NAME.1 the newest); default 5"), "5", "10"),

    doc(row(SingleInstance, T::Flag), "false", "true", "a second start of the launcher ends at once"),
    doc(row(GlobalInstanceLock, T::Flag, "one instance per machine instead of per session"), "false", "true"),
    doc(row(ActivateRunningInstance, T::Flag, "bring the running instance's windows to the front"), "false", "true"),

    doc(row(SplashEnabled, T::SplashEnabled),
        "false", "true",
        "draws the [splash.first] and [splash.second] texts on the splash screen of a -splash: option"),
    doc(row(SplashOption, T::Flag), "false", "true", "the launcher closes the splash screen when main returns"),
    doc(row(SplashLine1Text, T::Text),
        "\"\"", "\"Quendro 1.2 starting\"", "first line of text on the splash screen (empty: none)"),
    doc(row(SplashLine1X, T::Integer), "0", "20", "left edge of the text, pixels from the image's left"),
    doc(row(SplashLine1Y, T::Integer), "0", "180", "baseline of the text, pixels from the image's top"),
    doc(row(SplashLine1FontSize, T::Integer), "0", "14", "font size in points (0: 12)"),
    doc(row(SplashLine1Colour, T::Text), "\"\"", "\"#202040\"", "r,g,b (0-255) or #rrggbb; empty is black"),
    doc(row(SplashLine1Width, T::Integer),
        "0", "300", "widest extent in pixels; a longer text ends in ... (0: no limit)"),
    doc(row(SplashLine2Text, T::Text),
        "\"\"", "\"Loading plugins\"", "second line of text on the splash screen (empty: none)"),
    doc(row(SplashLine2X, T::Integer), "0", "20", "left edge of the text, pixels from the image's left"),
    doc(row(SplashLine2Y, T::Integer), "0", "200", "baseline of the text, pixels from the image's top"),
    doc(row(SplashLine2FontSize, T::Integer), "0", "10", "font size in points (0: 12)"),
    doc(row(SplashLine2Colour, T::Text), "\"\"", "\"100,100,100\"", "r,g,b (0-255) or #rrggbb; empty is black"),
    doc(row(SplashLine2Width, T::Integer),
        "0", "300", "widest extent in pixels; a longer text ends in ... (0: no limit)"),

    doc(row(MessageErrorTitle, T::Message), "", "\"Quendro\"", "title of the message boxes of a gui launcher"),
    doc(row(MessageJvmNotStarted, T::Message),
        "", "\"Java could not be started.\"", "the JVM was found but could not be created"),
    doc(row(MessageClassPathMissing, T::Message, "{0}: the entry"),
        "", "\"Quendro is incomplete: {0} is missing.\"", "a required class path entry is missing; {0}: the entry"),
    doc(row(MessageClassPathVariable, T::Message, "{0}: the variable"),
        "", "\"The variable {0} is not set.\"",
        "the variable of an env class path entry is not set; {0}: the variable"),
    doc(row(MessageInternalError, T::Message, "{0}: the error code"),
        "", "\"Quendro could not start (error code: {0}).\"",
        "a failure inside the launcher; {0}: the error code (see \"Diagnosing a start\")"),
    doc(row(MessageMainClassMissing, T::Message),
        "", "\"The main class was not found.\"", "the main class is not on the class path"),
    doc(row(MessageMainMethodMissing, T::Message),
        "", "\"The main class has no main method.\"", "the main class has no public static main(String[])"),
    doc(row(MessageNoTempDir, T::Message),
        "", "\"No temporary folder can be written.\"", "no temporary folder for the included files could be made"),
    doc(row(MessageNoJvm, T::Message, "{0}: 64"),
        "", "\"Quendro needs Java 17 to 21.\\nPlease define TARVO_JAVA_HOME\\nto point to an installed {0}-bit JDK or JRE.\"",
        "no Java home in the accepted range was found; {0}: 64"),
    doc(row(MessageJvmVariableBroken, T::Message, "{0}: the variable"),
        "", "\"The variable {0} names no Java home.\"",
        "a variable of the search names no Java home; {0}: the variable"),
    doc(row(MessageJvmLocationBroken, T::Message, "{0}: the location"),
        "", "\"{0} holds no Java home.\"", "a location of the search holds no Java home; {0}: the location"),
};


// Has a case for every SettingType. ClassPath and Search share entriesCodec, and NonNegative uses
// countCodec.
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
    // Reached only for a value outside the enum's named values, which then falls back to the text
    // codec.
    return textCodec;
}

}  // namespace

// The table is a namespace-scope object, so the returned reference stays valid for the whole run.
const std::vector<Setting>& settingsTable() { return table; }

// Both parts must match, so ("service", "name") and ("", "name") are different settings. Returns
// nullptr when no entry matches, and the first match when several do.
const Setting* findSetting(std::string_view tableName, std::string_view name) {
    for (const Setting& s : table)
        if (tableName == s.table && name == s.name) return &s;
    return nullptr;
}

// Looks only in the "messages" table; the same names in [translations.CODE] are resolved through
// this same lookup.
const Setting* findMessage(std::string_view name) { return findSetting("messages", name); }

// All three tests must hold: Message type, an equal key and the table "messages". A Message-type
// setting of another table is passed over even when its key matches.
const Setting* findMessageByKey(int32_t key) {
    for (const Setting& s : table)
        if (s.type == T::Message && s.key == key && std::string_view(s.table) == "messages") return &s;
    return nullptr;
}

// The codec is chosen by type alone. The whole setting is passed on, so the codec sees its key,
// limit, choices and separator.
void encodeSetting(const Setting& s, const toml::node& node, Records& records, Problems& problems) {
    codecOf(s.type).encode(s, node, records, problems);
}

std::unique_ptr<toml::node> decodeSetting(const Setting& s, const Records& records) {
    return codecOf(s.type).decode(s, records);
}

// A codec without ownsKey claims exactly the setting's own key. A codec that supplies ownsKey
// decides instead, and may look at the records to do so.
bool settingOwnsKey(const Setting& s, int32_t key, const Records& records) {
    const Codec& codec = codecOf(s.type);
    return codec.ownsKey ? codec.ownsKey(s, key, records) : key == s.key;
}

// Tests only the first character of table to tell an empty table. ("service", "name") gives
// "service.name", and ("", "environment") gives "environment".
std::string where(const Setting& s) { return *s.table ? std::string(s.table) + "." + s.name : s.name; }

// The problem carries the position where the node begins in the descriptor source.
void problem(Problems& problems, const toml::node& node, std::string reason) {
    problems.push_back({node.source().begin, std::move(reason)});
}

// For a text given where a table is expected, the message reads "<what> must be <expected>, not a
// text", with the last part taken from typeName.
bool expectType(const toml::node& node, toml::node_type type, const std::string& what, const char* expected,
                Problems& problems) {
    if (node.type() == type) return true;
    problem(problems, node, what + " must be " + expected + ", not " + typeName(node));
    return false;
}

// A limit of 0 means no limit. ok is only ever cleared, never set, so a failure the caller
// recorded earlier survives. A length of 300 against a limit of 255 reports "takes 300 bytes as
// stored; the launcher reads at most 255".
void checkLength(const toml::node& node, const std::string& what, size_t length, size_t limit, Problems& problems,
                 bool& ok) {
    if (limit && length > limit) {
        problem(problems, node, what + " takes " + std::to_string(length) + " bytes as stored; the launcher reads at most " +
                                    std::to_string(limit));
        ok = false;
    }
}

// Checks run in order: type, Latin-1 conversion and length through encodeText, then non-empty,
// then no separator. An item "a;b" with separator ';' would read back as two entries, so it is
// refused.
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

// Every separator cuts, so "a;;b" gives "a", "", "b". The loop runs while s <= size so that the
// last part is always produced: "a;" gives "a" then "" (s becomes 2, the find fails, e = 2), and
// an empty text gives one empty part.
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

// Accepts only canonical decimal texts. The text must be non-empty and must not start with '+'.
bool parseInt32(std::string_view text, int32_t& value) {
    if (text.empty() || text[0] == '+') return false;
    // from_chars must consume the whole text and fit int32_t; "2147483648" fails with
    // result_out_of_range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The round trip through to_string rejects forms that parse but are not written that way, such
    // as "007" (read as 7) and "-0" (read as 0).
    return ec == std::errc() && end == text.data() + text.size() && std::to_string(value) == text;
}

// The pointer points into the map, which does not move its entries, so it stays valid until that
// key is erased or the records are destroyed.
const std::string* findString(const Records& r, int32_t key) {
    auto it = r.strings.find(key);
    return it == r.strings.end() ? nullptr : &it->second;
}

// Stored strings are Latin-1 bytes, so each byte is widened to its UTF-8 form: a stored 0xE9
// becomes "é" in the node.
std::unique_ptr<toml::node> stringNode(std::string_view bytes) {
    return std::make_unique<toml::value<std::string>>(latin1ToUtf8(bytes));
}

// Names the node's kind for "must be X, not Y" messages.
std::string typeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a text";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number with a fraction";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        // The remaining node kinds, dates and times among them, share this last wording.
        default: return "a date or time";
    }
}

// Reads the node as text, converts it to Latin-1 and checks the length.
bool encodeText(const toml::node& node, const std::string& what, size_t limit, std::string& out, Problems& problems) {
    if (!expectType(node, toml::node_type::string, what, "a text", problems)) return false;
    std::string reason;
    // out is written only when the conversion succeeds. A later length failure still leaves the
    // converted text in out, but the result is false.
    if (!utf8ToLatin1(**node.as_string(), out, reason)) {
        problem(problems, node, what + ": " + reason);
        return false;
    }
    bool ok = true;
    // The length is counted in stored Latin-1 bytes, not in UTF-8 input: "é" is two bytes as
    // written and one as stored.
    checkLength(node, what, out.size(), limit, problems, ok);
    return ok;
}

// path is rewritten in place, with '/' turned into '\\', whatever the outcome. An empty result
// means the path is acceptable: "logs/app.log" becomes "logs\\app.log" and returns "".
std::string pathBelowProblem(std::string& path, const std::string& directory) {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.empty()) return "is empty";
    // A leading backslash or a ':' anywhere counts as absolute, so both "C:\\x" and "a:b" are
    // refused.
    if (path[0] == '\\' || path.find(':') != std::string::npos) return "is absolute; it must lie inside the " + directory;
    // Splitting on '\\' yields empty steps for doubled or trailing backslashes, such as
    // "logs\\\\x" or "logs\\", which the empty-step test below catches.
    std::vector<std::string> parts = splitList(path, '\\');
    for (const std::string& part : parts) {
        // Within each step, the ".." test comes first, and steps are checked from left to right,
        // so "a\\..\\b" reports the climb.
        if (part == "..") return "climbs out of the " + directory + " with \"..\"";
        if (part.empty() || part == ".") return "has an empty or \".\" path step";
        // Control characters below 32 and any of < > " | ? * are refused.
        for (unsigned char c : part)
            if (c < 32 || std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
                return "contains a character Windows does not allow in file names";
    }
    return "";
}

// A version is groups of 1 to 9 digits joined by single '.', '_', '-' or '+'. "1.8.0_60" passes.
// "17." fails at the end, "1..8" fails at the second dot, and "+1" fails at its first character.
bool isValidVersion(std::string_view text) {
    if (text.empty()) return false;
    bool digitNeeded = true;
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digitNeeded = false;
            // Nine digits at most keep each group at or below 999999999, which fits a signed
            // 32-bit value.
            if (++digits > 9) return false;  // the launcher's components are 32-bit
        } else if ((c == '.' || c == '_' || c == '-' || c == '+') && !digitNeeded) {
            digitNeeded = true;
            digits = 0;
        } else {
            return false;
        }
    }
    // A text that ends on a separator still needs a digit, so it is refused.
    return !digitNeeded;
}

// Collects each run of digits as a number. value is -1 while no digit has been seen since the last
// non-digit, so leading or repeated non-digits add nothing: "1.8.0_60" gives {1, 8, 0, 60}, and
// "v17" gives {17}.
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
    // Adds the final run, which no separator closes.
    if (value >= 0) parts.push_back(value);
    return parts;
}

}  // namespace tarvo::pack
