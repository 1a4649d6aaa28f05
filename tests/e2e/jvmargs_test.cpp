// The JVM option list and class path as packed executables build them from their
// configuration block, VM options files beside them, scanned folders and the
// environment. Every list is compared as a whole, in order.
#include <gtest/gtest.h>

#include <functional>

#include "configkeys.h"
#include "launcherfixture.h"
#include "optionlist.h"

namespace tarvo::test {
namespace {

constexpr const char* missingText = "File or directory {0} not found or empty\n";
constexpr const char* variableText = "The environment variable {0} has to be defined";

struct OptionsRun {
    ProcessResult result;
    OptionList options;
    std::map<std::string, std::string> values;
};

// Splits the plain text of standard output into lines and keeps only those that start with
// "option=", with the 7-character prefix cut off, in the order printed. For example,
// "option=-Dx=1" becomes "-Dx=1". The key/value results are read before the result is moved into
// the run, because the move empties it.
OptionsRun parseRun(ProcessResult result) {
    OptionsRun run;
    for (const std::string& line : splitLines(plainText(result.out)))
        if (line.rfind("option=", 0) == 0) run.options.push_back(line.substr(7));
    run.values = driverResults(result);
    run.result = std::move(result);
    return run;
}

// Concatenation that keeps order: `a` is taken by value, so both operands stay unchanged. The
// tests use it to build an expected list from pieces, such as fixed options + userLocale(r) +
// class path.
OptionList operator+(OptionList a, const OptionList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    // Puts the separator before every part except the first. {"a","b"} joined with ";" gives
    // "a;b", and an empty vector gives "".
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// Wide text in the 8-bit code page of the file APIs, as the JVM gets its options.
std::string ansi(const std::wstring& text) {
    // Uses the same code page as the file APIs, so the expected text matches what the driver
    // produces from wide text.
    UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    // With a null buffer and length -1, the call returns the size needed including the terminating
    // null, so `out` is sized for the null too.
    int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    // Drops the terminating null that the second call wrote into the last byte.
    out.resize(out.size() - 1);
    return out;
}

// Names matching `pattern` in the order the file system returns them.
std::vector<std::string> directoryOrder(const std::wstring& directory, const std::wstring& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    // A pattern of "*" also returns "." and "..", and callers that use it must filter them out. No
    // match at all gives an empty list.
    HANDLE search = FindFirstFileW((directory + L"\\" + pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled `entry` with the first match, so the do-while records it
    // before asking FindNextFileW for the next.
    do names.push_back(narrow(entry.cFileName));
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

// rfind starting at position 0 can only match at position 0, so this is a prefix test that never
// scans the rest of the text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
// The driver is packed as <dir>\app\bin\svc.exe, so that "..\lib" is a folder of the test.
class JvmArgsTest : public LauncherTest {
protected:
    // Creates app and app\bin under the fixture's directory before any test packs a driver into
    // app\bin. CreateDirectoryW's result is not checked.
    JvmArgsTest() {
        CreateDirectoryW((dir / L"app").c_str(), nullptr);
        CreateDirectoryW(binDir().c_str(), nullptr);
    }

    std::wstring binDir() const { return dir / L"app\\bin"; }
    std::wstring bin(const std::wstring& name) const { return binDir() + L"\\" + name; }
    // Narrow form of the bin directory with a trailing backslash, the shape the expected options
    // concatenate file names onto, as in "-Dexe=" + exeDir().
    std::string exeDir() const { return narrow(binDir()) + "\\"; }

    // Wrapper flavor unless the keys say otherwise; messages 1006 and 1008 as users see them.
    pack::Block block(std::vector<std::pair<int32_t, std::string>> strings) const {
        pack::Block b;
        // The Flavor entry goes first so that the erase below removes exactly this default.
        b.strings.push_back({Flavor, "t"});
        for (auto& s : strings) {
            // A caller pair with key 2001 removes the front entry of the list before being
            // appended.
            if (s.first == 2001) b.strings.erase(b.strings.begin());
            b.strings.push_back(std::move(s));
        }
        // Both message templates are stored as UTF-16 under their message keys, so fatal runs
        // print them with {0} replaced.
        b.messages.push_back({MessageClassPathMissing, pack::utf8ToUtf16(missingText)});
        b.messages.push_back({MessageClassPathVariable, pack::utf8ToUtf16(variableText)});
        return b;
    }
    // Packs the test driver with block `b` under app\bin\<name> and returns its path. Because the
    // default VM options file follows the executable's name, tests pass distinct names to keep
    // their files apart.
    std::wstring app(const pack::Block& b, const std::wstring& name = L"svc.exe") {
        return packDriver(L"jvmargs_driver", b, L"app\\bin\\" + name);
    }
    std::wstring app(std::vector<std::pair<int32_t, std::string>> strings = {}) { return app(block(std::move(strings))); }

    void makeDir(const std::wstring& relative) { CreateDirectoryW((dir / relative).c_str(), nullptr); }
    // Each line gets a CRLF, the last one included. ASSERT_TRUE in this void helper returns only
    // from the helper, so the test goes on after a failed write.
    void writeLines(const std::wstring& path, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        ASSERT_TRUE(writeFile(path, text)) << narrow(path);
    }

    // Prefixes "options " to the arguments; that first word selects the driver's options command.
    OptionsRun options(const std::wstring& exe, const std::wstring& arguments = L"", ProcessOptions options = {}) {
        return parseRun(run(exe, L"options " + arguments, std::move(options)));
    }
    // The class path option alone, from a run that must succeed.
    std::string classPath(const std::wstring& exe, const std::wstring& arguments = L"", ProcessOptions options = {}) {
        // `this->` is needed because the parameter named `options` hides the member function of
        // the same name.
        OptionsRun r = this->options(exe, arguments, std::move(options));
        EXPECT_EQ(r.result.exitCode, 0u) << r.result.err;
        // In these runs the class path option ends the list. "(no options)" makes an empty list
        // fail the caller's EXPECT_EQ with a readable value.
        return r.options.empty() ? std::string("(no options)") : r.options.back();
    }
    // The list the locale options add for a "-Dsun.locale.formatasdefault=" value other than true.
    static OptionList userLocale(const OptionsRun& r) {
        OptionList out;
        // Works on a copy because std::map::operator[] is non-const and inserts missing keys. A
        // value of "none" means no option is expected for that part.
        auto values = r.values;
        if (values["language"] != "none") out.push_back("-Duser.language=" + values["language"]);
        if (values["country"] != "none") out.push_back("-Duser.country=" + values["country"]);
        return out;
    }
    // A fatal run: nothing built, the message on standard error, exit code 1.
    void expectFatal(const OptionsRun& r, const std::string& message) {
        EXPECT_EQ(r.result.exitCode, 1u);
        EXPECT_TRUE(startsWith(plainText(r.result.err), message)) << r.result.err;
        expectOptions(r.options, {});
    }
};

// ---- the whole list ----

TEST_F(JvmArgsTest, NineSourcesInTheirFixedOrder) {
    // Runs one service launch that feeds every source at once and expects the list in this order:
    // launcher properties, configured words with their include, version-specific words, locale
    // options, the default file, class path, -Xrs, crash file and the no-redirect property.
    makeDir(L"app\\bin\\conf");
    writeLines(bin(L"conf\\more.vmoptions"), {"-Dmore=1"});
    writeLines(bin(L"svc.vmoptions"), {"-Dfile=1"});
    // The configured words are split on spaces with quotes kept together, so "-Dquoted=a b" stays
    // one option, and the include is read where it stands in the text.
    std::wstring exe = app({{VmOptions, "-Dconf=1 -include-options conf\\more.vmoptions \"-Dquoted=a b\" "
                                  "-Dexe=${launcher:sys.launcherDirectory}"},
                            {VersionOptionCount, "2"},
                            {VersionOptionPrefix, "1.8"},
                            {VersionOptions, "-Xss2m -Dhome=${launcher:sys.jvmHome}"},
                            {10203, "1."},
                            {10204, "-Xss1m"},
                            {AllowJvmArguments, "1"},
                            {ClassPath, "A0lib\\app.jar"}});
    // --java selects C:\jre\bin\java.exe, which yields the jvmHome value C:\jre\bin\.. expected
    // below, and --version=1.8.0_91 matches the first version entry only.
    OptionsRun r = options(exe, L"--prop=-Dtarvo.moduleName=M --prop=-Dsun.java.command=M --service --noredir "
                                L"--java=C:\\jre\\bin\\java.exe --version=1.8.0_91 "
                                L"svc -J-Xmx1g -Dsun.locale.formatasdefault=false foo");
    ASSERT_EQ(r.result.exitCode, 0u) << r.result.err;
    OptionList expected = OptionList{"-Dtarvo.moduleName=M", "-Dsun.java.command=M",  // launcher properties
                                     "-Dconf=1", "-Dmore=1", "-Dquoted=a b", "-Dexe=" + exeDir(),  // key 123
                                     "-Xss2m", "-Dhome=C:\\jre\\bin\\..",  // version-specific
                                     // "-J" arguments: none in a service (JArgumentsOnlyWithKey125)
                                     "-Dsun.locale.formatasdefault=false"} +
                          userLocale(r) +
                          OptionList{"-Dfile=1",  // default VM options file
                                     "-Djava.class.path=" + exeDir() + "lib\\app.jar", "-Xrs",
                                     "-XX:ErrorFile=" + exeDir() + "hs_err_pid%p.log", "-Dzandorium.noRedir=true"};
    expectOptions(r.options, expected);
    // The driver also reports the count and flags it passed to the JVM. The count must equal the
    // list length, so nothing is built beyond the printed options.
    EXPECT_EQ(r.values["nOptions"], std::to_string(expected.size()));
    EXPECT_EQ(r.values["ignoreUnrecognized"], "1");
    EXPECT_EQ(r.values["version"], "0x00010002");
    EXPECT_EQ(r.values["extraInfoNull"], "1");

    std::string log = logText();
    EXPECT_TRUE(contains(log, "\nadding options\n")) << log;
    EXPECT_TRUE(contains(log, "\ncheck 2 version specific vm option lines for 1.8.0_91\n")) << log;
    // Only the first entry is checked: it matches, so the "1." entry never appears in the log.
    EXPECT_TRUE(contains(log, "\nchecking version 1.8 1\n")) << log;
    EXPECT_TRUE(contains(log, "\nadding specific -Xss2m -Dhome=${launcher:sys.jvmHome}\n")) << log;
    EXPECT_TRUE(contains(log, "\nservice: adding -Xrs\n")) << log;
    EXPECT_TRUE(contains(log, "\nvmoption count " + std::to_string(expected.size()) + "\n")) << log;
    // Every option is also logged with its index, so the log order is checked against the same
    // expected list.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(contains(log, "\nvmoption " + std::to_string(i) + ": " + expected[i] + "\n")) << i;
}

// Each case rewrites the default file and expects the option list plus whether the run's log
// records -Xrs being added. The crash file option only appears with --service, and the no-redirect
// property only with --noredir.
TEST_F(JvmArgsTest, RunModesDecideXrsAndNoRedir) {
    std::wstring exe = app();
    const std::string cp = "-Djava.class.path=";
    const std::string crash = "-XX:ErrorFile=" + exeDir() + "hs_err_pid%p.log";
    struct Case {
        const wchar_t* flags;
        std::vector<std::string> fileLines;
        OptionList expected;
        bool addsXrs;
    };
    // The last case shows that "-Xrs2" and "-xrs" do not count as present: the match is on the
    // whole option with exact case, so a service run still appends its own -Xrs.
    const Case cases[] = {
        {L"--service", {"-Dfile=1"}, {"-Dfile=1", cp, "-Xrs", crash}, true},
        // Already present: a service run keeps exactly the one it has, where it stands.
        {L"--service", {"-Xrs", "-Dfile=1"}, {"-Xrs", "-Dfile=1", cp, crash}, false},
        {L"", {"-Dfile=1"}, {"-Dfile=1", cp}, false},                               // /run-redirect
        {L"--noredir", {"-Dfile=1"}, {"-Dfile=1", cp, "-Dzandorium.noRedir=true"}, false},  // /run
        // Only a whole option counts as "-Xrs".
        {L"--service", {"-Xrs2", "-xrs"}, {"-Xrs2", "-xrs", cp, "-Xrs", crash}, true},
    };
    for (const Case& c : cases) {
        writeLines(bin(L"svc.vmoptions"), c.fileLines);
        OptionsRun r = options(exe, c.flags);
        SCOPED_TRACE(narrow(c.flags) + " " + join(c.fileLines, ","));
        expectOptions(r.options, c.expected);
        int runs = 0;
        // logText(n) is taken as the log of the n-th run. The loop stops at the first empty one,
        // so `runs` ends at this iteration's run.
        for (int n = 1; !logText(n).empty(); ++n) runs = n;
        EXPECT_EQ(contains(logText(runs), "service: adding -Xrs"), c.addsXrs);
    }
}

// A service's crash files go beside its console log when it keeps one, beside the
// executable otherwise; the heap dumps too when they are on without a path.
TEST_F(JvmArgsTest, AServicesCrashFilesGoBesideItsConsoleLog) {
    // The first run keeps a console log under logs\, so both the crash file and the heap dump path
    // point into exeDir()\logs\. The heap dump path is added only because the file turns dumps on
    // without naming a path.
    const std::string cp = "-Djava.class.path=";
    writeLines(bin(L"svc.vmoptions"), {"-XX:+HeapDumpOnOutOfMemoryError"});
    const std::string logs = exeDir() + "logs\\";
    OptionsRun r = options(app({{ConsoleLog, "logs\\console.log"}}), L"--service");
    ASSERT_EQ(r.result.exitCode, 0u) << r.result.err;
    expectOptions(r.options, {"-XX:+HeapDumpOnOutOfMemoryError", cp, "-Xrs",
                              "-XX:ErrorFile=" + logs + "hs_err_pid%p.log", "-XX:HeapDumpPath=" + logs});
    // The user's own choice, here through JAVA_TOOL_OPTIONS, is kept.
    writeLines(bin(L"named.vmoptions"), {"-XX:+HeapDumpOnOutOfMemoryError"});
    ProcessOptions named;
    // Both settings already appear in JAVA_TOOL_OPTIONS, so the second run expects neither option
    // to be added. named.exe reads its own named.vmoptions, written just above.
    named.env[L"JAVA_TOOL_OPTIONS"] = L"-XX:ErrorFile=D:\\crash\\hs.log -XX:HeapDumpPath=D:\\dumps";
    r = options(app(block({{ConsoleLog, "logs\\console.log"}}), L"named.exe"), L"--service", named);
    ASSERT_EQ(r.result.exitCode, 0u) << r.result.err;
    expectOptions(r.options, {"-XX:+HeapDumpOnOutOfMemoryError", cp, "-Xrs"});
}

// ---- version-specific options ----

TEST_F(JvmArgsTest, FirstMatchingVersionEntryOnly) {
    // Two entries: "1.8" then "1.", and only the first match applies. "11.0.2" fails both prefixes
    // because its second character is '1', not '.' or '8'. The quoted word keeps its space and
    // loses its quotes.
    std::wstring exe = app({{VersionOptionCount, "2"},
                            {VersionOptionPrefix, "1.8"},
                            {VersionOptions, "-Xss2m \"-Dspaced=a b\""},
                            {10203, "1."},
                            {10204, "-Xss1m"}});
    const std::pair<const wchar_t*, OptionList> cases[] = {
        {L"--version=1.8.0_91", {"-Xss2m", "-Dspaced=a b"}},
        {L"--version=1.7.0", {"-Xss1m"}},
        {L"--version=11.0.2", {}},
        {L"--version=1", {}},  // shorter than both prefixes
        {L"", {}},             // no JVM selected: nothing is checked
    };
    for (const auto& [flags, specific] : cases) {
        OptionsRun r = options(exe, flags);
        SCOPED_TRACE(narrow(flags));
        expectOptions(r.options, specific + OptionList{"-Djava.class.path="});
    }
}

// The log line "checking version  1" has two spaces because the prefix between them is empty, and
// "9 0" shows the first entry failing for 1.8.0.
TEST_F(JvmArgsTest, AbsentOrEmptyPrefixMatchesEveryVersion) {
    // Entry 1 has an empty prefix, so the later "1." entry is never reached.
    std::wstring empty = app(block({{VersionOptionCount, "3"},
                                    {VersionOptionPrefix, "9"},
                                    {VersionOptions, "-Dnine"},
                                    {10203, ""},
                                    {10204, "-Dany -Dtwo"},
                                    {10205, "1."},
                                    {10206, "-Dnever"}}),
                             L"empty.exe");
    expectOptions(options(empty, L"--version=1.8.0").options, {"-Dany", "-Dtwo", "-Djava.class.path="});
    EXPECT_TRUE(contains(logText(), "\nchecking version 9 0\nchecking version  1\n")) << logText();

    // Entry 0 is not in the block at all: its prefix reads as empty and matches.
    std::wstring absent = app(block({{VersionOptionCount, "2"}, {10203, "1."}, {10204, "-Dnever"}}), L"absent.exe");
    expectOptions(options(absent, L"--version=1.8.0").options, {"-Djava.class.path="});

    // A count of 0 switches the entries off.
    std::wstring off = app(block({{VersionOptionCount, "0"}, {VersionOptionPrefix, ""}, {VersionOptions, "-Dnever"}}), L"off.exe");
    expectOptions(options(off, L"--version=1.8.0").options, {"-Djava.class.path="});
    // logText(3) is the third run in this test, the off.exe one; with the count at 0 it logs no
    // version-specific check at all.
    EXPECT_FALSE(contains(logText(3), "version specific")) << logText(3);
}

// ---- "-J" arguments and locale options ----

TEST_F(JvmArgsTest, JArgumentsOnlyWithKey125) {
    // The arguments mix -J words before and after "svc", a quoted -J class path append, an
    // unexpanded reference and "x-J-no", which does not start with -J and so stays an ordinary
    // argument.
    writeLines(bin(L"svc.vmoptions"), {"-Dfile=1"});
    std::wstring args = L"-J-Xmx1g svc \"-J-classpath/a extra.jar\" foo -J-Dref=${launcher:sys.jvmHome} x-J-no";
    std::wstring on = app(block({{VmOptions, "-Dconf=1"}, {AllowJvmArguments, "1"}}), L"on.exe");
    // The default file follows the executable's name, so each packed name needs its own copy of
    // the file.
    CopyFileW(bin(L"svc.vmoptions").c_str(), bin(L"on.vmoptions").c_str(), FALSE);
    // -J options land after the configured words and before the file. The -J class path append
    // shows up at the end of the class path value, and the reference text is passed on unexpanded.
    expectOptions(options(on, args).options,
                  {"-Dconf=1", "-Xmx1g", "-Dref=${launcher:sys.jvmHome}", "-Dfile=1", "-Djava.class.path=;extra.jar"});
    // Both "0" and an empty value count as off: the -J words are neither added nor applied to the
    // class path.
    for (const char* value : {"0", ""}) {
        std::wstring off = app(block({{VmOptions, "-Dconf=1"}, {AllowJvmArguments, value}}), L"off.exe");
        CopyFileW(bin(L"svc.vmoptions").c_str(), bin(L"off.vmoptions").c_str(), FALSE);
        expectOptions(options(off, args).options, {"-Dconf=1", "-Dfile=1", "-Djava.class.path="});
    }
    // The service's child never: whoever may start the service chooses its arguments.
    OptionsRun service = options(on, L"--service " + args);
    expectOptions(service.options, {"-Dconf=1", "-Dfile=1", "-Djava.class.path=", "-Xrs",
                                    "-XX:ErrorFile=" + exeDir() + "hs_err_pid%p.log"});
    // logText(4) is the service run: the three runs before it came from on.exe and the two off.exe
    // variants.
    EXPECT_TRUE(contains(logText(4), "start argument -J-Xmx1g passed to main, not to the JVM")) << logText(4);
}

// Each case expects the last -Dsun.locale.formatasdefault argument to be copied through and user
// locale options added only when its value is not exactly "true". "TRUE" therefore adds them, and
// a run without that argument adds no locale options at all.
TEST_F(JvmArgsTest, LastLocaleArgumentDecidesTheUserOptions) {
    std::wstring exe = app();
    const std::string t = "-Dsun.locale.formatasdefault=true", f = "-Dsun.locale.formatasdefault=false";
    struct Case {
        const wchar_t* args;
        std::string option;  // empty: no locale options at all
        bool userOptions;
    };
    const Case cases[] = {
        {L"-Dsun.locale.formatasdefault=true", t, false},
        {L"-Dsun.locale.formatasdefault=false", f, true},
        {L"svc -Dsun.locale.formatasdefault=false x -Dsun.locale.formatasdefault=true", t, false},
        {L"-Dsun.locale.formatasdefault=true -Dsun.locale.formatasdefault=false", f, true},
        {L"-Dsun.locale.formatasdefault=TRUE", "-Dsun.locale.formatasdefault=TRUE", true},
        {L"svc -Duser.language=xx", "", false},
    };
    for (const Case& c : cases) {
        OptionsRun r = options(exe, c.args);
        SCOPED_TRACE(narrow(c.args));
        // The locale detection always finds a language, so the user options are really exercised.
        EXPECT_NE(r.values["language"], "none");
        OptionList expected;
        if (!c.option.empty()) expected.push_back(c.option);
        // userLocale(r) uses this run's detected language and country, so the case does not depend
        // on the test machine's locale.
        if (c.userOptions) expected = expected + userLocale(r);
        expectOptions(r.options, expected + OptionList{"-Djava.class.path="});
    }
}

// ---- VM options files ----

TEST_F(JvmArgsTest, DefaultFileNameFromTheExecutable) {
    // Both default names are deleted before each case because the files persist between cases. The
    // first case shows that svc.vmoptions wins over svc.exe.vmoptions, and the third that similar
    // names are not read.
    std::wstring exe = app();
    struct Case {
        std::vector<std::wstring> files;
        OptionList expected;
    };
    const Case cases[] = {
        {{L"svc.vmoptions", L"svc.exe.vmoptions"}, {"-Dfrom=svc.vmoptions"}},
        {{L"svc.exe.vmoptions"}, {"-Dfrom=svc.exe.vmoptions"}},
        {{L"other.vmoptions", L"svc.vmoptions.txt", L"svc.options"}, {}},
    };
    int runNumber = 0;
    for (const Case& c : cases) {
        for (const wchar_t* name : {L"svc.vmoptions", L"svc.exe.vmoptions"}) DeleteFileW(bin(name).c_str());
        for (const std::wstring& name : c.files) writeLines(bin(name), {"-Dfrom=" + narrow(name)});
        OptionsRun r = options(exe);
        ++runNumber;
        expectOptions(r.options, c.expected + OptionList{"-Djava.class.path="});
    }
    // Only the last run's log is checked; it is the third case, where neither default name exists,
    // so both tried names are logged.
    std::string log = logText(runNumber);
    std::string exePath = narrow(bin(L"svc.exe"));
    EXPECT_TRUE(contains(log, "\nvmoptions2: exe " + exePath + " file: " + exeDir() + "svc.vmoptions, file: 0000000000000000\n"))
        << log;
    EXPECT_TRUE(contains(log, "\nvmoptions: opts2: " + exePath + ".vmoptions, file: 0000000000000000\n")) << log;
    EXPECT_TRUE(contains(log, "\ndefault vmoptions file: 0000000000000000\n")) << log;
    // The module name is the long path here: its two names are not tried a second time.
    size_t starts = 0;
    // Counts non-overlapping starts of the try-both-names line; exactly one means the two names
    // were tried once.
    for (size_t at = log.find("\nvmoptions2: exe "); at != std::string::npos; at = log.find("\nvmoptions2: exe ", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << log;

    // The last four characters go, whatever they are.
    std::wstring dotted = app(block({}), L"my.app.exe");
    writeLines(bin(L"my.app.vmoptions"), {"-Dfrom=my.app"});
    writeLines(bin(L"my.vmoptions"), {"-Dfrom=my"});
    expectOptions(options(dotted).options, {"-Dfrom=my.app", "-Djava.class.path="});
}

// One file holds every line rule. Spaces around a line are trimmed but a leading tab is kept.
// Lines starting with '#' after spaces are comments, and blank lines vanish. An inline '#' stays,
// and a bare "-include-options" passes through as an option. Doubled CRs are removed, ${VAR}
// expands while %VAR% does not, and Ctrl-Z ends the file mid-line.
TEST_F(JvmArgsTest, LineRules) {
    std::wstring exe = app();
    std::string bytes =
        "   -Xmx512m   \r\n"
        "\t-Dtab=1\n"
        "  # a comment\r\n"
        "#-Dcommented=1\n"
        "\r\n"
        "      \n"
        "-Dx=1 # note\n"
        "-include-options \r\n"
        "-Dcr=1\r\r\n"
        "-Dlatin=\xE9\n"
        "-Ddir=${launcher:sys.launcherDirectory}\n"
        "-Denv=${JVMARGS_LINE_VAR}|%JVMARGS_LINE_VAR%\n"
        "-Dlast=1\x1A-Dafter-ctrl-z=1\n"
        "-Dnever=1\n";
    ASSERT_TRUE(writeFile(bin(L"svc.vmoptions"), bytes));
    ProcessOptions env;
    env.env[L"JVMARGS_LINE_VAR"] = L"from env";
    // The non-ASCII byte is compared against ansi() of the wide character, so the expectation
    // holds in whatever ANSI code page the machine uses.
    expectOptions(options(exe, L"", env).options,
                  {"-Xmx512m", "\t-Dtab=1", "-Dx=1 # note", "-include-options", "-Dcr=1", "-Dlatin=" + ansi(L"\u00e9"),
                   "-Ddir=" + exeDir(), "-Denv=from env|%JVMARGS_LINE_VAR%", "-Dlast=1", "-Djava.class.path="});
}

TEST_F(JvmArgsTest, LinesLongerThanTheBufferArriveInPieces) {
    std::wstring exe = app();
    // A 40000-byte line is expected as a 29999-byte piece and a 10001-byte piece. `exact` is 8 +
    // 29991 = 29999 bytes and arrives whole. `twoBuffers` is 6 + 59992 = 59998 bytes, two full
    // pieces.
    std::string longLine = "-Dlong=" + std::string(40000 - 7, 'x');
    std::string exact = "-Dexact=" + std::string(29999 - 8, 'y');
    std::string twoBuffers = "-Dtwo=" + std::string(2 * 29999 - 6, 'z');
    writeLines(bin(L"svc.vmoptions"), {longLine, exact, twoBuffers, "-Dnext=1"});
    expectOptions(options(exe).options,
                  {longLine.substr(0, 29999), longLine.substr(29999), exact, twoBuffers.substr(0, 29999),
                   twoBuffers.substr(29999), "-Dnext=1", "-Djava.class.path="});
    EXPECT_TRUE(contains(logText(), "longer than 29999 bytes")) << logText().substr(0, 2000);
}

// Expansions that would outgrow the line buffer are refused; include names that no
// name buffer holds are not opened.
TEST_F(JvmArgsTest, OverlongValuesInVmOptionsFiles) {
    // A 20000-character expansion fits the line, but 31000 characters do not, so that reference
    // stays literal. The 6500-character include name exceeds 5999 and is neither opened nor logged
    // as read, while "-Dend=1" after it is still read.
    std::string longName(6500, 'n');
    writeLines(bin(L"svc.vmoptions"), {"-Dfits=${JVMARGS_WIDE}", "-Dbig=${JVMARGS_HUGE}",
                                       "-include-options " + longName, "-Dend=1"});
    ProcessOptions env;
    env.env = {{L"JVMARGS_WIDE", std::wstring(20000, L'w')}, {L"JVMARGS_HUGE", std::wstring(31000, L'h')}};
    expectOptions(options(app(), L"", env).options,
                  {"-Dfits=" + std::string(20000, 'w'), "-Dbig=${JVMARGS_HUGE}", "-Dend=1", "-Djava.class.path="});
    std::string log = logText();
    EXPECT_TRUE(contains(log, "expansion of a variable refused")) << log.substr(0, 3000);
    EXPECT_TRUE(contains(log, "vmoptions include name longer than 5999 characters, not read: nnnn")) << log.substr(0, 3000);
    EXPECT_FALSE(contains(log, "adding vmoptions from")) << log.substr(0, 3000);
}

// The nested include extra.vmoptions is found in conf, not bin, because names resolve against the
// including file. "..\..\shared" climbs from conf to app\shared, and a missing include is skipped
// with only log lines.
TEST_F(JvmArgsTest, IncludesResolveAgainstTheIncludingFile) {
    makeDir(L"app\\bin\\conf");
    makeDir(L"app\\shared");
    writeLines(bin(L"svc.vmoptions"), {"-Dstart=1", "-include-options conf\\more.vmoptions",
                                       "-include-options ${launcher:sys.launcherDirectory}abs.vmoptions",
                                       "-include-options missing.vmoptions", "-Dend=1"});
    writeLines(bin(L"conf\\more.vmoptions"),
               {"-Dmore=1", "-include-options extra.vmoptions", "-include-options ..\\..\\shared\\up.vmoptions",
                "-classpath/a more.jar"});
    writeLines(bin(L"conf\\extra.vmoptions"), {"-Dextra=conf"});
    writeLines(bin(L"extra.vmoptions"), {"-Dextra=bin"});
    writeLines(dir / L"app\\shared\\up.vmoptions", {"-Dup=1"});
    writeLines(bin(L"abs.vmoptions"), {"-Dabs=1"});
    expectOptions(options(app()).options, {"-Dstart=1", "-Dmore=1", "-Dextra=conf", "-Dup=1", "-Dabs=1", "-Dend=1",
                                           "-Djava.class.path=;more.jar"});
    std::string log = logText();
    // The log shows each include's resolved path in angle brackets and the name as written in
    // parentheses.
    EXPECT_TRUE(contains(log, " <" + exeDir() + "conf\\more.vmoptions> (conf\\more.vmoptions)\n")) << log;
    EXPECT_TRUE(contains(log, " <" + exeDir() + "conf\\extra.vmoptions> (extra.vmoptions)\n")) << log;
    EXPECT_TRUE(contains(log, "\nadding vmoptions from (0000000000000000) <" + exeDir() +
                                  "missing.vmoptions> (missing.vmoptions)\nadding vmoptions 2\nadding vmoptions 3\n"))
        << log;
    // File lines are expanded before they are applied, so the include name is expanded already.
    EXPECT_TRUE(contains(log, "\nafter exp from " + exeDir() + "abs.vmoptions " + exeDir() + "abs.vmoptions\n")) << log;
}

// Configured words and "-J" arguments have no including file: their includes resolve
// against the executable's directory.
TEST_F(JvmArgsTest, IncludesFromWordsResolveAgainstTheExecutable) {
    // words.vmoptions sits in conf, so its own include of next.vmoptions resolves against conf.
    // Only the words in the configured text and the -J argument resolve against the executable's
    // directory. Included options appear where the include word stands.
    makeDir(L"app\\bin\\conf");
    writeLines(bin(L"conf\\words.vmoptions"), {"-Dwords=1", "-include-options next.vmoptions"});
    writeLines(bin(L"conf\\next.vmoptions"), {"-Dnext=1"});
    writeLines(bin(L"conf\\j.vmoptions"), {"-Dj=1"});
    std::wstring exe = app({{VmOptions, "-Da -include-options conf\\words.vmoptions -Db"}, {AllowJvmArguments, "1"}});
    expectOptions(options(exe, L"\"-J-include-options conf\\j.vmoptions\"").options,
                  {"-Da", "-Dwords=1", "-Dnext=1", "-Db", "-Dj=1", "-Djava.class.path="});
    // "-J" text is not expanded as a line: only the include name is, on its own.
    expectOptions(options(exe, L"\"-J-include-options ${launcher:sys.launcherDirectory}conf\\j.vmoptions\"").options,
                  {"-Da", "-Dwords=1", "-Dnext=1", "-Db", "-Dj=1", "-Djava.class.path="});
    // logText(2) is the second run: the name is logged once expanded, next to the original
    // reference text.
    EXPECT_TRUE(contains(logText(2), "\nafter exp from " + exeDir() +
                                         "conf\\j.vmoptions ${launcher:sys.launcherDirectory}conf\\j.vmoptions\n"))
        << logText(2);
}

// Five includes are refused as cycles. svc including itself, loop including ..\svc and itself, and
// ..\SVC.VMOPTIONS and ..\conf\.\loop.vmoptions, which differ only in case or a "." step. Each of
// them is expected to count.
TEST_F(JvmArgsTest, IncludeCyclesAreReadOnce) {
    makeDir(L"app\\bin\\conf");
    writeLines(bin(L"svc.vmoptions"), {"-Dbefore", "-include-options svc.vmoptions",
                                       "-include-options conf\\loop.vmoptions", "-Dafter"});
    writeLines(bin(L"conf\\loop.vmoptions"),
               {"-Dloop", "-include-options ..\\svc.vmoptions", "-include-options loop.vmoptions",
                "-include-options ..\\SVC.VMOPTIONS", "-include-options ..\\conf\\.\\loop.vmoptions", "-Dloop-end"});
    expectOptions(options(app()).options, {"-Dbefore", "-Dloop", "-Dloop-end", "-Dafter", "-Djava.class.path="});
    std::string log = logText();
    size_t cycles = 0;
    for (size_t at = log.find("include cycle"); at != std::string::npos; at = log.find("include cycle", at + 1)) ++cycles;
    EXPECT_EQ(cycles, 5u) << log;
}

// Reading a file twice one after the other is no cycle.
TEST_F(JvmArgsTest, SameFileIncludedTwiceSideBySide) {
    // A cycle here is a file still open further up the include chain. Once common.vmoptions has
    // been read to its end, reading it again is allowed.
    writeLines(bin(L"svc.vmoptions"), {"-include-options common.vmoptions", "-Dmiddle",
                                       "-include-options common.vmoptions"});
    writeLines(bin(L"common.vmoptions"), {"-Dcommon"});
    expectOptions(options(app()).options, {"-Dcommon", "-Dmiddle", "-Dcommon", "-Djava.class.path="});
}

TEST_F(JvmArgsTest, IncludeDepthIsBounded) {
    makeDir(L"app\\bin\\chain");
    // Each chain file dK includes d(K+1) from the same folder, since includes resolve against the
    // including file.
    writeLines(bin(L"svc.vmoptions"), {"-Ddefault", "-include-options chain\\d1.vmoptions"});
    OptionList expected = {"-Ddefault"};
    for (int k = 1; k <= 40; ++k) {
        std::string name = "d" + std::to_string(k);
        writeLines(bin(L"chain\\" + widen(name) + L".vmoptions"),
                   {"-D" + name, "-include-options d" + std::to_string(k + 1) + ".vmoptions"});
        // The default file is the first of 32 nested files.
        if (k <= 31) expected.push_back("-D" + name);
    }
    expected.push_back("-Djava.class.path=");
    expectOptions(options(app()).options, expected);
    EXPECT_TRUE(contains(logText(), "nested deeper than 32 files, " + exeDir() + "chain\\d32.vmoptions not read"))
        << logText();
}

// Advances by one after each hit, so overlapping occurrences are counted too.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Neither cycles nor depth: d<k> includes d<k+1> twice, so an unbounded reader would
// read d20 2^19 times. The whole run reads at most 100 files, in reading order, and
// says so once.
TEST_F(JvmArgsTest, FanOutIncludesEndAfterAHundredFiles) {
    // With two includes per level, d20 would be reached 2^19 times. Only the 100-file bound keeps
    // the run short, and timedOut checks that it ends.
    const int depth = 20;
    makeDir(L"app\\bin\\fan");
    writeLines(bin(L"svc.vmoptions"), {"-Ddefault", "-include-options fan\\d1.vmoptions"});
    for (int k = 1; k <= depth; ++k) {
        std::vector<std::string> lines = {"-Dd" + std::to_string(k)};
        if (k < depth) lines.insert(lines.end(), 2, "-include-options d" + std::to_string(k + 1) + ".vmoptions");
        writeLines(bin(L"fan\\d" + std::to_wstring(k) + L".vmoptions"), lines);
    }
    OptionList expected = {"-Ddefault"};
    // Replays the launcher's depth-first reading order. Each file adds one option, "-Ddefault"
    // included, so stopping at 100 options means stopping at 100 files, the bound under test.
    std::function<void(int)> read = [&](int k) {
        if (expected.size() == 100) return;
        expected.push_back("-Dd" + std::to_string(k));
        if (k < depth)
            for (int twice = 0; twice < 2; ++twice) read(k + 1);
    };
    read(1);
    expected.push_back("-Djava.class.path=");
    OptionsRun r = options(app());
    EXPECT_FALSE(r.result.timedOut);
    expectOptions(r.options, expected);
    std::string log = logText();
    EXPECT_EQ(occurrences(log, "the most for one run"), 1u) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_TRUE(contains(log, "\nERROR: vmoptions: 100 files read, the most for one run: " + exeDir() + "fan\\d"))
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

// One bounded run: how the default file is built, how many of its lines are expected in the list,
// and the log line expected at the bound, empty when no bound is hit.
struct WorkBoundCase {
    const char* name;
    size_t lines;       // lines in the default file
    size_t lineLength;  // bytes of each line without its end
    size_t applied;     // lines that reach the list
    std::string logLine;
};

// Lines and their bytes are bounded too: one file of many lines or of long lines is
// read up to the bound, the rest of it is not.
TEST_F(JvmArgsTest, LinesAndBytesOfOneRunAreBounded) {
    // The first case stops at 2000 of 2005 lines. In the second, a 35th line would make 35 * 29001
    // = 1015035 bytes, over the 1000000 bound, so 34 lines are applied. The third stays under both
    // bounds and must log nothing.
    const WorkBoundCase cases[] = {
        {"lines", 2005, 20, 2000,
         "ERROR: vmoptions: 2000 lines read, the most for one run: the rest of (default vmoptions file) and of every "
         "file not read\n"},
        // Each line counts with its line feed: 34 lines of 29001 bytes fit 1000000 bytes.
        {"bytes", 40, 29000, 34,
         "ERROR: vmoptions: 986034 bytes read, the most for one run is 1000000: the rest of (default vmoptions file) "
         "and of every file not read\n"},
        {"below both bounds", 1999, 20, 1999, ""},
    };
    int number = 0;
    for (const WorkBoundCase& c : cases) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.lines; ++i) {
            std::string head = "-Dline" + std::to_string(i) + "=";
            lines.push_back(head + std::string(c.lineLength - head.size(), 'v'));
        }
        // Each case packs its own executable and default file, and each case is one run, so
        // logText(number) is that case's log.
        std::wstring exe = app(block({}), L"bound" + std::to_wstring(++number) + L".exe");
        writeLines(bin(L"bound" + std::to_wstring(number) + L".vmoptions"), lines);
        OptionList expected(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.applied));
        expected.push_back("-Djava.class.path=");
        expectOptions(options(exe).options, expected);
        std::string log = logText(number);
        if (c.logLine.empty()) {
            EXPECT_FALSE(contains(log, "the most for one run")) << c.name;
        } else {
            EXPECT_TRUE(contains(log, "\n" + c.logLine)) << c.name << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        }
    }
}

// A device opens like a file, but reading COM1 waits for a line that never comes: only
// files on disk are read.
TEST_F(JvmArgsTest, DevicesAreNotReadAsIncludes) {
    // COM1, NUL and CON are given as includes between two ordinary options, and only the ordinary
    // ones may reach the list.
    writeLines(bin(L"svc.vmoptions"),
               {"-Da", "-include-options COM1", "-include-options NUL", "-include-options CON", "-Db"});
    ProcessOptions noInput;
    // A bounded wait, so a read that blocks on a device shows up as timedOut instead of hanging
    // the test.
    noInput.timeoutMs = 30000;
    OptionsRun r = options(app(), L"", noInput);
    EXPECT_FALSE(r.result.timedOut);
    expectOptions(r.options, {"-Da", "-Db", "-Djava.class.path="});
    std::string log = logText();
    for (const char* device : {"COM1", "NUL"})
        EXPECT_TRUE(contains(log, "\nERROR: vmoptions: " + exeDir() + device + " is no file on disk (type 2), not read\n"))
            << device << log;
}

// An editor may hold the files open for writing while the launcher reads them.
TEST_F(JvmArgsTest, FilesOpenElsewhereForWritingAreRead) {
    writeLines(bin(L"svc.vmoptions"), {"-Ddefault", "-include-options inc.vmoptions"});
    writeLines(bin(L"inc.vmoptions"), {"-Dincluded"});
    std::vector<HANDLE> held;
    for (const wchar_t* name : {L"svc.vmoptions", L"inc.vmoptions"}) {
        // Opens each file for writing with read and write sharing, so the launcher's open fails
        // unless it also allows other writers.
        HANDLE h = CreateFileW(bin(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        held.push_back(h);
    }
    expectOptions(options(app()).options, {"-Ddefault", "-Dincluded", "-Djava.class.path="});
    // The handles stay open until the run has finished reading both files.
    for (HANDLE h : held) CloseHandle(h);
}

TEST_F(JvmArgsTest, FileClassPathLinesOverrideConfiguredOnes) {
    // "-classpath" in the file replaces every earlier class path, including the configured
    // "-classpath c123.jar", and its /a lines append. The configured /p prepend still comes first:
    // p123.jar;file.jar;a2.jar.
    writeLines(bin(L"svc.vmoptions"), {"-classpath file.jar", "-classpath/a a1.jar", "-classpath/a a2.jar"});
    // Key 121 would end the run if it were read: with a replacement it never is.
    std::wstring exe = app({{VmOptions, "\"-classpath c123.jar\" \"-classpath/p p123.jar\" -Dconf"},
                            {ClassPath, "A1lib\\missing.jar;E1JVMARGS_NEVER_DEFINED"}});
    OptionsRun r = options(exe);
    // A replaced key is never read, so its required missing entries do not end the run and no
    // entry is logged.
    EXPECT_EQ(r.result.exitCode, 0u) << r.result.err;
    expectOptions(r.options, {"-Dconf", "-Djava.class.path=p123.jar;file.jar;a2.jar"});
    EXPECT_FALSE(contains(logText(), "classpath entr")) << logText();
}

// ---- class path ----

TEST_F(JvmArgsTest, ScannedDirectoriesInDirectoryOrderJarsBeforeZips) {
    // Both folders are scanned for *.jar first, then *.zip. z.JAR counts, while readme.txt and a
    // file named just "jar" do not, giving 5 + 2 = 7 entries. The trailing ';' in the key adds no
    // third entry.
    makeDir(L"app\\lib");
    makeDir(L"app\\lib\\common");
    makeDir(L"app\\lib\\server");
    for (const char* name : {"b.jar", "a.jar", "c.zip", "readme.txt", "z.JAR", "a.zip", "jar"})
        writeFile(dir / (L"app\\lib\\common\\" + widen(name)), "x");
    for (const char* name : {"s.jar", "t.zip"}) writeFile(dir / (L"app\\lib\\server\\" + widen(name)), "x");
    std::wstring exe = app({{ClassPath, "S1..\\lib\\common;S1..\\lib\\server;"}});

    // The expectation reuses the file system's own enumeration order instead of sorting, so it
    // holds on any volume.
    std::vector<std::string> entries;
    for (const char* folder : {"common", "server"})
        for (const wchar_t* pattern : {L"*.jar", L"*.zip"})
            for (const std::string& name : directoryOrder(dir / (L"app\\lib\\" + widen(folder)), pattern))
                entries.push_back(exeDir() + "..\\lib\\" + folder + "\\" + name);
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(classPath(exe), "-Djava.class.path=" + join(entries, ";"));
    std::string log = logText();
    EXPECT_TRUE(contains(log, "\nclasspath entry S1..\\lib\\common;S1..\\lib\\server;\nclasspath entries 2\n")) << log;
}

// The key splits into 13 pieces, and the empty one between ";;" is not counted, which leaves 12
// entries. Optional A and D entries are added whether or not the file exists, and the reference in
// the last one is expanded against the executable's directory.
TEST_F(JvmArgsTest, OptionalEntriesAndShortEntries) {
    makeDir(L"app\\lib");
    makeDir(L"app\\lib\\empty");
    writeFile(bin(L"there.jar"), "x");
    std::wstring exe =
        app({{ClassPath, "A;S;;E;A0lib\\missing.jar;D0other\\missing2.jar;S0..\\lib\\none;S1..\\lib\\empty;"
                   "E0JVMARGS_UNSET_VAR;X0what;X;D1there.jar;A0${launcher:sys.launcherDirectory}x.jar"}});
    // Missing A and D entries are still added; S, E and unknown types add nothing.
    EXPECT_EQ(classPath(exe), "-Djava.class.path=" + exeDir() + "lib\\missing.jar;" + exeDir() +
                                  "other\\missing2.jar;" + exeDir() + "there.jar;" + exeDir() + "x.jar");
    std::string log = logText();
    EXPECT_TRUE(contains(log, "\nclasspath entries 12\n")) << log;
    for (const char* entry : {"A", "S", "E", "X"})
        EXPECT_TRUE(contains(log, std::string("classpath entry \"") + entry + "\" has no type and flag, skipped"))
            << entry;
}

TEST_F(JvmArgsTest, EnvironmentEntriesAreUsedUnchanged) {
    // The first E entry's value is wrapped in quotes, and they are removed. The list value keeps
    // its inner ';' without doubling the trailing one. The relative path is used as written, not
    // made absolute, and ${JVMARGS_CP_NAME} expands to the name of the variable that is then
    // looked up.
    std::wstring exe = app({{ClassPath, "E1JVMARGS_CP_Q;E0JVMARGS_CP_LIST;E1JVMARGS_CP_REL;E1${JVMARGS_CP_NAME};A0z.jar"}});
    ProcessOptions env;
    env.env = {{L"JVMARGS_CP_Q", L"\"C:\\x.jar\""},
               {L"JVMARGS_CP_LIST", L"C:\\a.jar;C:\\b.jar;"},
               {L"JVMARGS_CP_REL", L"rel\\..\\y.jar"},
               {L"JVMARGS_CP_NAME", L"JVMARGS_CP_NAMED"},
               {L"JVMARGS_CP_NAMED", L"\"named.jar"}};
    EXPECT_EQ(classPath(exe, L"", env),
              "-Djava.class.path=C:\\x.jar;C:\\a.jar;C:\\b.jar;rel\\..\\y.jar;\"named.jar;" + exeDir() + "z.jar");
}

TEST_F(JvmArgsTest, RequiredEntriesMissingEndTheRun) {
    makeDir(L"app\\lib");
    // 7000 characters are more than the expansion may add, so ${JVMARGS_BIG} is expected to stay
    // unexpanded in the message.
    std::wstring big(7000, L'b');
    struct Case {
        std::string classPath;
        std::string message;
    };
    const Case cases[] = {
        {"S1..\\lib\\none", "File or directory ..\\lib\\none not found or empty\n"},
        {"A1lib\\missing.jar", "File or directory lib\\missing.jar not found or empty\n"},
        // The message names the entry as expanded.
        {"A0x.jar;D1${launcher:sys.launcherDirectory}gone.jar",
         "File or directory " + exeDir() + "gone.jar not found or empty\n"},
        {"E1JVMARGS_UNSET_VAR", "The environment variable JVMARGS_UNSET_VAR has to be defined"},
        {"E1${JVMARGS_NAME}", "The environment variable JVMARGS_UNSET_VAR has to be defined"},
        {"X1what", "File or directory what not found or empty\n"},
        // An expansion that does not fit is refused: the reference stays and names nothing.
        {"S1${JVMARGS_BIG}", "File or directory ${JVMARGS_BIG} not found or empty\n"},
    };
    for (const Case& c : cases) {
        // Every case packs the same name, fatal.exe, so the last packing decides what runs.
        std::wstring exe = app(block({{ClassPath, c.classPath}}), L"fatal.exe");
        ProcessOptions env;
        env.env = {{L"JVMARGS_NAME", L"JVMARGS_UNSET_VAR"}, {L"JVMARGS_BIG", big}};
        SCOPED_TRACE(c.classPath);
        expectFatal(options(exe, L"", env), c.message);
    }
}

// Key 121 is read whole: an entry far behind the first 6000 bytes still counts.
TEST_F(JvmArgsTest, LongConfiguredClassPathIsReadWhole) {
    // Each entry is 23 bytes, for example "A0C:\k\archive-1000.jar", so 400 entries and 399
    // separators make 9599 bytes, past 6000.
    std::vector<std::string> entries, expected;
    for (int i = 0; i < 400; ++i) {
        std::string path = "C:\\k\\archive-" + std::to_string(1000 + i) + ".jar";
        entries.push_back("A0" + path);
        expected.push_back(path);
    }
    std::string key = join(entries, ";");
    ASSERT_GT(key.size(), 6000u);
    EXPECT_EQ(classPath(app(block({{ClassPath, key}}), L"long.exe")), "-Djava.class.path=" + join(expected, ";"));
    // A required missing entry placed last is fatal, which shows the text was read to its very
    // end.
    expectFatal(options(app(block({{ClassPath, key + ";A1C:\\k\\required-last.jar"}}), L"last.exe")),
                "File or directory C:\\k\\required-last.jar not found or empty\n");
}

TEST_F(JvmArgsTest, OverlongValuesInTheClassPath) {
    // An environment value beyond 6000 bytes is a path list like any other: used whole.
    std::vector<std::string> jars;
    // Entries like "C:\env\lib-0.jar" are about 16 bytes each, so 500 of them with separators
    // exceed 6000 bytes.
    for (int i = 0; i < 500; ++i) jars.push_back("C:\\env\\lib-" + std::to_string(i) + ".jar");
    std::string value = join(jars, ";");
    ASSERT_GT(value.size(), 6000u);
    ProcessOptions env;
    env.env[L"JVMARGS_LONG_CP"] = widen(value);
    EXPECT_EQ(classPath(app(block({{ClassPath, "E1JVMARGS_LONG_CP;A0tail.jar"}}), L"env.exe"), L"", env),
              "-Djava.class.path=" + value + ";" + exeDir() + "tail.jar");

    // An entry text of 6000 bytes or more names no usable path: refused, never cut.
    std::string longText(6500, 'q');
    EXPECT_EQ(classPath(app(block({{ClassPath, "A0" + longText + ";A0after.jar"}}), L"optional.exe")),
              "-Djava.class.path=" + exeDir() + "after.jar");
    EXPECT_TRUE(contains(logText(2), "classpath entry longer than 5999 bytes, not used: qqq")) << logText(2).substr(0, 3000);
    // The same 6500-byte text as a required scanned entry is fatal. The message starts with the
    // entry's text but is expected to hold fewer than 6000 of its characters.
    OptionsRun r = options(app(block({{ClassPath, "A0a.jar;S1" + longText}}), L"required.exe"));
    expectFatal(r, "File or directory qqqqqqqqqq");
    EXPECT_FALSE(contains(plainText(r.result.err), std::string(6000, 'q'))) << "argument cut to the message buffer";
}

TEST_F(JvmArgsTest, LongConfiguredOptionsAreReadWhole) {
    std::vector<std::string> words;
    // Words like "-Dkey1000=v" are 11 bytes each, so 700 of them with spaces make 8399 bytes. The
    // expansion at the end must still be applied after them.
    for (int i = 0; i < 700; ++i) words.push_back("-Dkey" + std::to_string(1000 + i) + "=v");
    std::string key = join(words, " ");
    ASSERT_GT(key.size(), 6000u);
    expectOptions(options(app({{VmOptions, key + " -Dexe=${launcher:sys.launcherDirectory}"}})).options,
                  OptionList(words) + OptionList{"-Dexe=" + exeDir(), "-Djava.class.path="});

    // Expansions may add up to one text buffer to the configured text, not more.
    ProcessOptions env;
    // The 5000-character value is expected to expand and the 7000-character one to stay as a
    // literal reference.
    env.env = {{L"JVMARGS_5000", std::wstring(5000, L'f')}, {L"JVMARGS_7000", std::wstring(7000, L's')}};
    std::wstring exe = app(block({{VmOptions, "-Dfits=${JVMARGS_5000} -Dbig=${JVMARGS_7000}"}}), L"grow.exe");
    expectOptions(options(exe, L"", env).options,
                  {"-Dfits=" + std::string(5000, 'f'), "-Dbig=${JVMARGS_7000}", "-Djava.class.path="});
}

TEST_F(JvmArgsTest, WorkDirectoryArchivesComeAfterThePrependedPart) {
    // Six packed files get the bytes "PK", c.txt among them. With --extract they land in a work
    // directory that is scanned, and the file's two class path lines are the only options besides
    // the class path.
    pack::Block b = block({{ClassPath, "A0x.jar"}});
    for (const char* name : {"a.jar", "b.zip", "c.txt", "d.jar", "user\\u.jar", "user\\v.zip"})
        b.files.push_back({name, {'P', 'K'}});
    std::wstring exe = app(b);
    writeLines(bin(L"svc.vmoptions"), {"-classpath/p p.jar", "-classpath/a a.jar"});
    OptionsRun r = options(exe, L"--extract");
    ASSERT_EQ(r.result.exitCode, 0u) << r.result.err;
    ASSERT_EQ(r.options.size(), 1u);
    std::string text = r.options[0];
    // The work directory is the one folder the run created in its temporary directory.
    std::vector<std::string> created = directoryOrder(tmpDir(), L"*");
    std::erase_if(created, [&](const std::string& n) {
        return n == "." || n == ".." || !(GetFileAttributesW((tmpDir() + L"\\" + widen(n)).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    });
    ASSERT_EQ(created.size(), 1u);
    std::wstring work = tmpDir() + L"\\" + widen(created[0]);
    // Expected order: the /p prepend, then jars before zips of the work directory, then of its
    // user subfolder, then configured x.jar and the /a append, 8 entries in all.
    std::vector<std::string> entries = {"p.jar"};
    for (const std::wstring& folder : {work, work + L"\\user"})
        for (const wchar_t* pattern : {L"*.jar", L"*.zip"})
            for (const std::string& name : directoryOrder(folder, pattern)) entries.push_back(narrow(folder) + "\\" + name);
    entries.push_back(exeDir() + "x.jar");
    entries.push_back("a.jar");
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(text, "-Djava.class.path=" + join(entries, ";"));
}

TEST_F(JvmArgsTest, InstallerFlavorAddsTheRuntimeJar) {
    // Flavor "z" puts the runtime jar under the application directory first. "..\" and
    // "..\..\app\." both resolve to app, and an absent key means the executable's directory. A
    // 6500-character directory leaves the class path empty, and flavor "t" adds no jar.
    const std::pair<std::vector<std::pair<int32_t, std::string>>, std::string> cases[] = {
        {{{Flavor, "z"}, {ApplicationDirectory, "..\\"}}, narrow(dir / L"app") + "\\.zandorium\\zdrruntime.jar"},
        {{{Flavor, "z"}, {ApplicationDirectory, "..\\..\\app\\."}}, narrow(dir / L"app") + "\\.zandorium\\zdrruntime.jar"},
        {{{Flavor, "z"}}, exeDir() + ".zandorium\\zdrruntime.jar"},
        {{{Flavor, "z"}, {ClassPath, "A0x.jar"}}, exeDir() + ".zandorium\\zdrruntime.jar;" + exeDir() + "x.jar"},
        {{{Flavor, "t"}, {ApplicationDirectory, "..\\"}}, ""},
        // No directory is that long: the jar is left out rather than put under a cut path.
        {{{Flavor, "z"}, {ApplicationDirectory, std::string(6500, 'd')}}, ""},
    };
    int n = 0;
    for (const auto& [keys, expected] : cases) {
        // Each case gets its own executable name, so no case reads another's default file.
        std::wstring exe = app(block(keys), L"flavor" + std::to_wstring(++n) + L".exe");
        EXPECT_EQ(classPath(exe), "-Djava.class.path=" + expected);
    }
}

// addArchives on one directory, without the rest of the class path.
TEST_F(JvmArgsTest, ArchivesOfOneDirectory) {
    // The driver's archives command scans one directory for one extension, given with or without a
    // leading dot. Each hit ends with ';', an empty folder reports found=1 with nothing listed,
    // and an absent one found=0.
    makeDir(L"scan");
    makeDir(L"scan\\inner.jar");
    makeDir(L"empty");
    for (const char* name : {"one.jar", "two.zip", "three.JAR", "four.jar.txt", "five.jarx"})
        writeFile(dir / (L"scan\\" + widen(name)), "x");
    std::wstring exe = app();
    struct Case {
        std::wstring directory;
        const wchar_t* extension;
        const wchar_t* pattern;
        bool found;
    };
    const Case cases[] = {
        {dir / L"scan", L"jar", L"*.jar", true},
        {dir / L"scan", L".zip", L"*.zip", true},
        {dir / L"empty", L"jar", L"*.jar", true},
        {dir / L"none", L"jar", L"*.jar", false},
    };
    for (const Case& c : cases) {
        auto values = driverResults(run(exe, L"archives " + quoteArgument(c.directory) + L" " + c.extension));
        std::vector<std::string> expected;
        // The expected names come from the same FindFirstFileW pattern, so they match whatever
        // that pattern returns, including three.JAR.
        for (const std::string& name : directoryOrder(c.directory, c.pattern))
            expected.push_back(narrow(c.directory) + "\\" + name + ";");
        SCOPED_TRACE(narrow(c.directory) + " " + narrow(c.extension));
        EXPECT_EQ(values["found"], c.found ? "1" : "0");
        EXPECT_EQ(values["classpath"], join(expected, ""));
    }
    auto values = driverResults(run(exe, L"archives " + quoteArgument(dir / L"scan") + L" jar"));
    // The folder named inner.jar is listed like a file, while four.jar.txt, whose extension is
    // txt, is not.
    EXPECT_TRUE(contains(values["classpath"], "\\scan\\inner.jar;"));
    EXPECT_FALSE(contains(values["classpath"], "four.jar.txt"));
}

}  // namespace
}  // namespace tarvo::test
