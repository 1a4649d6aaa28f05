// The launcher on a real JVM: Debian's java, started under Wine by the real-JVM bridge
// (testsupport/realjvm), whose jvm.dll carries the launcher's JNI calls to the real JVM.
// The witnesses are what the real Java side did (its output, the redirect files, the
// shutdown hook's line), the launcher's exit code and log, and the process lists of both
// sides: no Linux process of a test may outlive it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configkeys.h"
#include "linuxjava.h"
#include "servicefixture.h"
#include "startedprocess.h"

namespace tarvo::test {
namespace {

void copyTree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copyTree(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// A packed launcher whose Java home is a copy of the bridge's (dist/testsupport/realjvm)
// in the test's folder, with the runtime jar and the test applications in its lib folder.
class RealJvm : public ServiceTest {
protected:
    RealJvm() {
        home = dir / L"jre";
        copyTree(distDir() + L"\\testsupport\\realjvm", home);
        lib = dir / L"lib";
        CreateDirectoryW(lib.c_str(), nullptr);
        std::wstring jars = windowsPath(TARVO_REALJVM_JARS_UNIX);
        CopyFileW((distDir() + L"\\tarvo-runtime.jar").c_str(), runtimeJar().c_str(), FALSE);
        CopyFileW((jars + L"\\hello.jar").c_str(), helloJar().c_str(), FALSE);
        CopyFileW((jars + L"\\realjvm-testapp.jar").c_str(), appJar().c_str(), FALSE);
        marker = realjvm::unixPath(home);
    }

    void TearDown() override {
        // Whatever the test did, nothing of it may keep running on the Linux side.
        EXPECT_TRUE(waitForNoLinuxProcesses()) << linuxProcessList();
    }

    std::wstring runtimeJar() const { return lib + L"\\tarvo-runtime.jar"; }
    std::wstring helloJar() const { return lib + L"\\hello.jar"; }
    std::wstring appJar() const { return lib + L"\\realjvm-testapp.jar"; }

    static std::string classPath(const std::vector<std::wstring>& jars) {
        std::string text;
        for (const std::wstring& jar : jars) text += "A1" + narrow(jar) + ";";
        return text;
    }

    // The keys of a launcher that runs the test application (ArgsApp) with `options`.
    std::vector<std::pair<int32_t, std::string>> appKeys(const std::string& options) const {
        return {{Flavor, "t"}, {MainClass, "tarvo.realjvmtest.ArgsApp"}, {ClassPath, classPath({runtimeJar(), appJar()})}, {VmOptions, options}};
    }

    // The keys of a launcher that runs the hello-java example with its output redirected.
    std::vector<std::pair<int32_t, std::string>> helloKeys(const std::string& options = {}) const {
        std::vector<std::pair<int32_t, std::string>> keys{{Flavor, "t"},
                                                         {MainClass, "com.example.hello.HelloService"},
                                                         {ClassPath, classPath({runtimeJar(), helloJar()})},
                                                         {RedirectFile1Enabled, "1"},
                                                         {RedirectFile1, narrow(errorLog())},
                                                         {RedirectFile2Enabled, "1"},
                                                         {RedirectFile2, narrow(outputLog())},
                                                         {RedirectFlag, "0"}};
        if (!options.empty()) keys.push_back({VmOptions, options});
        return keys;
    }
    std::wstring outputLog() const { return dir / L"logs\\hello.log"; }
    std::wstring errorLog() const { return dir / L"logs\\hello-error.log"; }

    // The Linux processes of this test's bridge: those whose command line names the copy
    // of the Java home (bridge.sh and its watcher, java with the agent on its boot class
    // path). Wine shows Linux's /proc as Z:\proc.
    std::vector<std::string> linuxProcesses() const {
        std::vector<std::string> found;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            if (entry.cFileName[0] < L'0' || entry.cFileName[0] > L'9') continue;
            std::string cmdline = readFile(std::wstring(L"Z:\\proc\\") + entry.cFileName + L"\\cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (!marker.empty() && contains(cmdline, marker)) found.push_back(narrow(entry.cFileName) + ": " + cmdline);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        return found;
    }
    std::string linuxProcessList() const {
        std::string text;
        for (const std::string& p : linuxProcesses()) text += p + "\n";
        return text;
    }
    bool waitForNoLinuxProcesses(DWORD timeoutMs = 15000) const {
        DWORD begin = GetTickCount();
        while (!linuxProcesses().empty()) {
            if (GetTickCount() - begin > timeoutMs) return false;
            Sleep(100);
        }
        return true;
    }

    // Runs the packed launcher; the bridge traces to runTrace().
    ProcessResult runApp(const std::wstring& arguments) {
        ++runs;
        ProcessOptions options;
        options.timeoutMs = 120000;
        options.env[L"REALJVM_TRACE"] = runTrace();
        return run(exe, arguments, options);
    }
    std::wstring runTrace() const { return dir / (L"trace-run-" + std::to_wstring(runs) + L".txt"); }
    // Everything a failure of the last run should show.
    std::string diag(const ProcessResult& r) const {
        return describe(r) + "--- bridge trace ---\n" + readFile(runTrace()) + "--- log ---\n" + logText(runs);
    }

    std::unique_ptr<StartedProcess> start(const std::wstring& arguments) {
        ++starts;
        std::map<std::wstring, std::wstring> env{{L"TMP", tmpDir()},
                                                 {L"TEMP", tmpDir()},
                                                 {L"TARVO_LOG", L"yes"},
                                                 {L"REALJVM_TRACE", startTrace()}};
        return std::make_unique<StartedProcess>(quoteArgument(exe) + L" " + arguments,
                                         dir / (L"out-" + std::to_wstring(starts) + L".txt"),
                                         dir / (L"err-" + std::to_wstring(starts) + L".txt"), env);
    }

    // The bridge's trace of the last start.
    std::wstring startTrace() const { return dir / (L"trace-start-" + std::to_wstring(starts) + L".txt"); }

    std::wstring lib;
    std::string marker;
    int starts = 0;
    int runs = 0;
};

// --- runs in the console -------------------------------------------------------------

using RealJvmRun = RealJvm;

TEST_F(RealJvmRun, ArgumentsAndOptionsReachTheRealJavaSideIntact) {
    std::wstring dataDir = dir / L"data dir";
    CreateDirectoryW(dataDir.c_str(), nullptr);
    // Option texts are 8-bit (the ANSI code page): \xe9 is an e with acute accent.
    packService(appKeys("\"-Dapp.text=two words\" '-Dapp.quote=say \"hi\"' -Dapp.latin=caf\xe9 -Dapp.path=\"" +
                        narrow(dataDir) +
                        "\" -Dapp.props=app.text,app.quote,app.latin,app.path,sun.java.command,java.class.path,"
                        "zandorium.noRedir,tarvo.isService,file.encoding"));
    ProcessResult r = runApp(L"/run \"a b\" 'c\"d' \x00e4\x20ac\xd83d\xde00 \"\" tail");
    std::wstring trace = runTrace();
    EXPECT_EQ(r.exitCode, 0u) << diag(r);
    std::string out = plainText(r.out);
    // main gets the five settings of the runtime, the runtime hands the rest to ArgsApp.
    EXPECT_TRUE(inOrder(out, {"args=5\n", "arg[0]=a b\n", "arg[1]=c\"d\n", "arg[2]=\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n",
                              "arg[3]=\n", "arg[4]=tail\n"}))
        << describe(r);
    // The options the launcher built, as the real JVM took them: Windows paths of the
    // prefix's drives as Linux paths.
    EXPECT_TRUE(contains(out, "prop app.text=two words\n")) << out;
    EXPECT_TRUE(contains(out, "prop app.quote=say \"hi\"\n")) << out;
    EXPECT_TRUE(contains(out, "prop app.latin=caf\xc3\xa9\n")) << out;
    EXPECT_TRUE(contains(out, "prop app.path=" + realjvm::unixPath(dataDir) + "\n")) << out;
    EXPECT_TRUE(contains(out, "prop sun.java.command=" + realjvm::unixPath(exe) + "\n")) << out;
    EXPECT_TRUE(contains(out, "prop java.class.path=" + realjvm::unixPath(runtimeJar()) + ":" +
                                  realjvm::unixPath(appJar()) + "\n"))
        << out;
    EXPECT_TRUE(contains(out, "prop zandorium.noRedir=true\n")) << out;
    EXPECT_TRUE(contains(out, "prop tarvo.isService=null\n")) << out;

    // The launcher's version probe ran the bridge's java.exe, which answered with the
    // real JVM's version; the JVM that ran is that one.
    jvmtrace::Trace t = jvmtrace::readTrace(trace);
    std::vector<jvmtrace::Record> created = t.records("create");
    ASSERT_EQ(created.size(), 1u) << readFile(trace);
    EXPECT_EQ(created[0].get("result"), "0");
    std::string log = logText();
    EXPECT_TRUE(hasLogLine(log, "Java version: " + created[0].get("java"))) << log;
    EXPECT_TRUE(hasLogLine(log, "launch done")) << log;
    EXPECT_TRUE(t.records("violation").empty()) << readFile(trace);
}

TEST_F(RealJvmRun, OptionsTheJvmDoesNotKnowAreIgnoredAsTheLauncherAsks) {
    // The launcher creates its JVM with ignoreUnrecognized: HotSpot then passes over
    // every option it does not know, not only -X ones.
    packService(appKeys("-Xbogus --bogus-option -XX:+NoSuchFlag -Dapp.props=java.vm.name"));
    ProcessResult r = runApp(L"/run one");
    EXPECT_EQ(r.exitCode, 0u) << diag(r);
    EXPECT_TRUE(inOrder(plainText(r.out), {"args=1\n", "arg[0]=one\n", "prop java.vm.name=OpenJDK 64-Bit Server VM\n"}))
        << describe(r);
}

TEST_F(RealJvmRun, AnOptionTheRealJvmRefusesFailsTheCreationWithTheJvmsOwnComplaint) {
    packService(appKeys("-Xmx1q"));
    ProcessResult r = runApp(L"/run one");
    EXPECT_EQ(r.exitCode, 1u) << diag(r);
    std::string err = plainText(r.err);
    EXPECT_TRUE(contains(err, "Invalid maximum heap size: -Xmx1q\n")) << err;
    // What a JVM in a process prints, without the java launcher's two lines.
    EXPECT_FALSE(contains(err, "Could not create the Java Virtual Machine")) << err;
    EXPECT_FALSE(contains(r.out, "args=")) << describe(r);
    std::string log = logText();
    EXPECT_TRUE(hasLogLine(log, "could not initialize JVM")) << log;
    EXPECT_FALSE(hasLogLine(log, "JVM created")) << log;
}

TEST_F(RealJvmRun, AMissingMainClassGivesTheRuntimesOneLineErrorAndExitCodeOne) {
    std::vector<std::pair<int32_t, std::string>> keys = appKeys("");
    keys.push_back({MainClass, "com.example.Missing"});
    packService(keys);
    ProcessResult r = runApp(L"/run");
    EXPECT_EQ(r.exitCode, 1u) << diag(r);
    std::string err = plainText(r.err);
    std::string classPathText = realjvm::unixPath(runtimeJar()) + ":" + realjvm::unixPath(appJar());
    EXPECT_TRUE(inOrder(err, {"Exception in thread \"main\" java.lang.ClassNotFoundException: The main class "
                              "com.example.Missing was not found on the class path " +
                                  classPathText + "\n",
                              "\tat com.tarvo.runtime."}))
        << err;
    // The stack trace is the Java side's, as from a JVM in the process: nothing of the
    // bridge's reflection.
    EXPECT_FALSE(contains(err, "tarvo.realjvm")) << err;
    EXPECT_FALSE(contains(err, "jdk.internal.reflect")) << err;
    std::string log = logText();
    EXPECT_TRUE(hasLogLine(log, "an exception occurred")) << log;
    EXPECT_TRUE(hasLogLine(log, "java.lang.ClassNotFoundException: The main class com.example.Missing was not found "
                                "on the class path " +
                                classPathText))
        << log;
    EXPECT_TRUE(hasLogLine(log, "could not call main")) << log;
}

TEST_F(RealJvmRun, ALauncherClassTheJvmCannotLoadGivesTheLaunchersMessage) {
    std::vector<std::pair<int32_t, std::string>> keys = appKeys("");
    keys.push_back({ClassPath, classPath({appJar()})});  // no tarvo-runtime.jar
    packService(keys, {{MessageMainClassMissing, "Couldn't load main class."}});
    ProcessResult r = runApp(L"/run");
    EXPECT_EQ(r.exitCode, 1u) << diag(r);
    EXPECT_TRUE(contains(plainText(r.err), "Couldn't load main class.")) << describe(r);
    std::string log = logText();
    EXPECT_TRUE(hasLogLine(log, "could not find main class")) << log;
}

TEST_F(RealJvmRun, TheApplicationsExitCodeAndExceptionReachTheLaunchersProcess) {
    packService(appKeys("-Dapp.exit=7"));
    ProcessResult exited = runApp(L"/run");
    EXPECT_EQ(exited.exitCode, 7u) << diag(exited);
    EXPECT_TRUE(contains(plainText(exited.out), "args=0\n")) << describe(exited);

    packService(appKeys("-Dapp.throw=broken"));
    ProcessResult threw = runApp(L"/run");
    EXPECT_EQ(threw.exitCode, 1u) << diag(threw);
    EXPECT_TRUE(inOrder(plainText(threw.err), {"Exception in thread \"main\" java.lang.IllegalStateException: broken\n",
                                               "\tat tarvo.realjvmtest.ArgsApp.main(ArgsApp.java:"}))
        << describe(threw);
}

TEST_F(RealJvmRun, RunRedirectWritesTheRedirectFilesAndTheStopLineRunsTheShutdownHook) {
    // tarvo.isService makes the runtime watch standard input for the stop line, as in the
    // service's child; here the test writes it.
    packService(helloKeys("-Dtarvo.isService=true"));
    auto launcher = start(L"/run-redirect x 'q\"uote' \"y z\" \x00e4\x20ac");
    ASSERT_TRUE(launcher->started());
    ASSERT_TRUE(waitFor([&] { return contains(plainText(readFile(outputLog())), "working, tick 2\n"); }))
        << readFile(outputLog()) << launcher->err() << logText();
    EXPECT_FALSE(linuxProcesses().empty());
    launcher->writeInput("0\n");
    EXPECT_EQ(launcher->waitExit(30000), 0) << launcher->err() << logText() << readFile(startTrace());
    EXPECT_TRUE(inOrder(plainText(readFile(outputLog())),
                        {"hello, x q\"uote y z \xc3\xa4\xe2\x82\xac (service: true)\n", "working, tick 1\n",
                         "stop requested: finishing the work in hand\n",
                         "goodbye from the shutdown hook\n"}))
        << readFile(outputLog());
    EXPECT_EQ(plainText(readFile(errorLog())), "errors of the hello service go here\n");
    // The output went to the files, not to the console.
    EXPECT_EQ(launcher->out(), "");
}

TEST_F(RealJvmRun, TheRealJvmEndsWithTheLaunchersProcess) {
    packService(helloKeys());
    auto launcher = start(L"/run");
    ASSERT_TRUE(launcher->started());
    ASSERT_TRUE(waitFor([&] { return contains(launcher->out(), "working, tick 2\n"); })) << launcher->err() << logText();
    std::vector<std::string> running = linuxProcesses();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [](const std::string& p) { return contains(p, "tarvo.realjvm.Agent"); }))
        << linuxProcessList();
    // No stop line, no orderly end: the launcher's process is ended from outside.
    launcher->terminate();
    EXPECT_EQ(launcher->waitExit(10000), 1);
    EXPECT_TRUE(waitForNoLinuxProcesses(10000)) << linuxProcessList();
    EXPECT_FALSE(contains(launcher->out(), "goodbye from the shutdown hook")) << launcher->out();
}

TEST_F(RealJvmRun, JavaExeIsTheRealJavaWithItsArgumentsAndExitCode) {
    // What the launcher's version probe runs, with the class path a Windows caller gives.
    std::wstring java = quoteArgument(home + L"\\bin\\java.exe");
    ProcessOptions o;
    o.timeoutMs = 120000;
    ProcessResult version = runProcess(java + L" -version", o);
    EXPECT_EQ(version.exitCode, 0u) << describe(version);
    EXPECT_TRUE(contains(plainText(version.err), "OpenJDK 64-Bit Server VM")) << describe(version);

    ProcessResult r = runProcess(java + L" -Dapp.exit=3 -cp " + quoteArgument(appJar()) +
                                     L" tarvo.realjvmtest.ArgsApp \"a b\" \x00e4",
                                 o);
    EXPECT_EQ(r.exitCode, 3u) << describe(r);
    EXPECT_EQ(plainText(r.out), "args=2\narg[0]=a b\narg[1]=\xc3\xa4\n") << describe(r);
}

// --- the bridge's JNIEnv ---------------------------------------------------------------

class RealJvmJni : public RealJvm {
protected:
    ProcessResult driver(const std::wstring& what, const std::wstring& options = {}) {
        std::wstring line = quoteArgument(windowsPath(TARVO_REALJVM_DRIVER_UNIX)) + L" " +
                            quoteArgument(home + L"\\bin\\server\\jvm.dll") + L" " + what;
        if (!options.empty()) line += L" " + options;
        ProcessOptions o;
        o.timeoutMs = 120000;
        o.env[L"TMP"] = tmpDir();
        o.env[L"TEMP"] = tmpDir();
        return runProcess(line, o);
    }
};

TEST_F(RealJvmJni, TheFunctionsALauncherUsesBehaveAsHotSpotsDo) {
    ProcessResult r = driver(L"calls");
    EXPECT_EQ(r.exitCode, 0u) << describe(r);
    std::map<std::string, std::string> v = driverResults(r);
    EXPECT_EQ(v["create"], "0");
    EXPECT_EQ(v["version"], "0x000a0000");
    EXPECT_EQ(v["Integer.MAX_VALUE"], "2147483647");
    EXPECT_EQ(v["intValue"], "7");
    EXPECT_EQ(v["Integer.value"], "7");
    EXPECT_EQ(v["GetStringLength"], "5");
    EXPECT_EQ(v["GetStringUTFLength"], "6");
    EXPECT_EQ(v["GetStringUTFChars"], "h\xc3\xa9llo");
    EXPECT_EQ(v["length"], "5");
    EXPECT_EQ(v["GetStringChars"], "8364,120");
    EXPECT_EQ(v["String.valueOf"], "42");
    EXPECT_EQ(v["Math.max(II)"], "9");
    EXPECT_EQ(v["Math.max(JJ)"], "1099511627776");
    EXPECT_EQ(v["Math.sqrt"], "3.000000");
    EXPECT_EQ(v["Character.isDigit"], "true");
    EXPECT_EQ(v["GetArrayLength"], "3");
    EXPECT_EQ(v["IsSameObject"], "true");
    EXPECT_EQ(v["IsSameObject(other)"], "false");
    EXPECT_EQ(v["IsInstanceOf"], "true");
    EXPECT_EQ(v["global"], "h\xc3\xa9llo");
    EXPECT_EQ(v["index"], "java.lang.ArrayIndexOutOfBoundsException: Index 5 out of bounds for length 3");
    EXPECT_EQ(v["store"], "java.lang.ArrayStoreException: type mismatch: can not store java.lang.Integer to java.lang.String[0]");
    EXPECT_EQ(v["negative"], "java.lang.NegativeArraySizeException: -1");
    EXPECT_EQ(v["missing"], "java.lang.NoClassDefFoundError: com/x/Missing");
    EXPECT_EQ(v["dotted"], "java.lang.NoClassDefFoundError: java.lang.String");
    EXPECT_EQ(v["nomethod"], "java.lang.NoSuchMethodError: static Ljava/lang/String;.nope()V");
    EXPECT_EQ(v["wrongkind"], "java.lang.NoSuchMethodError: static Ljava/lang/String;.length()I");
    EXPECT_EQ(v["ExceptionCheck"], "true");
    EXPECT_EQ(v["after describe"], "clear");
    EXPECT_EQ(v["ThrowNew"], "0");
    EXPECT_EQ(v["Throw"], "0");
    EXPECT_EQ(v["DestroyJavaVM"], "0");
    // ExceptionDescribe: the thread's name, the exception and the frames of the Java code
    // that ran, none of the bridge's.
    std::string err = plainText(r.err);
    EXPECT_TRUE(inOrder(err, {"Exception in thread \"main\" java.lang.NumberFormatException: For input string: \"x\"\n",
                              "\tat java.base/java.lang.Integer.parseInt(", "Exception in thread \"main\" "
                                                                            "java.lang.RuntimeException: boom\n"}))
        << err;
    EXPECT_FALSE(contains(err, "tarvo.realjvm")) << err;
    EXPECT_FALSE(contains(err, "reflect")) << err;
}

TEST_F(RealJvmJni, ARefusedOptionMakesJniCreateJavaVmFail) {
    ProcessResult r = driver(L"refuse", L"-Xss1q");
    EXPECT_EQ(r.exitCode, 1u) << describe(r);
    EXPECT_EQ(driverResults(r)["create"], "-1");
    EXPECT_TRUE(contains(plainText(r.err), "Invalid thread stack size: -Xss1q\n")) << describe(r);
}

TEST_F(RealJvmJni, MisusesEndTheProcessLikeTheStandInsStrictChecks) {
    const std::pair<const wchar_t*, std::string> cases[] = {
        {L"pending", "JNI violation in FindClass: called while an exception is pending"},
        {L"deleted", "JNI violation in GetStaticMethodID: argument clazz"},
        {L"wrongarg", "JNI violation in CallStaticIntMethod: argument 1 is a java.lang.Class where "
                      "java/lang/Integer.parseInt(Ljava/lang/String;)I takes java.lang.String"},
        {L"wrongkind", "JNI violation in CallStaticIntMethod: the method ID is of the instance method"},
        {L"thread", "JNI violation in FindClass: the JNIEnv of thread \"main\""},
        {L"unimplemented", "JNI violation in AllocObject: the real-JVM bridge does not carry this function"},
    };
    for (const auto& [what, message] : cases) {
        ProcessResult r = driver(what);
        EXPECT_EQ(r.exitCode, 86u) << narrow(what) << "\n" << describe(r);
        EXPECT_TRUE(contains(r.err, "FATAL ERROR in native method: " + message)) << narrow(what) << "\n" << describe(r);
        EXPECT_FALSE(contains(r.out, "survived")) << narrow(what);
        EXPECT_TRUE(waitForNoLinuxProcesses()) << narrow(what) << "\n" << linuxProcessList();
    }
}

// --- the service -------------------------------------------------------------------------

using RealJvmService = RealJvm;

TEST_F(RealJvmService, TheRealApplicationRunsAsAServiceAndStopsGracefully) {
    packService(helloKeys());

    ProcessResult install = command(L"/install");
    ASSERT_EQ(install.exitCode, 0u) << describe(install);
    ProcessResult started = command(L"/start");
    ASSERT_EQ(started.exitCode, 0u) << describe(started);
    ASSERT_TRUE(waitFor([&] { return contains(plainText(readFile(outputLog())), "working, tick 2\n"); }))
        << readFile(outputLog()) << readFile(errorLog()) << serviceLog() << childLog();

    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(processes().size(), 2u);  // the service process and its child
    std::vector<std::string> running = linuxProcesses();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [](const std::string& p) { return contains(p, "tarvo.realjvm.Agent"); }))
        << linuxProcessList();

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(stop.exitCode, 0u) << describe(stop);
    EXPECT_EQ(plainText(stop.out), "Stopping service '" + name + "'.\nService stopped\n");
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));

    // The stop line reached the real System.in: the stop listener, then the shutdown hook.
    EXPECT_TRUE(inOrder(plainText(readFile(outputLog())),
                        {"hello, " + name + " (service: true)\n", "working, tick 1\n",
                         "stop requested: finishing the work in hand\n", "goodbye from the shutdown hook\n"}))
        << readFile(outputLog());
    EXPECT_EQ(plainText(readFile(errorLog())), "errors of the hello service go here\n");
    EXPECT_TRUE(hasLogLine(serviceLog(), "process terminated with exit code 0")) << serviceLog();
    EXPECT_TRUE(contains(childLog(), ": -Xrs\n")) << childLog();  // the child's JVM option

    // Nothing left on either side.
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();
    EXPECT_TRUE(waitForNoLinuxProcesses()) << linuxProcessList();

    ProcessResult uninstall = command(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << describe(uninstall);
}

}  // namespace
}  // namespace tarvo::test
