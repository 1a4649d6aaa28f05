// The one table of settings: every key of the configuration block that the launcher
// or the pack tool knows, with its descriptor name, how the launcher reads it and the
// buffer it reads it into. The launcher sizes its reads from here and the pack tool
// refuses what would not fit, so the two cannot drift apart. Portable: the pack tool
// compiles it too.
#pragma once
#include <cstddef>

enum class SettingKind {
    Text,     // 8-bit text into a buffer of `size` bytes
    Wide,     // 8-bit text widened into a buffer of `size` wide units
    Copy,     // 8-bit text as a new allocation, read whole
    Flag,     // integer, any non-zero value is true
    Integer,  // base-10 prefix of the text
    Message,  // wide message text into a buffer of `size` units
};

// Keys from 30000 on are Tarvo's own, for settings the block format had no key for:
// 30000-30099 keep the service running (restart, recovery, stop timeout, console log),
// 30100-30199 its account and start, 30200-30299 its health checks, 30300-30349 the
// application's environment and the name the Services console shows, 30350-30399 when
// its start counts as done. A launcher that
// does not know such a key ignores it, like every other unknown key. 30050-30059 are
// the redirect files' rotation: numbers the launcher only hands on to the Java side,
// read as text (a byte count can pass 32 bits).
//
// One row: enumerator, key, descriptor table and name (nullptr: written along with
// another setting or by the tool itself), kind, buffer size with terminator (0 for
// numbers and copies), and whether the launcher reads it.
#define TARVO_SETTINGS(X)                                                                      \
    X(ServiceName, 101, "service", "name", Text, 6000, true)                                   \
    X(RedirectFile1Enabled, 102, nullptr, nullptr, Flag, 0, true)                              \
    X(RedirectFile1, 103, "redirect", "stderr", Wide, 6000, true)                              \
    X(RedirectFile2Enabled, 104, nullptr, nullptr, Flag, 0, true)                              \
    X(RedirectFile2, 105, "redirect", "stdout", Wide, 6000, true)                              \
    X(RedirectFlag, 106, "redirect", "append", Flag, 0, true)                                  \
    X(LauncherType, 107, "launcher", "kind", Integer, 0, true)                                 \
    X(SplashEnabled, 108, "splash", "enabled", Flag, 0, true)                                  \
    X(ClassPath, 121, "application", "class-path", Copy, 6000, true)                           \
    X(MainClass, 122, "application", "main-class", Wide, 6000, true)                           \
    X(VmOptions, 123, "jvm", "options", Copy, 6000, true)                                      \
    X(Arguments, 124, "application", "arguments", Wide, 2000, true)                            \
    X(AllowJvmArguments, 125, "application", "allow-jvm-arguments", Flag, 0, true)             \
    X(MinVersion, 126, "java", "min-version", Text, 2000, true)                                \
    X(MaxVersion, 127, "java", "max-version", Text, 2000, true)                                \
    X(JvmSearchSequence, 128, "java", "search", Text, 6000, true)                              \
    X(AllowPrerelease, 130, "java", "allow-prerelease", Flag, 0, true)                         \
    X(RequireJdk, 131, "java", "require-jdk", Flag, 0, true)                                   \
    X(WorkingDirectory, 146, "launcher", "working-directory", Wide, 6000, true)                \
    X(ServiceDependencies, 149, "service", "dependencies", Text, 6000, true)                   \
    X(PreferredVmType, 152, "java", "vm-type", Text, 200, true)                                \
    X(GlobalInstanceLock, 158, "single-instance", "global", Flag, 0, true)                     \
    X(ApplicationId, 160, "java", "installation-id", Text, 6000, true)                         \
    X(SplashOption, 163, "splash", "option", Flag, 0, true)                                    \
    X(OwnJresOnly, 165, "java", "own-jres-only", Flag, 0, true)                                \
    X(Flavor, 2001, "launcher", "flavor", Text, 2, true)                                       \
    X(IncludedFileCount, 2002, nullptr, nullptr, Integer, 0, true)                             \
    X(IncludedFileNames, 2003, nullptr, nullptr, Copy, 0, true)                                \
    X(ApplicationDirectory, 10003, "launcher", "application-directory", Wide, 6000, true)      \
    X(NativeLibraryPath, 10004, "application", "native-library-path", Text, 6000, true)        \
    X(SingleInstance, 10005, "single-instance", "enabled", Flag, 0, true)                      \
    X(ActivateRunningInstance, 10007, "single-instance", "activate", Flag, 0, true)            \
    X(SplashLine1X, 10109, "splash.first", "x", Integer, 0, true)                              \
    X(SplashLine1Y, 10110, "splash.first", "y", Integer, 0, true)                              \
    X(SplashLine1Text, 10111, "splash.first", "text", Text, 2000, true)                        \
    X(SplashLine1FontSize, 10113, "splash.first", "font-size", Integer, 0, true)               \
    X(SplashLine1Colour, 10114, "splash.first", "color", Text, 2000, true)                     \
    X(SplashLine1Width, 10115, "splash.first", "width", Integer, 0, true)                      \
    X(SplashLine2X, 10116, "splash.second", "x", Integer, 0, true)                             \
    X(SplashLine2Y, 10117, "splash.second", "y", Integer, 0, true)                             \
    X(SplashLine2Text, 10118, "splash.second", "text", Text, 2000, true)                       \
    X(SplashLine2FontSize, 10120, "splash.second", "font-size", Integer, 0, true)              \
    X(SplashLine2Colour, 10121, "splash.second", "color", Text, 2000, true)                    \
    X(SplashLine2Width, 10122, "splash.second", "width", Integer, 0, true)                     \
    X(SplashTextEnabled, 10123, nullptr, nullptr, Flag, 0, true)                               \
    X(VersionOptionCount, 10200, "jvm", "version-options", Integer, 0, true)                   \
    X(VersionOptionPrefix, 10201, nullptr, nullptr, Copy, 0, true) /* + 2i */                  \
    X(VersionOptions, 10202, nullptr, nullptr, Copy, 6000, true)   /* + 2i */                  \
    X(RunAsAccount, 30100, "service", "account", Text, 257, true)                              \
    X(WritableFolders, 30101, "service", "writable", Wide, 6000, true)                         \
    X(DelayedAutoStart, 30102, "service", "delayed-start", Flag, 0, true)                      \
    X(PreshutdownSeconds, 30103, "service", "preshutdown-timeout", Integer, 0, true)           \
    X(ServiceControllers, 30104, "service", "controllers", Text, 6000, true)                   \
    X(ServicePrivileges, 30105, "service", "privileges", Text, 2000, true)                     \
    X(ServiceSidType, 30106, "service", "sid-type", Integer, 0, true)                          \
    X(ServiceRestart, 30000, "service", "restart", Integer, 0, true)                           \
    X(RestartDelay, 30001, "service", "restart-delay", Integer, 0, true)                       \
    X(RestartDelayMax, 30002, "service", "restart-delay-max", Integer, 0, true)                \
    X(RestartReset, 30003, "service", "restart-reset", Integer, 0, true)                       \
    X(RestartLimit, 30004, "service", "restart-limit", Integer, 0, true)                       \
    X(RestartWindow, 30005, "service", "restart-window", Integer, 0, true)                     \
    X(RecoveryActions, 30010, "service", "recovery", Text, 2000, true)                         \
    X(RecoveryReset, 30011, "service", "recovery-reset", Integer, 0, true)                     \
    X(StopTimeout, 30020, "service", "stop-timeout", Integer, 0, true)                         \
    X(ConsoleLog, 30030, "service", "console-log", Wide, 6000, true)                           \
    X(ConsoleLogMaxSize, 30031, "service", "console-log-max-size", Integer, 0, true)           \
    X(ConsoleLogKeep, 30032, "service", "console-log-keep", Integer, 0, true)                  \
    X(HealthTcp, 30200, "service.health", "tcp", Text, 300, true)                             \
    X(HealthHttp, 30201, "service.health", "http", Text, 1400, true)                          \
    X(HealthInterval, 30202, "service.health", "interval", Integer, 0, true)                   \
    X(HealthTimeout, 30203, "service.health", "timeout", Integer, 0, true)                     \
    X(HealthFailures, 30204, "service.health", "failures", Integer, 0, true)                   \
    X(HealthGrace, 30205, "service.health", "grace", Integer, 0, true)                         \
    /* The table [environment] itself: NAME=value words, quoted for the word splitting. */     \
    X(Environment, 30300, "", "environment", Copy, 32768, true)                                \
    X(ServiceDisplayName, 30301, "service", "display-name", Text, 257, true)                   \
    X(ServiceReady, 30350, "service", "ready", Integer, 0, true)                               \
    X(StartTimeout, 30351, "service", "start-timeout", Integer, 0, true)                       \
    X(MessageErrorTitle, 1000, "messages", "error-title", Message, 6000, true)                 \
    X(MessageJvmNotStarted, 1005, "messages", "jvm-not-started", Message, 6000, true)          \
    X(MessageClassPathMissing, 1006, "messages", "class-path-missing", Message, 6000, true)    \
    X(MessageClassPathVariable, 1008, "messages", "class-path-variable", Message, 6000, true)   \
    X(MessageInternalError, 1009, "messages", "internal-error", Message, 6000, true)           \
    X(MessageMainClassMissing, 1010, "messages", "main-class-missing", Message, 6000, true)    \
    X(MessageMainMethodMissing, 1011, "messages", "main-method-missing", Message, 6000, true)  \
    X(MessageNoTempDir, 1015, "messages", "no-temp-dir", Message, 6000, true)                  \
    X(MessageNoJvm, 1016, "messages", "no-jvm", Message, 6000, true)                           \
    X(MessageJvmVariableBroken, 1018, "messages", "jvm-variable-broken", Message, 6000, true)  \
    X(MessageJvmLocationBroken, 1020, "messages", "jvm-location-broken", Message, 6000, true)  \
    X(MessageServiceDescription, 20017, "service", "description", Message, 6000, true)         \
    X(RedirectMaxSize, 30050, "redirect", "max-size", Text, 20, true)                          \
    X(RedirectKeep, 30051, "redirect", "keep", Text, 11, true)

enum ConfigKey : int {
#define TARVO_SETTING_KEY(id, key, table, name, kind, size, reads) id = key,
    TARVO_SETTINGS(TARVO_SETTING_KEY)
#undef TARVO_SETTING_KEY
};

struct SettingRow {
    ConfigKey key;
    const char* code;   // the enumerator's name, as the launcher's reads spell it
    const char* table;  // dotted descriptor table: "service", "splash.first"
    const char* name;
    SettingKind kind;
    size_t size;
    bool launcherReads;
};

inline constexpr SettingRow settingRows[] = {
#define TARVO_SETTING_ROW(id, key, table, name, kind, size, reads) {id, #id, table, name, SettingKind::kind, size, reads},
    TARVO_SETTINGS(TARVO_SETTING_ROW)
#undef TARVO_SETTING_ROW
};

constexpr const SettingRow* findSettingRow(int key) {
    for (const SettingRow& row : settingRows)
        if (row.key == key) return &row;
    return nullptr;
}

// The buffer a read of `key` takes, terminator included; 0 for numbers. A copy is read
// whole, and its size is the longest value the pack tool accepts.
constexpr size_t settingSize(ConfigKey key) {
    const SettingRow* row = findSettingRow(key);
    return row ? row->size : 0;
}
