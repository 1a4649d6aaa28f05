// The Java application runs: /run, /run-redirect and the service child create the
// stand-in JVM in the launcher's own process and call the launcher class' main. The
// stand-in's trace shows what reached Java: the option list, main's arguments, the
// JNI calls, exceptions, threads and DestroyJavaVM.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "configkeys.h"
#include "optionlist.h"
#include "runfixture.h"

namespace tarvo::test {
namespace {

using javahome::JavaHome;

const char basePath[] = "C:\\windows\\system32;C:\\windows";

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += "[" + part + "]";
    return text;
}

// The semaphore a multi-instance run takes first: the lower-cased path with "_" for
// every backslash and blank, numbered 0.
std::string firstSemaphore(const std::wstring& exe) {
    std::string name = lowerAscii(narrow(exe));
    for (char& c : name)
        if (c == '\\' || c == ' ') c = '_';
    return "Local\\" + name + "0";
}

// The console code page depends on whether the run has a console; the rest of the list
// is compared whole, so that one is checked by its form and taken over.
OptionList withCodePageOf(OptionList expected, const OptionList& actual) {
    for (std::string& option : expected) {
        if (option != "<codepage>") continue;
        for (const std::string& candidate : actual)
            if (std::regex_match(candidate, std::regex("-Dtarvo\\.consoleCodepage=cp[0-9]+"))) option = candidate;
    }
    return expected;
}

class RunSequenceTest : public RunTest {
protected:
    ProcessOptions withPath() {
        ProcessOptions options;
        options.env[L"PATH"] = widen(basePath);
        options.env[L"MANPATH"] = L"";
        return options;
    }

    std::string jreBin() { return lowerAscii(narrow(javaHome())) + "\\bin"; }

    // The launcher properties of a run of `exe` without included files.
    OptionList properties(const std::wstring& exe, bool service, bool installer) {
        OptionList options = {"-Dtarvo.semaphoreName=" + firstSemaphore(exe)};
        if (installer) options.push_back("-Dtarvo.isZandorium=true");
        if (service) options.push_back("-Dtarvo.isService=true");
        options.push_back("-Dtarvo.moduleName=" + narrow(exe));
        options.push_back("-Dsun.java.command=" + narrow(exe));
        options.push_back("-Dtarvo.tempDir=");
        options.push_back("-Dtarvo.unextractedPosition=0");
        options.push_back("-Djava.library.path=" + jreBin() + ";" + basePath);
        options.push_back("<codepage>");
        return options;
    }

    // Where a service's JVM is told to write its fatal error file: beside the executable.
    static std::string errorFileOption(const std::wstring& exe) {
        return "-XX:ErrorFile=" + narrow(exe.substr(0, exe.rfind(L'\\') + 1)) + "hs_err_pid%p.log";
    }

