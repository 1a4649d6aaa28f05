// What a user who is not an administrator could plant or choose for a service that runs
// as LocalSystem, through Wine's real Service Control Manager: an application directory
// no check covered, start arguments, a semaphore name taken first, log folders turned
// into links, and log files any user could read. Wine enforces no access lists, so the
// witnesses are what the launcher checks, trusts and does: its refusals, the stand-in
// JVM's trace, the files it writes and the access lists it sets, read back.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

const char serviceChildSteps[] = "servicestop:0";

std::string out(const ProcessResult& r) { return plainText(r.out); }

// Wine gives a folder of mode 777 an access list that lets Everyone write.
void setMode(const std::wstring& folder, const char* mode) {
    std::wstring done = folder + L"\\mode.done";
    ASSERT_TRUE(startLinuxProgram("/bin/sh", {"-c", "chmod " + std::string(mode) + " \"$0\" && touch \"$0/mode.done\"",
                                              unixPath(folder)}));
    ASSERT_TRUE(waitForPath(done));
    DeleteFileW(done.c_str());
}

// The access list of a file or folder in SDDL form ("D:P(A;...)..."), or the error.
std::string accessList(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        nullptr, nullptr, &descriptor);
    if (error) return "error " + std::to_string(error);
    LPSTR text = nullptr;
    std::string sddl = ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                            DACL_SECURITY_INFORMATION, &text, nullptr)
                           ? text
                           : "unconvertible";
    LocalFree(text);
    LocalFree(descriptor);
    return sddl;
}

// Whether the access list lets no one but the account, SYSTEM and Administrators in:
// no entry for Everyone, Users or Authenticated Users. (Wine keeps a list set at
// creation only where the file system stores extended attributes, and otherwise
// derives one from the Unix mode it chose from it: both show who may read.)
::testing::AssertionResult readableByAccountOnly(const std::wstring& path) {
    std::string list = accessList(path);
    for (const char* others : {";;;WD)", ";;;BU)", ";;;AU)"})
        if (contains(list, others)) return ::testing::AssertionFailure() << narrow(path) << ": " << list;
    if (!contains(list, "D:")) return ::testing::AssertionFailure() << narrow(path) << ": " << list;
    return ::testing::AssertionSuccess() << list;
}

class HardeningTest : public ServiceTest {};

// --- The application directory ---------------------------------------------------------

// Outside the launcher's folder, the application directory went unchecked while its
// .zandorium was missing: a user could create it and name the Java home the service runs.
TEST_F(HardeningTest, InstallChecksAnApplicationDirectoryElsewhereAndTheFolderAboveAMissingOne) {
    std::wstring shared = dir / L"shared folder";
    ASSERT_TRUE(CreateDirectoryW(shared.c_str(), nullptr));
    setMode(shared, "777");
    const std::pair<std::wstring, std::wstring> cases[] = {
        {shared, shared},                         // exists, .zandorium does not
        {shared + L"\\app\\to be", shared},       // missing: the nearest folder that exists
    };
    for (const auto& [application, reported] : cases) {
        packService({{ApplicationDirectory, narrow(application)}, mainSteps(serviceChildSteps)});
        ProcessResult refused = command(L"/install");
        EXPECT_EQ(refused.exitCode, 1u) << refused.out;
        EXPECT_TRUE(contains(out(refused), "users may write " + narrow(reported) +
                                               ": they could replace what the service runs\n"))
            << narrow(application) << "\n" << refused.out;
        EXPECT_FALSE(config().found) << "installed although refused";
    }
    setMode(shared, "755");
}

// Installed anyway (or changed since), the child never trusts a JRE choice file there:
// the planted home's java.exe is never run and its jvm.dll never loaded.
TEST_F(HardeningTest, TheChildIgnoresAJreChoiceInAnApplicationDirectoryUsersMayWrite) {
    std::wstring shared = dir / L"shared app";
    ASSERT_TRUE(CreateDirectoryW(shared.c_str(), nullptr));
    std::wstring planted = javahome::JavaHome::jre("1.8.0_202").traceTo(dir / L"planted.txt").build(dir / L"planted");
    ASSERT_FALSE(planted.empty());
    ASSERT_TRUE(CreateDirectoryW((shared + L"\\.zandorium").c_str(), nullptr));
    ASSERT_TRUE(writeFile(shared + L"\\.zandorium\\pref_jre.cfg", narrow(planted) + "\r\n"));
    packService({{ApplicationDirectory, narrow(shared)}, mainSteps(serviceChildSteps)});
    setMode(shared, "777");
    ASSERT_EQ(command(L"/install /allow-unsafe-folders").exitCode, 0u);
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForMain()) << childLog();
    EXPECT_FALSE(exists(dir / L"planted.txt")) << "the planted jvm.dll was loaded";
    std::string log = childLog();
    EXPECT_TRUE(contains(log, narrow(shared) + "\\.zandorium\\pref_jre.cfg ignored: ")) << log;
    EXPECT_FALSE(contains(log, "Has preferred location")) << log;
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
    setMode(shared, "755");
}

