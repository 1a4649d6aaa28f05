// The launcher on HotSpot for Windows: the Java homes of scripts/setup-deps (Temurin 25
// and 21, dist/testsupport/winjvm/<major>) with their real jvm.dll created in the
// launcher's own process under Wine, the way users run it. The witnesses are what the
// real Java side printed (arguments, properties, the JVM's own flags, the redirect
// files, the lines of its stop listener and shutdown hook), the JVM's own messages, the
// launcher's exit code and log, and the service as Wine's SCM sees it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "configkeys.h"
#include "winjvmfixture.h"

namespace tarvo::test {
namespace {

std::wstring dirOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

bool writeText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

// A Java home of our own at `to` whose files are hard links to those of `from`: the
// same files (and times) under another path, without copying 90 MB.
bool linkTree(const std::wstring& from, const std::wstring& to) {
    if (!CreateDirectoryW(to.c_str(), nullptr)) return false;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring source = from + L"\\" + name, target = to + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = linkTree(source, target) && ok;
        else
            ok = (CreateHardLinkW(target.c_str(), source.c_str(), nullptr) ||
                  CopyFileW(source.c_str(), target.c_str(), TRUE)) &&
                 ok;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return ok;
}

// --- runs in the console -------------------------------------------------------------

using WinJvmRun = WinJvm;

TEST_F(WinJvmRun, ArgumentsOptionsAndVmOptionsFilesReachHotSpotIntact) {
    // Beside the launcher its VM options file, which pulls in another from a folder
    // with a blank in its name, relative to the launcher's folder.
    std::wstring more = dirOf(exe) + L"\\more options";
    CreateDirectoryW(more.c_str(), nullptr);
    ASSERT_TRUE(writeText(more + L"\\extra.vmoptions", "-XX:MaxHeapFreeRatio=77\r\n-Dapp.included=from the include\r\n"));
    ASSERT_TRUE(writeText(exe.substr(0, exe.size() - 4) + L".vmoptions",
                          "# the administrator's options\r\n-Dapp.file=from the file\r\n"
                          "-include-options more options\\extra.vmoptions\r\n"));
    // Option texts are 8-bit (the ANSI code page): \xe9 is an e with acute accent.
    packService(appKeys("-Xmx96m \"-Dapp.text=two words\" '-Dapp.quote=say \"hi\"' -Dapp.latin=caf\xe9 "
                        "-Dapp.props=app.text,app.quote,app.latin,app.file,app.included,java.class.path,"
                        "sun.java.command,java.home,java.version,tarvo.isService "
                        "-Dapp.flags=MaxHeapSize,MaxHeapFreeRatio"));
    ProcessResult r = runApp(L"/run \"a b\" 'c\"d' \x00e4\x20ac\xd83d\xde00 \"\" tail");
    EXPECT_EQ(r.exitCode, 0u) << diag(r);
    std::string out = plainText(r.out);
    EXPECT_TRUE(inOrder(out, {"args=5\n", "arg[0]=a b\n", "arg[1]=c\"d\n", "arg[2]=\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n",
                              "arg[3]=\n", "arg[4]=tail\n"}))
        << diag(r);
    for (const std::string& line : std::vector<std::string>{
             "prop app.text=two words\n", "prop app.quote=say \"hi\"\n", "prop app.latin=caf\xc3\xa9\n",
          "prop app.file=from the file\n", "prop app.included=from the include\n",
          "prop java.class.path=" + classPathText() + "\n", "prop sun.java.command=" + narrow(exe) + "\n",
          "prop java.version=" + releaseVersion(jvmHome(25)) + "\n", "prop tarvo.isService=null\n",
          // HotSpot's own reading of the memory option and of the included file's flag.
          std::string("flag MaxHeapSize=") + std::to_string(96 * 1024 * 1024) + "\n", std::string("flag MaxHeapFreeRatio=77\n")})
        EXPECT_TRUE(contains(out, line)) << line << diag(r);
    // The JVM's home is the one the launcher selected (lower-cased as the launcher
    // normalises paths).
    EXPECT_TRUE(contains(lowerAscii(out), "prop java.home=" + lowerAscii(narrow(jvmHome(25))) + "\n")) << out;
    std::string log = logText(runs);
    // The first run in a prefix probes java.exe; later ones read the version it cached.
    std::string version = releaseVersion(jvmHome(25));
    EXPECT_TRUE(hasLogLine(log, "got version from registry " + version) ||
                hasLogLine(log, "got version from execution " + version))
        << log;
    EXPECT_TRUE(hasLogLine(log, "JVM created")) << log;
}

struct EndCase {
    const char* what;
    std::string options;
    std::string mainClass;  // empty: the test application
    DWORD exitCode;
    std::vector<std::string> err;  // in order on standard error
    std::vector<std::string> logLines;
};

// How a run ends is the application's or the JVM's word: System.exit, an uncaught
// exception, an option HotSpot refuses, a main class that is not there.
TEST_F(WinJvmRun, TheApplicationAndTheJvmDecideHowTheRunEnds) {
    const EndCase cases[] = {
        {"System.exit(7)", "-Dapp.exit=7", "", 7, {}, {"JVM created"}},
        {"uncaught exception", "-Dapp.throw=broken", "", 1,
         {"Exception in thread \"main\" java.lang.IllegalStateException: broken\n",
          "\tat tarvo.winjvmtest.WinJvmApp.main(WinJvmApp.java:"},
         {"JVM created"}},
        {"refused option", "-Xmx1q", "", 1, {"Invalid maximum heap size: -Xmx1q\n"}, {"could not initialize JVM"}},
        {"missing main class", "", "com.example.Missing", 1,
         {"Exception in thread \"main\" java.lang.ClassNotFoundException: The main class com.example.Missing was "
          "not found on the class path " + classPathText() + "\n",
          "\tat com.tarvo.runtime."},
         {"an exception occurred", "could not call main"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, std::string>> keys = appKeys(c.options);
        if (!c.mainClass.empty()) keys.push_back({MainClass, c.mainClass});
        packService(keys);
        ProcessResult r = runApp(L"/run");
        EXPECT_EQ(r.exitCode, c.exitCode) << diag(r);
        EXPECT_TRUE(inOrder(plainText(r.err), c.err)) << diag(r);
        // What a JVM in a process prints, without the java launcher's closing lines.
        EXPECT_FALSE(contains(r.err, "Could not create the Java Virtual Machine")) << diag(r);
        std::string log = logText(runs);
        for (const std::string& line : c.logLines) EXPECT_TRUE(hasLogLine(log, line)) << line << "\n" << log;
    }
}

TEST_F(WinJvmRun, RunRedirectWritesTheFilesAndTheStopLineRunsListenersAndHooks) {
    // tarvo.isService makes the runtime watch standard input for the stop line, as in the
    // service's child; here the test writes it.
    packService(redirectedKeys("-Dtarvo.isService=true -Dapp.wait=true -Dapp.props=tarvo.isService"));
    auto launcher = start(L"/run-redirect x 'q\"uote' \x00e4\x20ac");
    ASSERT_TRUE(launcher->started());
    ASSERT_TRUE(waitFor([&] { return contains(plainText(readFile(outputLog())), "running\n"); }, 120000))
        << readFile(outputLog()) << launcher->err() << logText(runs);
    launcher->writeInput("0\n");
    EXPECT_EQ(launcher->waitExit(60000), 0) << launcher->err() << logText(runs);
    EXPECT_TRUE(inOrder(plainText(readFile(outputLog())),
                        {"args=3\n", "arg[0]=x\n", "arg[1]=q\"uote\n", "arg[2]=\xc3\xa4\xe2\x82\xac\n",
                         "prop tarvo.isService=true\n", "running\n", "stop listener ran\n", "shutdown hook ran\n"}))
        << readFile(outputLog());
    // The output went to the files, not to the console.
    EXPECT_EQ(launcher->out(), "");
}

// The C runtime DLLs of HotSpot and the JDK's own libraries, planted on PATH, in the
// working directory and beside the launcher: the JVM runs on those of its home.
TEST_F(WinJvmRun, DllsPlantedOnPathInTheWorkingDirectoryAndBesideTheLauncherAreNotLoaded) {
    std::wstring planted = javahome::standinFile(L"planted\\jvmdep.dll");
    std::wstring pathFolder = dir / L"on path";
    std::wstring work = dir / L"work";
    packService(appKeys("-Dapp.props=java.home"));
    for (const std::wstring& folder : {pathFolder, work, dirOf(exe)}) {
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const wchar_t* name : {L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll", L"ucrtbase.dll",
                                    L"api-ms-win-crt-runtime-l1-1-0.dll", L"java.dll", L"jimage.dll", L"jvm.dll"})
            ASSERT_TRUE(CopyFileW(planted.c_str(), (folder + L"\\" + name).c_str(), FALSE));
    }
    ProcessOptions options;
    options.env[L"PATH"] = pathFolder + L";C:\\windows\\system32;C:\\windows";
    options.cwd = work;
    ProcessResult r = runApp(L"/run", options);
    EXPECT_EQ(r.exitCode, 0u) << diag(r);
    EXPECT_FALSE(contains(r.err, "planted")) << diag(r);
    EXPECT_TRUE(contains(lowerAscii(plainText(r.out)), "prop java.home=" + lowerAscii(narrow(jvmHome(25))) + "\n"))
        << diag(r);
    // What the JVM loads later by name finds its home's bin first.
    std::string bin = lowerAscii(narrow(jvmHome(25))) + "\\bin";
    EXPECT_TRUE(hasLogLine(logText(runs), "Setting PATH " + bin + ";" + narrow(pathFolder) + ";C:\\windows\\system32;C:\\windows"))
        << logText(runs);
}

// One HTTP request from a client of our own: the answer as it came, empty when none.
std::string httpGet(int port, const std::string& path) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
    std::string answer;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return answer;
}

// The JDK's own HTTP server in the launcher's JVM. Its selector needs
// InetAddress.getLoopbackAddress(), which asks net.dll's NetworkInterface code for
// GetAnycastIpAddressTable; Wine 8's iphlpapi.dll has none, and the delay load ends the
// JVM with fatal error 0xc06d007f. Where that happens the test says so and skips.
TEST_F(WinJvmRun, TheJdksHttpServerAnswersInTheLaunchersJvm) {
    int port = 20000 + static_cast<int>(GetTickCount() % 20000);
    packService(appKeys("-Dapp.httpServer=" + std::to_string(port)));
    auto launcher = start(L"/run");
    ASSERT_TRUE(launcher->started());
    std::string listening = "http server on " + std::to_string(port) + "\n";
    ASSERT_TRUE(waitFor([&] { return contains(launcher->out(), listening) || launcher->waitExit(0) != -1; }, 120000))
        << launcher->out() << launcher->err();
    if (!contains(launcher->out(), listening)) {
        EXPECT_EQ(launcher->waitExit(10000), 1);
        if (contains(launcher->out(), "Internal Error (0xc06d007f)"))
            GTEST_SKIP() << "the JVM ended with fatal error 0xc06d007f (a delay-loaded function is missing): "
                            "net.dll needs GetAnycastIpAddressTable, which Wine 8's iphlpapi.dll does not have, "
                            "for every NIO selector (com.sun.net.httpserver included)";
        FAIL() << launcher->out() << launcher->err();
    }
    std::string answer = httpGet(port, "/health");
    EXPECT_TRUE(answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << answer;
    EXPECT_TRUE(contains(answer, "\r\n\r\nok from com.sun.net.httpserver")) << answer;
    EXPECT_EQ(launcher->waitExit(60000), 0) << launcher->err();
    EXPECT_TRUE(contains(launcher->out(), "http server answered\n")) << launcher->out();
}

// A splash window's pixels as the screen shows them: how many are white (the test image)
// and how many dark (the text drawn on it).
struct SplashPixels {
    int white = 0, dark = 0;
};

SplashPixels readSplashPixels(HWND window) {
    SplashPixels pixels;
    RECT rect;
    if (!GetWindowRect(window, &rect)) return pixels;
    HDC screen = GetDC(nullptr);
    for (int y = rect.top; y < rect.bottom; y += 2)
        for (int x = rect.left; x < rect.right; x += 2) {
            COLORREF c = GetPixel(screen, x, y);
            if (c == CLR_INVALID) continue;
            int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
            if (sum > 3 * 240) ++pixels.white;
            if (sum < 3 * 100) ++pixels.dark;
        }
    ReleaseDC(nullptr, screen);
    return pixels;
}

struct SplashCase {
    const char* what;
    std::string appSplash;  // app.splash: show, or close (the application closes it)
    bool closeAfterMain;    // SplashOption
    bool text;              // SplashEnabled and SplashTextEnabled: the runtime draws the text
};

// -splash:<image> shows the native splash as the java launcher does: the Java home's
// splashscreen.dll shows the image (a JavaSplash window of the image's size) while the
// JVM starts, the runtime draws the configured text on it, SplashScreen finds it, and
// it closes when main returns (SplashOption) or when the application closes it, while the
// process runs on (a non-daemon thread keeps the JVM).
TEST_F(WinJvmRun, TheSplashImageShowsWithItsTextAndClosesWhenMainReturnsOrTheApplicationClosesIt) {
    ASSERT_TRUE(CopyFileW(windowsPath(TARVO_WINJVM_SPLASH_UNIX).c_str(), (dirOf(exe) + L"\\splash.png").c_str(), FALSE));
    const SplashCase cases[] = {
        {"closed after main", "show", true, true},
        // Only the launcher closes it: the runtime hears nothing of SplashOption without text.
        {"closed after main, no text", "show", true, false},
        {"closed by the application", "close", false, true},
    };
    for (const SplashCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Relative to the launcher's folder.
        std::vector<std::pair<int32_t, std::string>> keys =
            appKeys("-splash:splash.png -Dapp.splash=" + c.appSplash + " -Dapp.wait=true");
        keys.insert(keys.end(), {{SplashEnabled, c.text ? "1" : "0"}, {SplashTextEnabled, c.text ? "1" : "0"},
                                 {SplashOption, c.closeAfterMain ? "1" : "0"}, {SplashLine1Text, "starting"},
                                 {SplashLine1X, "10"}, {SplashLine1Y, "80"}, {SplashLine1FontSize, "40"},
                                 {SplashLine1Colour, "0,0,0"}});
        packService(keys);
        std::unique_ptr<StartedProcess> launcher = start(L"/run");
        ASSERT_TRUE(launcher->started());
        ASSERT_TRUE(waitFor([&] { return contains(launcher->out(), "splash="); }, 120000))
            << launcher->out() << launcher->err() << logText(runs);
        EXPECT_TRUE(contains(launcher->out(), "splash=240x120\n")) << launcher->out() << logText(runs);
        std::string log = logText(runs);
        EXPECT_TRUE(hasLogLine(lowerAscii(log), "splash screen " + lowerAscii(narrow(dirOf(exe))) + "\\splash.png shown"))
            << log;
        EXPECT_FALSE(contains(launcher->err(), "splash text was not drawn")) << launcher->err();
        std::vector<HWND> windows = processWindows(launcher->processId(), L"JavaSplash");
        if (c.appSplash == "close") {
            EXPECT_TRUE(contains(launcher->out(), "splash closed\n")) << launcher->out();
            EXPECT_TRUE(windows.empty());
        } else {
            ASSERT_EQ(windows.size(), 1u);
            RECT rect{};
            GetWindowRect(windows[0], &rect);
            EXPECT_EQ(rect.right - rect.left, 240);
            EXPECT_EQ(rect.bottom - rect.top, 120);
            SplashPixels pixels = readSplashPixels(windows[0]);
            EXPECT_GT(pixels.white, 240 * 120 / 4 / 2) << "white " << pixels.white << ", dark " << pixels.dark;
            // The image is white: dark pixels are the text's.
            if (c.text) {
                EXPECT_GT(pixels.dark, 20) << "white " << pixels.white << ", dark " << pixels.dark;
            } else {
                EXPECT_EQ(pixels.dark, 0) << "white " << pixels.white;
            }
        }
        launcher->writeInput("\n");
        EXPECT_TRUE(waitFor([&] { return hasLogLine(logText(runs), "main returned"); }, 60000)) << logText(runs);
        EXPECT_TRUE(waitFor([&] { return processWindows(launcher->processId(), L"JavaSplash").empty(); }, 10000));
        EXPECT_EQ(launcher->waitExit(0), -1) << "the JVM waits for the application's thread";
        launcher->terminate();
        launcher->waitExit(10000);
    }
}

// Without the image, or without the home's splashscreen.dll, there is no splash; the
// start goes on, and the runtime's splash text has nothing to draw on.
TEST_F(WinJvmRun, WithoutTheImageOrTheLibraryTheRunGoesOnWithoutASplash) {
    std::wstring home = dir / L"jdk";
    ASSERT_TRUE(linkTree(jvmHome(25), home));
    ASSERT_TRUE(DeleteFileW((home + L"\\bin\\splashscreen.dll").c_str()));
    ASSERT_TRUE(CopyFileW(windowsPath(TARVO_WINJVM_SPLASH_UNIX).c_str(), (dir / L"splash.png").c_str(), FALSE));
    struct {
        const char* what;
        std::string image;
        std::string search;
        std::string logLine;
    } cases[] = {
        {"missing image", narrow(dir / L"none.png"), "B" + narrow(jvmHome(25)),
         "splash image " + narrow(dir / L"none.png") + " could not be shown"},
        {"missing library", narrow(dir / L"splash.png"), "B" + narrow(home),
         "could not load " + lowerAscii(narrow(home)) + "\\bin\\splashscreen.dll (error 126), no splash screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, std::string>> keys = appKeys("\"-splash:" + c.image + "\" -Dapp.splash=show", c.search);
        keys.insert(keys.end(), {{SplashEnabled, "1"}, {SplashTextEnabled, "1"}, {SplashOption, "1"},
                                 {SplashLine1Text, "starting"}, {SplashLine1Colour, "0,0,0"}});
        packService(keys);
        ProcessOptions options;
        options.stdinText = "\n";
        ProcessResult r = runApp(L"/run tail", options);
        EXPECT_EQ(r.exitCode, 0u) << diag(r);
        EXPECT_TRUE(inOrder(plainText(r.out), {"args=1\n", "arg[0]=tail\n", "splash=none\n"})) << diag(r);
        EXPECT_FALSE(contains(r.err, "splash text was not drawn")) << diag(r);
        std::string log = logText(runs);
        EXPECT_TRUE(contains(lowerAscii(log), lowerAscii(c.logLine))) << log;
        EXPECT_FALSE(contains(log, "splash properties")) << log;
        EXPECT_TRUE(hasLogLine(log, "main returned")) << log;
    }
}

struct SelectCase {
    const char* what;
    std::vector<int> order;  // the homes in the search sequence
    std::string min, max;
    int expected;  // the major version that runs; 0: none fits
};

TEST_F(WinJvmRun, TheVersionRangeAndTheSearchOrderPickTheJavaHome) {
    const SelectCase cases[] = {
        {"first in order", {21, 25}, "", "", 21},
        {"first that fits the maximum", {25, 21}, "17", "21", 21},
        {"first that fits the minimum", {21, 25}, "22", "", 25},
        {"none fits", {21, 25}, "26", "", 0},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string search;
        for (int major : c.order) search += "A" + narrow(jvmHome(major)) + ";";
        std::vector<std::pair<int32_t, std::string>> keys = appKeys("-Dapp.props=java.version", search);
        keys.insert(keys.end(), {{MinVersion, c.min}, {MaxVersion, c.max}});
        packService(keys, {{MessageNoJvm, "No JVM could be found on your system."}});
        ProcessResult r = runApp(L"/run");
        if (c.expected == 0) {
            EXPECT_EQ(r.exitCode, 1u) << diag(r);
            EXPECT_TRUE(contains(plainText(r.err), "No JVM could be found on your system.")) << diag(r);
            EXPECT_TRUE(hasLogLine(logText(runs), "No JVM found")) << diag(r);
        } else {
            EXPECT_EQ(r.exitCode, 0u) << diag(r);
            EXPECT_TRUE(contains(plainText(r.out), "prop java.version=" + releaseVersion(jvmHome(c.expected)) + "\n"))
                << diag(r);
        }
    }
    // The strict entries took the versions from the probe of each java.exe.
    for (int major : {21, 25})
        EXPECT_EQ(cachedVersion(jvmHome(major) + L"\\bin\\java.exe"), releaseVersion(jvmHome(major))) << major;
}

// The probe runs the real java.exe -version and finds the version line behind whatever
// HotSpot prints first: under Wine 8 four warnings that GetProcessGroupAffinity is not
// implemented, anywhere a notice of JAVA_TOOL_OPTIONS. A strict entry then accepts the
// home by its version; the second run takes it from the cache.
TEST_F(WinJvmRun, TheVersionProbeRunsTheRealJavaExe) {
    std::wstring home = dir / L"jdk";
    ASSERT_TRUE(linkTree(jvmHome(25), home));
    std::wstring javaExe = home + L"\\bin\\java.exe";
    ProcessOptions probeOptions;
    probeOptions.timeoutMs = 120000;
    probeOptions.env = {{L"JAVA_TOOL_OPTIONS", L"-Xss2m"}};
    ProcessResult direct = runProcess(quoteArgument(javaExe) + L" -version", probeOptions);
    ASSERT_EQ(direct.exitCode, 0u) << describe(direct);
    std::string version = releaseVersion(home);
    std::vector<std::string> notices;
    for (const std::string& line : splitLines(plainText(direct.err))) {
        if (line.rfind("openjdk version \"" + version + "\"", 0) == 0) break;
        // A line of 100 characters or more (Wine's warning has 100) is logged cut.
        notices.push_back(line.size() < 100 ? "skipping notice line: " + line
                                            : "skipping notice line of " + std::to_string(line.size()) +
                                                  " characters: " + line.substr(0, 99) + "...");
    }
    ASSERT_FALSE(notices.empty()) << describe(direct);

    std::vector<std::pair<int32_t, std::string>> keys = appKeys("-Dapp.props=java.home", "A" + narrow(home));
    keys.push_back({MinVersion, "25"});
    packService(keys);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "second run");
        ProcessOptions options;
        options.env = probeOptions.env;
        ProcessResult r = runApp(L"/run", options);
        EXPECT_EQ(r.exitCode, 0u) << diag(r);
        EXPECT_TRUE(contains(lowerAscii(plainText(r.out)), "prop java.home=" + lowerAscii(narrow(home)) + "\n")) << diag(r);
        std::string log = logText(runs);
        if (run == 1) {
            EXPECT_TRUE(inOrder(log, notices)) << log;
            EXPECT_TRUE(hasLogLine(log, "Java version: " + version)) << log;
            EXPECT_TRUE(hasLogLine(log, "got version from execution " + version)) << log;
        } else {
            EXPECT_TRUE(hasLogLine(log, "got version from registry " + version)) << log;
        }
        EXPECT_EQ(cachedVersion(javaExe), version);
    }
}

struct InstallerCase {
    const char* what;
    int helperResult;  // of registerNatives; -1: no helper library
    bool marker;       // the first-run marker is there
    std::string firstRun;  // app.firstRun
    std::vector<std::string> out;  // in order
    bool mainRuns;
};

// The installer flavor: the helper library binds the natives of the real Common class
// through HotSpot's JNIEnv, initFromLauncher hears whether it did, the first-run hook
// may end the run before main.
// main gets the five launcher settings, as the other flavor's launcher class does.
TEST_F(WinJvmRun, TheInstallerFlavorsHelperLibraryAndFirstRunHookWorkOnRealJni) {
    const InstallerCase cases[] = {
        {"natives bound", 1, false, "", {"initFromLauncher true\n", "installer main, 5 arguments\n",
                                         "natives: same process true, admin false\n"}, true},
        {"helper refuses", 0, false, "", {"initFromLauncher true\n", "initFromLauncher false\n",
                                          "installer main, 5 arguments\n", "natives unbound\n"}, true},
        {"no helper library", -1, false, "", {"installer main, 5 arguments\n", "natives unbound\n"}, true},
        {"first run goes on", 1, true, "", {"initFromLauncher true\n", "firstRun\n", "installer main"}, true},
        {"first run stops", 1, true, "stop", {"initFromLauncher true\n", "firstRun\n"}, false},
    };
    std::wstring installerJar = lib + L"\\winjvm-installer.jar";
    ASSERT_TRUE(CopyFileW((windowsPath(TARVO_WINJVM_JARS_UNIX) + L"\\winjvm-installer.jar").c_str(),
                          installerJar.c_str(), FALSE));
    std::wstring zandorium = dirOf(exe) + L"\\.zandorium";
    for (const InstallerCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW((zandorium + L"\\zdrinst.dll").c_str());
        DeleteFileW((zandorium + L"\\firstrun").c_str());
        if (c.helperResult >= 0) {
            ASSERT_FALSE(javahome::installHelperLibrary(dirOf(exe), c.helperResult).empty());
        }
        if (c.marker) {
            ASSERT_TRUE(writeText(zandorium + L"\\firstrun", ""));
        }
        packService({{Flavor, "z"},
                     {MainClass, "tarvo.winjvmtest.WinJvmApp"},
                     {ClassPath, "A1" + narrow(installerJar) + ";"},
                     {VmOptions, c.firstRun.empty() ? std::string() : "-Dapp.firstRun=" + c.firstRun},
                     {JvmSearchSequence, "B" + narrow(jvmHome(25))}});
        ProcessResult r = runApp(L"/run");
        EXPECT_EQ(r.exitCode, 0u) << diag(r);
        std::string out = plainText(r.out);
        EXPECT_TRUE(inOrder(out, c.out)) << diag(r);
        EXPECT_EQ(contains(out, "installer main"), c.mainRuns) << diag(r);
        if (!c.mainRuns) {
            EXPECT_TRUE(hasLogLine(logText(runs), "checkFirstRun stopped further execution")) << diag(r);
        }
    }
}

// --- the service -------------------------------------------------------------------------

using WinJvmService = WinJvm;

// One life of the service on HotSpot: the first child crashes and is started again; the
// second answers the service's HTTP health checks (on a plain server socket: the JDK's
// own HTTP server cannot run under Wine 8, see TheJdksHttpServerAnswersInTheLaunchersJvm);
// the stop line reaches the real System.in and runs the stop listeners and shutdown hooks.
TEST_F(WinJvmService, InstallStartRestartHealthCheckStopAndUninstall) {
    int port = 20000 + static_cast<int>(GetTickCount() % 20000);
    std::wstring crashMark = dir / L"crashed-once";
    std::vector<std::pair<int32_t, std::string>> keys = redirectedKeys(
        "-Dapp.crashOnce=\"" + narrow(crashMark) + "\" -Dapp.serve=" + std::to_string(port) + " -Dapp.props=tarvo.isService");
    // Appended, so that the crashed child's lines stay.
    keys.insert(keys.end(), {{RedirectFlag, "1"},
                             {ServiceRestart, "1"},
                             {RestartDelay, "1"},
                             {HealthHttp, "http://127.0.0.1:" + std::to_string(port) + "/health"},
                             {HealthInterval, "1"},
                             {HealthTimeout, "5"},
                             {HealthFailures, "3"},
                             {HealthGrace, "10"}});
    packService(keys);
    ProcessResult install = command(L"/install");
    ASSERT_EQ(install.exitCode, 0u) << describe(install);
    ProcessResult started = command(L"/start");
    ASSERT_EQ(started.exitCode, 0u) << describe(started);
    std::string serving = "serving on " + std::to_string(port) + "\n";
    ASSERT_TRUE(waitFor([&] { return contains(plainText(readFile(outputLog())), serving); }, 150000))
        << readFile(outputLog()) << readFile(errorLog()) << serviceLog() << childLog();
    // Past the grace time the checks run, every second.
    Sleep(13000);
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(processes().size(), 2u);  // the service process and its second child
    ProcessResult status = command(L"/status");
    EXPECT_EQ(status.exitCode, 0u) << describe(status);

    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(plainText(stop.out), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
    std::string output = plainText(readFile(outputLog()));
    EXPECT_TRUE(inOrder(output, {"prop tarvo.isService=true\n", "crashing once\n", "prop tarvo.isService=true\n",
                                 serving, "running\n", "health asked ", "stop listener ran\n", "shutdown hook ran\n"}))
        << output;
    EXPECT_FALSE(contains(output, "health asked 0 times")) << output;
    std::string log = serviceLog();
    EXPECT_TRUE(inOrder(log, {"process terminated with exit code 3", "restarting in 1 s",
                              "process terminated with exit code 0"}))
        << log;
    EXPECT_TRUE(linesStartingWith(log, "health check failed").empty()) << log;
    EXPECT_TRUE(contains(childLog(), ": -Xrs\n")) << childLog();  // the child's JVM option
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();

    ProcessResult uninstall = command(L"/uninstall");
    EXPECT_EQ(uninstall.exitCode, 0u) << describe(uninstall);
}

// A main class that is not there, with neither console log nor redirect files: the
// runtime's exception, as HotSpot prints it, reaches the Event Log error of the end (and
// the service's diagnostic log).
TEST_F(WinJvmService, AMissingMainClassShowsTheJvmsLastLinesInTheEventLog) {
    std::vector<std::pair<int32_t, std::string>> keys = appKeys("");
    keys.push_back({MainClass, "tarvo.winjvmtest.Missing"});
    packService(keys);
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    size_t before = events(serviceManagerErrors()).size();
    command(L"/start");
    ASSERT_TRUE(waitFor([&] { return hasLogLine(serviceLog(), "exiting"); }, 150000)) << serviceLog();
    EXPECT_TRUE(waitForNoProcesses());
    std::vector<std::string> reported = events(serviceManagerErrors());
    reported.erase(reported.begin(), reported.begin() + static_cast<long>(before));
    ASSERT_GE(reported.size(), 2u) << serviceLog();
    EXPECT_EQ(reported[0], "err 1");
    // Wine's trace of an event string stops after about 300 characters; the service's
    // diagnostic log holds the same lines whole.
    std::string log = serviceLog();
    size_t shown = log.find("the child's last output:");
    ASSERT_NE(shown, std::string::npos) << log;
    EXPECT_NE(log.find("tarvo.winjvmtest.Missing", shown), std::string::npos) << log;
    EXPECT_EQ(command(L"/uninstall").exitCode, 0u);
}

// The service waits for the application's own word: HotSpot's TarvoService.ready() reaches
// the service through the child's standard output while System.out goes to a file; /start
// returns only then, and the redirected output shows none of it.
TEST_F(WinJvmService, StartWaitsForTarvoServiceReady) {
    std::vector<std::pair<int32_t, std::string>> keys = redirectedKeys("-Dapp.wait=true -Dapp.ready=3000");
    keys.insert(keys.end(), {{30350, "2"}, {30351, "240"}});
    packService(keys);
    ProcessResult install = command(L"/install");
    ASSERT_EQ(install.exitCode, 0u) << describe(install);
    DWORD begin = GetTickCount();
    ProcessResult started = command(L"/start");
    DWORD tookMs = GetTickCount() - begin;
    EXPECT_EQ(started.exitCode, 0u) << describe(started) << serviceLog() << childLog();
    EXPECT_EQ(plainText(started.out), "Starting service '" + name + "'.\nService started\n") << describe(started);
    EXPECT_GE(tookMs, 3000u);
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    std::string output = plainText(readFile(outputLog()));
    EXPECT_TRUE(contains(output, "ready told: true\n")) << output;
    EXPECT_FALSE(contains(output, "tarvo-ready")) << output;
    EXPECT_TRUE(hasLogLine(serviceLog(), "the application signalled that it is ready")) << serviceLog();
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(plainText(stop.out), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();
    EXPECT_EQ(command(L"/uninstall").exitCode, 0u);
}

// HotSpot's TarvoService.alive() arms the watchdog and keeps it fed through the child's
// standard output while System.out goes to a file; once the calls stop, two missed
// periods restart the child.
TEST_F(WinJvmService, TheWatchdogRestartsTheApplicationWhenTarvoServiceAliveStops) {
    std::vector<std::pair<int32_t, std::string>> keys = redirectedKeys("-Dapp.wait=true -Dapp.alive=200,20");
    keys.insert(keys.end(), {{RedirectFlag, "1"}, {Watchdog, "2"}, {HealthFailures, "2"}});
    packService(keys);
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ProcessResult started = command(L"/start");
    ASSERT_EQ(started.exitCode, 0u) << describe(started);
    ASSERT_TRUE(waitFor([&] { return !linesStartingWith(serviceLog(), "restarting the unhealthy child").empty(); },
                        240000))
        << serviceLog() << readFile(outputLog()) << readFile(errorLog());
    std::string log = serviceLog();
    EXPECT_TRUE(inOrder(log, {"watchdog armed by the first TarvoService.alive()",
                              "watchdog: no TarvoService.alive() within 2 s (2 of 2)",
                              "unhealthy: watchdog 2 s failed 2 times in a row"}))
        << log;
    std::string output = plainText(readFile(outputLog()));
    EXPECT_TRUE(inOrder(output, {"alive told: true\n", "alive no more\n", "stop listener ran\n"})) << output;
    EXPECT_FALSE(contains(output, "tarvo-alive")) << output;
    ProcessResult stop = command(L"/stop");
    EXPECT_EQ(plainText(stop.out), "Stopping service '" + name + "'.\nService stopped\n") << describe(stop);
    EXPECT_TRUE(waitForNoProcesses()) << processes().size();
    EXPECT_EQ(command(L"/uninstall").exitCode, 0u);
}

// A JVM that crashes on purpose (out of memory with -XX:+CrashOnOutOfMemoryError) leaves
// its fatal error file and its heap dump beside the console log, not in the folder the
// service runs in (the system's).
TEST_F(WinJvmService, TheCrashFileAndHeapDumpLieBesideTheConsoleLog) {
    std::vector<std::pair<int32_t, std::string>> keys =
        redirectedKeys("-Xmx16m -XX:+HeapDumpOnOutOfMemoryError -XX:+CrashOnOutOfMemoryError -Dapp.exhaust=true");
    keys.push_back({ConsoleLog, narrow(dir / L"logs\\console.log")});
    packService(keys);
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    auto found = [&](const wchar_t* pattern) {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((dir / L"logs\\" + pattern).c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return std::wstring();
        FindClose(search);
        return std::wstring(entry.cFileName);
    };
    // The file is complete once the JVM has ended: its process is gone with the service's.
    bool ended = waitFor([&] { return !found(L"hs_err_pid*.log").empty() && processes().empty(); }, 180000);
    ASSERT_TRUE(ended) << serviceLog() << childLog() << readFile(dir / L"logs\\console.log");
    std::string crash = plainText(readFile(dir / L"logs\\" + found(L"hs_err_pid*.log")));
    EXPECT_TRUE(contains(crash, "OutOfMemory")) << crash.substr(0, 2000);
    EXPECT_FALSE(found(L"java_pid*.hprof").empty());
    std::string console = plainText(readFile(dir / L"logs\\console.log"));
    EXPECT_TRUE(contains(console, narrow(dir / L"logs\\hs_err_pid"))) << console;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring name = found(L"hs_err_pid*.log");
    EXPECT_EQ(GetFileAttributesW((std::wstring(system) + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(command(L"/uninstall").exitCode, 0u);
}

}  // namespace
}  // namespace tarvo::test