    void expectClean(const RunOutcome& o) {
        EXPECT_TRUE(o.trace.violations().empty()) << o.describe();
    }
};

// ---- the three start modes ----

struct ModeCase {
    const char* name;
    const wchar_t* arguments;
    bool service;
    const char* lastOption;  // after the class path; empty for none
    std::vector<std::string> mainArgs;
    bool consoleHandler;
};

TEST_F(RunSequenceTest, EachStartModeHandsJavaItsOptionsAndArguments) {
    std::wstring exe = launcher({{Flavor, "t"},
                                 {ServiceName, "Quendro"},
                                 {MainClass, "com.quendro.server.ServerMain"},
                                 {VmOptions, "-Dstandin.main=print:started -Xss2m"}});
    const ModeCase cases[] = {
        {"run", L"/run first second", false, "-Dzandorium.noRedir=true",
         {"false", "com.quendro.server.ServerMain", "", "", "false", "first", "second"}, false},
        {"run-redirect", L"--run-redirect first", false, "", {"false", "com.quendro.server.ServerMain", "", "", "false", "first"},
         false},
        {"service child", L"Quendro __zdr_restart", true, "-Xrs",
         {"false", "com.quendro.server.ServerMain", "", "", "false", "Quendro"}, true},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome o = start(exe, c.arguments, withPath());
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        EXPECT_EQ(plainText(o.process.out), "started\n");
        OptionList expected = properties(exe, c.service, false);
        expected.insert(expected.end(), {"-Dstandin.main=print:started", "-Xss2m", "-Djava.class.path="});
        if (*c.lastOption) expected.push_back(c.lastOption);
        if (c.service) expected.push_back(errorFileOption(exe));
        expectOptions(o.trace.options(), withCodePageOf(expected, o.trace.options()));
        EXPECT_EQ(o.trace.mainClass(), "com/tarvo/runtime/WinLauncher");
        EXPECT_EQ(joined(o.trace.mainArgs()), joined(c.mainArgs));
        EXPECT_TRUE(o.trace.destroyed());
        EXPECT_EQ(contains(o.log, "\nregistering ConsoleCtrlHandler\n"), c.consoleHandler) << o.log;
        expectClean(o);
    }
}

TEST_F(RunSequenceTest, TheSampleSettingsReachMainAsTheyAre) {
    std::wstring exe = launcher({{LauncherType, "4"},
                                 {MainClass, "com.quendro.server.ServerMain"},
                                 {RedirectFile1Enabled, "1"},
                                 {RedirectFile1, "${installer:sys.tempDir}\\quendro_error.log"},
                                 {RedirectFile2Enabled, "0"},
                                 {RedirectFile2, "never.log"},
                                 {RedirectFlag, "1"}});
    RunOutcome o = start(exe, L"/run", withPath());
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_EQ(joined(o.trace.mainArgs()),
              joined({"false", "com.quendro.server.ServerMain", "${installer:sys.tempDir}\\quendro_error.log", "",
                      "true"}));
    EXPECT_EQ(o.trace.mainClass(), "com/zandorium/runtime/launcher/WinLauncher");
    expectClean(o);
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> keys;
    const wchar_t* arguments;
    std::vector<std::string> afterSettings;  // main's arguments after the five settings
    std::vector<std::string> settings;       // the five, when they matter; empty: not checked
    std::vector<std::string> jvmOptionsContain;
};

TEST_F(RunSequenceTest, MainGetsTheSettingsTheConfiguredWordsAndTheRemainingArguments) {
    javahome::makeDirectories(dir / L"bin");
    std::string exeDir = narrow(dir / L"bin");
    const ArgumentsCase cases[] = {
        {"redirect files made absolute",
         {{RedirectFile1Enabled, "1"}, {RedirectFile1, "logs\\err.log"}, {RedirectFile2Enabled, "1"}, {RedirectFile2, "${LOGROOT}\\out.log"}},
         L"/run",
         {},
         {"false", "", exeDir + "\\logs\\err.log", "D:\\logs\\out.log", "false"},
         {}},
        {"a redirect file naming nothing stays empty", {{RedirectFile1Enabled, "1"}, {RedirectFile1, ""}, {LauncherType, "1"}}, L"/run", {},
         {"true", "", "", "", "false"}, {}},
        {"key 124 and -J arguments", {{AllowJvmArguments, "1"}, {Arguments, "-x \"a b\""}}, L"/run svc -J-Xmx1g foo",
         {"svc", "-x", "a b", "foo"}, {}, {"-Xmx1g"}},
        {"a first -J argument stays", {{AllowJvmArguments, "1"}}, L"/run -J-Xmx1g -J-Xms8m x", {"-J-Xmx1g", "x"}, {},
         {"-Xmx1g", "-Xms8m"}},
        {"-J kept without key 125", {}, L"/run svc -J-Xmx1g", {"svc", "-J-Xmx1g"}, {}, {}},
        {"locale arguments go to the JVM", {}, L"/run svc -Dsun.locale.formatasdefault=true b",
         {"svc", "b"}, {}, {"-Dsun.locale.formatasdefault=true"}},
        {"non-ASCII arguments", {}, L"/run gr\u00fc\u00dfe \u65e5\u672c", {"gr\u00fc\u00dfe", "\u65e5\u672c"}, {}, {}},
    };
    int number = 0;
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int32_t, std::string>> keys = {{Flavor, "t"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        std::wstring exe = launcher(keys, L"bin\\app" + std::to_wstring(++number) + L".exe");
        ProcessOptions options = withPath();
        options.env[L"LOGROOT"] = L"D:\\logs";
        RunOutcome o = start(exe, c.arguments, options);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        std::vector<std::string> args = o.trace.mainArgs();
        ASSERT_GE(args.size(), 5u) << o.describe();
        if (!c.settings.empty()) {
            EXPECT_EQ(joined({args.begin(), args.begin() + 5}), joined(c.settings));
        }
        EXPECT_EQ(joined({args.begin() + 5, args.end()}), joined(c.afterSettings));
        OptionList options2 = o.trace.options();
        for (const std::string& option : c.jvmOptionsContain)
            EXPECT_NE(std::find(options2.begin(), options2.end(), option), options2.end()) << option;
        expectClean(o);
    }
}

TEST_F(RunSequenceTest, PropertiesFollowTheRunsEnvironmentAndTheSelectedJvm) {
    std::wstring exe = launcher({{Flavor, "t"},
                                 {VersionOptionCount, "2"},
                                 {VersionOptionPrefix, "1.7"},
                                 {VersionOptions, "-Dfor=seven"},
                                 {10203, "1.8"},
                                 {10204, "-Dfor=eight"}});
    ProcessOptions options = withPath();
    options.env[L"MANPATH"] = L"/usr/share/man";
    RunOutcome o = start(exe, L"/run", options);
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    OptionList expected = properties(exe, false, false);
    expected.pop_back();  // no console code page with MANPATH set
    expected.insert(expected.end(), {"-Dfor=eight", "-Djava.class.path=", "-Dzandorium.noRedir=true"});
    expectOptions(o.trace.options(), expected);
}

// The redirect files' rotation is the Java side's: the launcher hands on its two settings
// as properties, only when a size is set, and only numbers.
struct RotationCase {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> keys;
    OptionList properties;  // the launcher properties after the console code page
    const char* logged;     // empty: nothing about rotation is logged
};

TEST_F(RunSequenceTest, RotationSettingsReachJavaOnlyWhenASizeIsSet) {
    const RotationCase cases[] = {
        {"size and kept count", {{RedirectMaxSize, "10485760"}, {RedirectKeep, "3"}},
         {"-Dtarvo.redirect.maxSize=10485760", "-Dtarvo.redirect.keep=3"}, ""},
        {"size alone: Java's default count", {{RedirectMaxSize, "1024"}}, {"-Dtarvo.redirect.maxSize=1024"}, ""},
        {"the largest size, nothing kept", {{RedirectMaxSize, "9223372036854775807"}, {RedirectKeep, "0"}},
         {"-Dtarvo.redirect.maxSize=9223372036854775807", "-Dtarvo.redirect.keep=0"}, ""},
        {"size 0: no rotation", {{RedirectMaxSize, "0"}, {RedirectKeep, "3"}}, {}, ""},
        {"a count without a size", {{RedirectKeep, "3"}}, {}, ""},
        {"a size that is no number", {{RedirectMaxSize, "10M"}, {RedirectKeep, "3"}}, {},
         "\nERROR: tarvo.redirect.maxSize not passed: \"10M\" is no decimal number of at most 19 digits\n"},
        {"a size longer than its setting", {{RedirectMaxSize, "12345678901234567890"}}, {},
         "\nERROR: tarvo.redirect.maxSize not passed: \"12345678901234567890\" is no decimal number of at most 19 "
         "digits\n"},
        {"a count that is no number", {{RedirectMaxSize, "100"}, {RedirectKeep, "-1"}}, {"-Dtarvo.redirect.maxSize=100"},
         "\nERROR: tarvo.redirect.keep not passed: \"-1\" is no decimal number of at most 10 digits\n"},
    };
    int number = 0;
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int32_t, std::string>> keys = {{Flavor, "t"}, {ServiceName, "Quendro"}, {RedirectFile1Enabled, "1"},
                                                             {RedirectFile1, "logs\\err.log"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        std::wstring exe = launcher(keys, L"rotation" + std::to_wstring(++number) + L".exe");
        // The service child, whose redirect files grow for as long as the service runs.
        RunOutcome o = start(exe, L"Quendro __zdr_restart", withPath());
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        OptionList expected = properties(exe, true, false);
        expected.insert(expected.end(), c.properties.begin(), c.properties.end());
        expected.insert(expected.end(), {"-Djava.class.path=", "-Xrs", errorFileOption(exe)});
        expectOptions(o.trace.options(), withCodePageOf(expected, o.trace.options()));
        EXPECT_EQ(contains(o.log, " not passed: "), *c.logged != 0) << o.log;
        if (*c.logged) {
            EXPECT_TRUE(contains(o.log, c.logged)) << o.log;
        }
        expectClean(o);
    }
}

// ---- how a run ends ----

struct EndCase {
    const char* name;
    std::string steps;
    unsigned exitCode;
    const char* stderrPart;  // empty: standard error stays empty
    bool destroyed;
};

TEST_F(RunSequenceTest, TheApplicationDecidesHowTheRunEnds) {
    const EndCase cases[] = {
        {"main returns", "print:done", 0, "", true},
        {"main throws", "throw:boom", 1,
         "Exception in thread \"main\" java.lang.RuntimeException: boom\n\tat com.tarvo.runtime.WinLauncher.main", false},
        {"System.exit", "exit:3", 3, "", false},
    };
    int number = 0;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring exe = launcher({{Flavor, "t"}, {VmOptions, "-Dstandin.main=" + c.steps}},
                                    L"end" + std::to_wstring(++number) + L".exe");
        RunOutcome o = start(exe, L"/run", withPath());
        EXPECT_EQ(o.process.exitCode, c.exitCode) << o.describe();
        if (*c.stderrPart) {
            EXPECT_TRUE(contains(plainText(o.process.err), c.stderrPart)) << o.process.err;
        } else {
            EXPECT_EQ(o.process.err, "");
        }
        EXPECT_EQ(o.trace.destroyed(), c.destroyed);
        expectClean(o);
        if (c.exitCode == 1) {
            EXPECT_TRUE(contains(o.log, "\nERROR: an exception occurred\nERROR: java.lang.RuntimeException: boom\n"
                                        "ERROR: could not call main\n"))
                << o.log;
        }
    }
}

TEST_F(RunSequenceTest, DestroyJavaVMWaitsForNonDaemonThreadsOnly) {
    std::wstring exe = launcher({{Flavor, "t"}, {VmOptions, "-Dstandin.main=thread:1500;daemon:60000;print:main-done"}});
    RunOutcome o = start(exe, L"/run", withPath());
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_FALSE(o.process.timedOut);
    // The order of the records: the non-daemon thread ends before DestroyJavaVM returns.
    std::map<std::string, std::string> daemon;  // by thread name, from its start record
    std::vector<std::string> events;
    for (const jvmtrace::Record& r : o.trace.records()) {
        if (r.kind == "thread" && r.get("event") == "start") daemon[r.get("name")] = r.get("daemon");
        if (r.kind == "thread" && r.get("event") == "end") events.push_back("thread end daemon=" + daemon[r.get("name")]);
        if (r.kind == "destroy") events.push_back("destroy " + r.get("phase"));
    }
    EXPECT_EQ(joined(events), "[destroy begin][thread end daemon=false][destroy end]") << o.describe();
    EXPECT_TRUE(contains(o.log, "\ndest JVM\nlaunch done\n")) << o.log;
}

struct FailureCase {
    const char* name;
    std::string options;  // key 123
    const char* shown;    // text on standard error, before "\n\nLog: "
    const char* logged;
};

TEST_F(RunSequenceTest, AJvmOrLauncherClassThatCannotBeUsedEndsTheRunWithExitCode1) {
    const FailureCase cases[] = {
        {"JVM not created", "-Dstandin.createFails=true", "Error occurred during initialization of VM",
         "ERROR: could not initialize JVM\n"},
        {"launcher class missing", "-Dstandin.absent=com/tarvo/runtime/WinLauncher", "Couldn't load main class.",
         "ERROR: could not find main class\n"},
        {"main missing", "-Dstandin.absent=com/tarvo/runtime/WinLauncher.main", "Main method not found.",
         "ERROR: could not find main method\n"},
    };
    int number = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring exe = launcher({{Flavor, "t"}, {VmOptions, c.options}}, L"fail" + std::to_wstring(++number) + L".exe",
                                    {{MessageMainClassMissing, "Couldn't load main class."}, {MessageMainMethodMissing, "Main method not found."}});
        RunOutcome o = start(exe, L"/run", withPath());
        EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
        EXPECT_TRUE(contains(o.process.err, c.shown)) << o.process.err;
        EXPECT_TRUE(contains(o.log, c.logged)) << o.log;
        EXPECT_TRUE(o.trace.mainCalls().empty());
        expectClean(o);
    }
}

// The JVM running out of memory while main's arguments are built: the run stops there,
// with the JVM's own report of the error, and no JNI call is made while it is pending.
TEST_F(RunSequenceTest, ArgumentsThatCannotBeAllocatedEndTheRunWithExitCode1) {
    struct Case {
        const char* failing;
        const char* logged;
    };
    for (const Case& c : {Case{"NewObjectArray:1", "ERROR: could not create the argument array for main\n"},
                          Case{"NewString:3", "ERROR: could not create argument 2 for main\n"}}) {
        SCOPED_TRACE(c.failing);
        std::wstring exe = launcher({{Flavor, "t"}, {VmOptions, std::string("-Dstandin.outOfMemory=") + c.failing}},
                                    L"oom-" + widen(std::string(c.failing).substr(3, 6)) + L".exe");
        RunOutcome o = start(exe, L"/run", withPath());
        EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
        EXPECT_TRUE(contains(plainText(o.process.err),
                             "Exception in thread \"main\" java.lang.OutOfMemoryError: Java heap space"))
            << o.process.err;
        EXPECT_TRUE(contains(o.log, c.logged)) << o.log;
        EXPECT_TRUE(contains(o.log, "ERROR: java.lang.OutOfMemoryError: Java heap space\nERROR: could not call main\n"))
            << o.log;
        EXPECT_TRUE(o.trace.mainCalls().empty());
        expectClean(o);
    }
}

TEST_F(RunSequenceTest, WithoutAJvmNoJavaCodeRuns) {
    std::wstring exe = launcher({{JvmSearchSequence, "Bmissing"}}, L"app.exe", {{MessageNoJvm, "No JVM ({0}-bit)."}});
    RunOutcome o = start(exe, L"/run", withPath());
    EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
    EXPECT_TRUE(contains(o.process.err, "No JVM (64-bit).")) << o.process.err;
    EXPECT_TRUE(o.trace.empty());
    EXPECT_FALSE(contains(o.log, "launching program"));
}

// ---- what the run prepares ----

struct NativePathCase {
    const char* name;
    std::string key;
    std::string pathStart;  // PATH as Java sees it: the JVM's bin, this, then basePath
};

TEST_F(RunSequenceTest, NativeLibraryDirectoriesComeFirstInPathAfterTheJvmsBin) {
    std::string exeDir = narrow(dir.path());
    const NativePathCase cases[] = {
        {"relative entries", "lib;bin", exeDir + "\\lib;" + exeDir + "\\bin;"},
        {"absolute entry, empty pieces", ";D:\\native\\\\x64;;\\\\server\\share\\lib;", "D:\\native\\x64;\\\\server\\share\\lib;"},
        {"variables", "${NATIVE}\\a", "E:\\n\\a;"},
        {"empty", "", ""},
    };
    int number = 0;
    for (const NativePathCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring exe = launcher({{Flavor, "t"}, {NativeLibraryPath, c.key}, {VmOptions, "-Dstandin.main=env:PATH"}},
                                    L"native" + std::to_wstring(++number) + L".exe");
        ProcessOptions options = withPath();
        options.env[L"NATIVE"] = L"E:\\n";
        RunOutcome o = start(exe, L"/run", options);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        std::string path = c.pathStart + basePath;
        EXPECT_EQ(plainText(o.process.out), "PATH=" + jreBin() + ";" + path + "\n");
        EXPECT_TRUE(contains(o.log, "\nnative lib dir is " + c.key + "\n")) << o.log;
        EXPECT_TRUE(contains(o.log, "\nSetting PATH (native libs) " + path + "\n")) << o.log;
    }
}

// The configured variables reach Java in every mode that runs it, each expanded against
// what is set so far, in name order: a variable of the launcher's environment, an
// earlier configured one, the launcher's folder, and PATH naming itself. The JVM's bin
// still goes first.
TEST_F(RunSequenceTest, ConfiguredVariablesReachJavaInEveryModeThatRunsIt) {
    std::string exeDir = narrow(dir.path());
    std::wstring exe = launcher(
        {{Flavor, "t"},
         {ServiceName, "Quendro"},
         {Environment, "A_FIRST=one \"B_SECOND=${A_FIRST}-two\" GONE= \"HOME_DIR=%TARVO_EXEDIR%app\" "
                       "\"OUTER_COPY=${OUTER}\" \"PATH=${PATH};%TARVO_EXEDIR%tools\" \"SPACED=a  b\""},
         {VmOptions, "-Dstandin.main=env:A_FIRST;env:B_SECOND;env:GONE;env:HOME_DIR;env:OUTER_COPY;env:PATH;env:SPACED"}});
    const std::string expected = "A_FIRST=one\nB_SECOND=one-two\nGONE=\nHOME_DIR=" + exeDir + "\\app\nOUTER_COPY=outside\n" +
                                 "PATH=" + jreBin() + ";" + basePath + ";" + exeDir + "\\tools\nSPACED=a  b\n";
    for (const wchar_t* arguments : {L"/run", L"/run-redirect", L"Quendro __zdr_restart"}) {
        SCOPED_TRACE(narrow(arguments));
        ProcessOptions options = withPath();
        options.env[L"OUTER"] = L"outside";
        options.env[L"GONE"] = L"was set";
        RunOutcome o = start(exe, arguments, options);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        EXPECT_EQ(plainText(o.process.out), expected) << o.log;
        EXPECT_TRUE(contains(o.log, "\nSetting environment variable SPACED\n")) << o.log;
    }
}

// The Java side opens the redirect files by the path the launcher hands it. A service
// without a working directory runs in the Windows folder; relative names still lie
// beside the launcher, whatever folder it runs in.
TEST_F(RunSequenceTest, RelativeRedirectFilesLieBesideTheLauncherWhereverItRuns) {
    std::string exeDir = narrow(dir.path());
    std::wstring elsewhere = dir / L"elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    std::wstring exe = launcher({{Flavor, "t"},
                                 {ServiceName, "Quendro"},
                                 {MainClass, "M"},
                                 {RedirectFile1Enabled, "1"},
                                 {RedirectFile1, "logs\\err.log"},
                                 {RedirectFile2Enabled, "1"},
                                 {RedirectFile2, "out.log"},
                                 {VmOptions, "-Dstandin.main=print:started"}});
    for (const wchar_t* arguments : {L"/run-redirect", L"Quendro __zdr_restart"}) {
        SCOPED_TRACE(narrow(arguments));
        ProcessOptions options = withPath();
        options.cwd = elsewhere;
        RunOutcome o = start(exe, arguments, options);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
        std::vector<std::string> args = o.trace.mainArgs();
        ASSERT_GE(args.size(), 4u) << o.describe();
        EXPECT_EQ(args[2], exeDir + "\\logs\\err.log");
        EXPECT_EQ(args[3], exeDir + "\\out.log");
    }
}