// --- Start arguments ----------------------------------------------------------------------

// Whoever may start the service chooses its start arguments: as JVM options, a
// -javaagent or an included options file would run their code as LocalSystem.
TEST_F(HardeningTest, StartArgumentsNeverBecomeJvmOptionsOfTheChildButReachMain) {
    packService({{AllowJvmArguments, "1"}, mainSteps(serviceChildSteps)});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_TRUE(startDirectly({"-J-Dinjected=1", "-J-javaagent:planted.jar", "plain"})) << GetLastError();
    ASSERT_TRUE(waitForMain()) << childLog();
    jvmtrace::Trace t = readTrace();
    for (const std::string& option : t.options()) {
        EXPECT_NE(option, "-Dinjected=1");
        EXPECT_EQ(option.find("javaagent"), std::string::npos) << option;
    }
    std::vector<std::string> args = t.mainArgs();
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{name, "-J-Dinjected=1", "-J-javaagent:planted.jar", "plain"}));
    EXPECT_TRUE(contains(childLog(), "start argument -J-Dinjected=1 passed to main, not to the JVM")) << childLog();
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
}

// --- The single-instance name ---------------------------------------------------------

// Anyone may create a Global\ name first; the child then ended at once with exit code 0,
// which the service reported as a clean stop.
TEST_F(HardeningTest, ASemaphoreCreatedFirstByAnotherProgramDoesNotKeepTheServiceFromRunning) {
    packService({{SingleInstance, "1"}, {GlobalInstanceLock, "1"}, mainSteps(serviceChildSteps)});
    std::string objectName = lowerAscii(narrow(exe));
    std::replace(objectName.begin(), objectName.end(), '\\', '_');
    std::replace(objectName.begin(), objectName.end(), ' ', '_');
    std::string semaphore = "Global\\" + objectName;
    HANDLE squatted = CreateSemaphoreA(nullptr, 1, 1, semaphore.c_str());
    ASSERT_NE(squatted, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(startRunning()) << childLog();
    EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(hasLogLine(childLog(), "semaphore " + semaphore + " exists already: the service's child runs anyway"))
        << childLog();
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
    CloseHandle(squatted);
}

// --- Log folders and files -----------------------------------------------------------------

// /install creates the console log's folder (and the one above it) for the
// administrators; the log file gets the same list unless the logs are readable by users.
TEST_F(HardeningTest, InstallCreatesTheLogFoldersPrivateAndTheLogFilesAreCreatedPrivate) {
    std::wstring logs = dir / L"var\\logs";
    std::wstring redirected = dir / L"out\\app.out";
    // Readable by users, a new file takes the list of its folder, as before.
    for (bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "readable by users" : "private");
        DeleteFileW((logs + L"\\console.log").c_str());
        DeleteFileW(redirected.c_str());
        packService({{ConsoleLog, narrow(logs + L"\\console.log")},
                     {RedirectFile2Enabled, "1"},
                     {RedirectFile2, narrow(redirected)},
                     {LogsReadableByUsers, readable ? "1" : "0"},
                     mainSteps("output:200;servicestop:0")});
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        for (const std::wstring& folder : {dir / L"var", logs, dir / L"out"}) EXPECT_TRUE(readableByAccountOnly(folder));
        ASSERT_EQ(command(L"/start").exitCode, 0u);
        ASSERT_TRUE(waitForMain()) << serviceLog();
        ASSERT_TRUE(waitForPath(logs + L"\\console.log"));
        for (const std::wstring& file : {logs + L"\\console.log", redirected})
            EXPECT_NE(static_cast<bool>(readableByAccountOnly(file)), readable) << narrow(file) << ": " << accessList(file);
        EXPECT_EQ(command(L"/stop").exitCode, 0u);
        ASSERT_TRUE(waitForNoProcesses());
    }
}

// A link put in the console log's folder's place after /install: the rotation renamed
// and deleted console.log.N files in the folder it pointed to.
TEST_F(HardeningTest, ALinkPlantedAtTheLogFolderAfterInstallIsRefusedAndTheVictimsFilesStay) {
    std::wstring logs = dir / L"logs";
    std::wstring victim = dir / L"victim";
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"console.log", "current\r\n"}, {L"console.log.1", "first\r\n"}, {L"console.log.2", "second\r\n"}};
    for (const auto& [file, text] : files) ASSERT_TRUE(writeFile(victim + L"\\" + file, text));
    packService({{ConsoleLog, narrow(logs + L"\\console.log")},
                 {ConsoleLogMaxSize, "256"},
                 {ConsoleLogKeep, "2"},
                 {RedirectFile2Enabled, "1"},
                 {RedirectFile2, narrow(logs + L"\\app.out")},
                 mainSteps("output:5000;servicestop:0")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ASSERT_TRUE(exists(logs));
    ASSERT_TRUE(RemoveDirectoryW(logs.c_str()));
    ASSERT_TRUE(makeUnixLink(victim, logs));
    ASSERT_EQ(command(L"/start").exitCode, 0u);
    ASSERT_TRUE(waitForMain()) << serviceLog();
    EXPECT_EQ(command(L"/stop").exitCode, 0u);
    ASSERT_TRUE(waitForNoProcesses());
    for (const auto& [file, text] : files) EXPECT_EQ(readFile(victim + L"\\" + file), text) << narrow(file);
    EXPECT_FALSE(exists(victim + L"\\console.log.3"));
    EXPECT_FALSE(exists(victim + L"\\app.out")) << "the redirect file was created through the link";
    EXPECT_TRUE(contains(childLog(), "redirect file " + narrow(logs) + "\\app.out refused: its folder " + narrow(logs) +
                                         ", it is a link; the stream is not redirected"))
        << childLog();
    // The Java side is told no file: System.out stays where it was.
    std::vector<std::string> args = readTrace().mainArgs();
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[3], "");
    std::string log = serviceLog();
    EXPECT_TRUE(contains(log, "console log " + narrow(logs) + "\\console.log refused: its folder " + narrow(logs) +
                                  ", it is a link"))
        << log;
    std::vector<std::string> reported = events(serviceManagerErrors());
    EXPECT_NE(std::find(reported.begin(), reported.end(), "err it is a link"), reported.end());
    removeUnixEntry(logs);
}

// A log folder that exists and that users may write, or that is a link, is refused
// by /install as any folder the service trusts.
TEST_F(HardeningTest, InstallRefusesALogFolderThatIsALink) {
    std::wstring logs = dir / L"logs";
    ASSERT_TRUE(CreateDirectoryW((dir / L"elsewhere").c_str(), nullptr));
    ASSERT_TRUE(makeUnixLink(dir / L"elsewhere", logs));
    packService({{ConsoleLog, narrow(logs + L"\\console.log")}, mainSteps(serviceChildSteps)});
    ProcessResult refused = command(L"/install");
    EXPECT_EQ(refused.exitCode, 1u) << refused.out;
    EXPECT_TRUE(contains(out(refused), "a link stands at " + narrow(logs) + ": the service would write where it points\n"))
        << refused.out;
    EXPECT_FALSE(config().found);
    removeUnixEntry(logs);
}

// --- A squatted health port ----------------------------------------------------------------

// Any local program listening on the checked port answered for an application that
// never listens: the service reported RUNNING. Wine reports no owner for a connection,
// so what shows here is the fallback: a port that answers before the child starts.
TEST_F(HardeningTest, AProgramListeningOnTheCheckedPortNeverMakesTheServiceRunning) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    for (int attempt = 0; attempt < 20 && !port; ++attempt) {
        int candidate = 20000 + static_cast<int>((GetTickCount() + attempt * 7919) % 20000);
        address.sin_port = htons(static_cast<u_short>(candidate));
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = candidate;
    }
    ASSERT_NE(port, 0);
    ASSERT_EQ(listen(listener, 16), 0);
    packService({{ServiceReady, "1"},
                 {HealthTcp, "127.0.0.1:" + std::to_string(port)},
                 {HealthInterval, "1"},
                 {HealthTimeout, "1"},
                 {HealthFailures, "1"},
                 {StartTimeout, "3"},
                 mainSteps("servicestop:0;sleep:1")});
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ProcessResult start = command(L"/start");
    EXPECT_EQ(start.exitCode, 1u) << start.out;
    EXPECT_EQ(out(start), notReadyInTime());
    EXPECT_NE(query().state, static_cast<DWORD>(SERVICE_RUNNING));
    std::string log = serviceLog();
    std::string said = "port " + std::to_string(port) + " answers before the application started";
    EXPECT_FALSE(linesStartingWith(log, "health check failed while starting: " + said).empty()) << log;
    EXPECT_FALSE(linesStartingWith(log, "health check " + said + ": another program holds it").empty()) << log;
    EXPECT_TRUE(linesStartingWith(log, "health check passed").empty()) << log;
    EXPECT_TRUE(waitForNoProcesses());
    closesocket(listener);
    WSACleanup();
}

}  // namespace
}  // namespace tarvo::test