// The JVM library's dependents come from the Java home (HotSpot's C runtime DLLs sit in
// bin, jvm.dll in bin\server), never from where anyone may put a DLL of the same name:
// a folder on PATH, the working directory, the launcher's own folder. Without the
// genuine one the load fails rather than take a planted one.
TEST_F(RunSequenceTest, TheJvmsDependentsComeFromItsHomeNeverFromPlantedCopies) {
    std::wstring planted = javahome::standinFile(L"planted\\jvmdep.dll");
    std::wstring pathFolder = dir / L"on path";
    std::wstring work = dir / L"work";
    for (const std::wstring& folder : {pathFolder, work}) {
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(planted.c_str(), (folder + L"\\jvmdep.dll").c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW(planted.c_str(), (dir / L"jvmdep.dll").c_str(), FALSE));  // beside the launcher
    for (bool genuine : {true, false}) {
        SCOPED_TRACE(genuine ? "genuine in bin" : "no genuine one");
        std::wstring jdk = JavaHome::modernJdk().build(dir / (genuine ? L"jdk1" : L"jdk2"));
        ASSERT_TRUE(CopyFileW(javahome::standinFile(L"jvm-dependent.dll").c_str(),
                              (jdk + L"\\bin\\server\\jvm.dll").c_str(), FALSE));
        if (genuine) {
            ASSERT_TRUE(CopyFileW(javahome::standinFile(L"jvmdep.dll").c_str(), (jdk + L"\\bin\\jvmdep.dll").c_str(),
                                  FALSE));
        }
        std::wstring exe = launcher({{Flavor, "t"}, {JvmSearchSequence, "B" + narrow(jdk)}}, genuine ? L"dep1.exe" : L"dep2.exe");
        ProcessOptions options;
        options.env[L"PATH"] = pathFolder + L";" + widen(basePath);
        options.cwd = work;
        RunOutcome o = start(exe, L"/run", options);
        EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
        EXPECT_FALSE(contains(o.process.err, "planted")) << o.describe();
        std::string bin = lowerAscii(narrow(jdk)) + "\\bin";
        if (genuine) {
            EXPECT_EQ(plainText(o.process.out), "jvm.dll is bound to the genuine jvmdep.dll\n") << o.describe();
            EXPECT_TRUE(contains(o.log, "\nLoading of JVM-DLL successful\n")) << o.log;
        } else {
            EXPECT_EQ(plainText(o.process.out), "") << o.describe();
            EXPECT_TRUE(contains(o.log, "\nTrying " + bin + "\\server\\jvm.dll (exists 1)\nFailed with error code 126\n"))
                << o.log;
        }
    }
}

// Key 10004 is read up to 5,999 characters and expanded in a 12,000-byte buffer; the
// resolved list is never cut. An expansion that would not fit is refused as a whole.
TEST_F(RunSequenceTest, LongNativeLibraryListsAreKeptWholeOrRefusedWhole) {
    std::string list;
    for (int i = 0; list.size() < 10000; ++i) list += "D:\\native-" + std::to_string(i) + std::string(200, 'n') + ";";
    std::string tooLong = list + list;
    struct Case {
        const char* name;
        std::string value;  // of NATIVE
        std::string pathStart;
        bool refused;
    };
    for (const Case& c : {Case{"10,000 characters", list, list, false},
                          Case{"20,000 characters", tooLong, "${NATIVE};", true}}) {
        SCOPED_TRACE(c.name);
        std::wstring exe = launcher({{Flavor, "t"}, {NativeLibraryPath, "${NATIVE}"}, {VmOptions, "-Dstandin.main=env:PATH"}});
        ProcessOptions options = withPath();
        options.env[L"NATIVE"] = widen(c.value);
        RunOutcome o = start(exe, L"/run", options);
        EXPECT_EQ(o.process.exitCode, 0u) << o.describe().substr(0, 3000);
        std::string expected = c.refused ? narrow(dir.path()) + "\\" + c.pathStart : c.pathStart;
        EXPECT_EQ(plainText(o.process.out), "PATH=" + jreBin() + ";" + expected + basePath + "\n");
        EXPECT_EQ(contains(o.log, "expansion of a variable refused"), c.refused);
    }
}

TEST_F(RunSequenceTest, IncludedFilesAreExtractedBeforeTheJvmStartsAndRemovedAfterAFailure) {
    pack::Block block = runBlock({{Flavor, "t"}, {VmOptions, "-Dstandin.main=prop:tarvo.tempDir"}},
                                 {{MessageInternalError, "An internal error occurred (error code: {0})"}});
    block.files = {{"app.jar", std::vector<uint8_t>(3000, 'j')}};
    std::wstring exe = pack(block, L"files.exe");
    RunOutcome o = start(exe, L"/run", withPath());
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    std::string tempDir;
    for (const std::string& option : o.trace.options())
        if (option.rfind("-Dtarvo.tempDir=", 0) == 0) tempDir = option.substr(16);
    ASSERT_FALSE(tempDir.empty());
    OptionList options = o.trace.options();
    EXPECT_NE(std::find(options.begin(), options.end(), "-Djava.class.path=" + tempDir + "\\app.jar"), options.end())
        << showOptions(options);
    // Just behind the last included file: the end of this launcher's image.
    std::string position = "-Dtarvo.unextractedPosition=" + std::to_string(readFile(exe).size());
    EXPECT_NE(std::find(options.begin(), options.end(), position), options.end()) << showOptions(options);

    // The same launcher with its area cut inside the file: nothing of Java runs.
    std::string image = readFile(exe);
    image.resize(image.size() - 1000);
    std::wstring cut = dir / L"cut.exe";
    ASSERT_TRUE(writeFile(cut, image));
    RunOutcome failed = start(cut, L"/run", withPath());
    EXPECT_EQ(failed.process.exitCode, 1u) << failed.describe();
    EXPECT_TRUE(contains(failed.process.err, "An internal error occurred (error code: 16)")) << failed.process.err;
    EXPECT_TRUE(failed.trace.empty());
}

TEST_F(RunSequenceTest, APackedRuntimeIsPreparedOnTheConsoleOfTheFirstRun) {
    std::wstring packed = JavaHome::jre().packed(L"lib\\rt.jar").packed(L"lib\\ext\\x.jar").build(dir / L"packed");
    std::wstring exe = launcher({{Flavor, "t"}, {JvmSearchSequence, "B" + narrow(packed)}, {VmOptions, "-Dstandin.main=print:java"}});
    RunOutcome first = start(exe, L"/run", withPath());
    EXPECT_EQ(first.process.exitCode, 0u) << first.describe();
    EXPECT_EQ(plainText(first.process.out), "Preparing JRE ...\njava\n");
    EXPECT_TRUE(exists(packed + L"\\lib\\rt.jar"));
    EXPECT_FALSE(exists(packed + L"\\lib\\rt.jar.pack"));
    RunOutcome second = start(exe, L"/run", withPath());
    EXPECT_EQ(plainText(second.process.out), "java\n");
}

TEST_F(RunSequenceTest, ASecondInstanceInSingleInstanceModeEndsBeforeTheJvm) {
    std::wstring exe = launcher({{Flavor, "t"}, {SingleInstance, "1"}});
    // The first instance's semaphore, held by the test in its place.
    std::string name = firstSemaphore(exe);
    name.pop_back();  // single-instance mode has no number
    HANDLE held = CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    ASSERT_NE(held, nullptr);
    RunOutcome o = start(exe, L"/run", withPath());
    CloseHandle(held);
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_TRUE(o.trace.empty());
    EXPECT_FALSE(contains(o.log, "LoadDLL")) << o.log;
}

TEST_F(RunSequenceTest, TheServiceChildStopsWhenTheServiceProcessWritesZero) {
    std::wstring exe = launcher({{Flavor, "t"}, {ServiceName, "Quendro"}, {VmOptions, "-Dstandin.main=watchstdin:0;print:up"}});
    ProcessOptions options = withPath();
    options.stdinText = "0\n";
    RunOutcome o = start(exe, L"Quendro __zdr_restart", options);
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_FALSE(o.process.timedOut);
    EXPECT_EQ(o.trace.exitCode(), 0);
    expectClean(o);
}

}  // namespace
}  // namespace tarvo::test
