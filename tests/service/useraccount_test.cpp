// A user account with its password, operators who may control the service, and a token
// with only the privileges it needs, through Wine's real Service Control Manager. Wine
// keeps no password (its service manager drops what CreateServiceW and
// ChangeServiceConfigW hand it), its LsaAddAccountRights is a stub that reports
// success, its service access list is always empty and keeps nothing, and it knows
// neither required privileges nor SID types (124). So the password is watched reaching
// ChangeServiceConfigW through Wine's relay trace and looked for everywhere else, and
// the access list and privilege list the launcher builds are checked through the
// service driver.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

const char secret[] = "Tarvo-S3cret-7f1d";
const char newSecret[] = "Tarvo-N3w-c29a";

std::string out(const ProcessResult& r) { return plainText(r.out); }

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- out ---\n" + r.out + "--- err ---\n" + r.err;
}

// ".\user": the account this test runs under, the one user Wine's lookup knows.
std::string thisUser() {
    char user[256];
    DWORD size = sizeof user;
    return GetUserNameA(user, &size) ? std::string(".\\") + user : "";
}

// A run of the launcher under Wine's relay trace of `functions` (names separated by
// ";"). Wine reads the filter from the registry when a process starts and writes the
// trace to the Unix standard error of the process, which a Windows parent cannot
// catch: the run goes through /bin/sh, with `input` on its standard input.
struct Traced {
    int exitCode = -1;
    std::string out, trace;

    // The calls of the advapi32 function the trace shows, arguments and all.
    std::vector<std::string> calls(const std::string& function) const {
        std::vector<std::string> found;
        for (const std::string& line : splitLines(trace))
            if (contains(line, ":Call advapi32." + function + "(")) found.push_back(line);
        return found;
    }
};

Traced runTraced(const std::wstring& exe, const std::string& arguments, const std::string& input,
                 const wchar_t* functions) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, L"RelayInclude", 0, REG_SZ, reinterpret_cast<const BYTE*>(functions),
                   static_cast<DWORD>((std::wcslen(functions) + 1) * sizeof(wchar_t)));
    TempDir files(L"relay");
    const char script[] = "printf '%s' \"$1\" | WINEDEBUG=-all,+relay wine \"$2\" $3 >\"$4/out\" 2>\"$4/trace\"; "
                          "echo $? >\"$4/rc.part\"; mv \"$4/rc.part\" \"$4/rc\"";
    Traced traced;
    if (startLinuxProgram("/bin/sh", {"-c", script, "sh", input, unixPath(exe), arguments, unixPath(files.path())}) &&
        waitForPath(files / L"rc", true, 60000)) {
        traced.exitCode = std::atoi(readFile(files / L"rc").c_str());
        traced.out = plainText(readFile(files / L"out"));
        traced.trace = readFile(files / L"trace");
    }
    RegDeleteValueW(key, L"RelayInclude");
    RegCloseKey(key);
    return traced;
}

// The text in 8-bit and UTF-16 form.
bool holds(const std::string& bytes, const std::string& text) {
    std::string wide;
    for (char c : text) wide += std::string(1, c) + '\0';
    return contains(bytes, text) || contains(bytes, wide);
}

// Every file below `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::wstring& folder, const std::string& text) {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::string& inner : filesHolding(path, text)) found.push_back(inner);
        } else if (holds(readFile(path), text)) {
            found.push_back(narrow(path));
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}

// Every value below the registry key whose name or data holds `text`.
std::vector<std::string> valuesHolding(HKEY root, const std::wstring& path, const std::string& text) {
    std::vector<std::string> found;
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return found;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameSize = 16384, size = 0;
        BYTE data[65536];
        size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
        if (holds(narrow(name), text) || holds(std::string(reinterpret_cast<char*>(data), size), text))
            found.push_back(narrow(path + L"\\" + name));
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameSize = 256;
        if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        for (const std::string& inner : valuesHolding(root, path + L"\\" + name, text)) found.push_back(inner);
    }
    RegCloseKey(key);
    return found;
}

class UserAccountTest : public ServiceTest {
protected:
    std::string user = thisUser();

    std::string exeName() const { return narrow(exe.substr(exe.rfind(L'\\') + 1)); }
    std::wstring serviceKey() const { return L"System\\CurrentControlSet\\Services\\" + widen(name); }

    // Installs the packed service as `user` with `password` on standard input.
    ProcessResult installWith(const std::string& password, std::string& log) {
        ProcessOptions options;
        options.stdinText = password + "\r\nthe next line stays unread\n";
        return logged(L"/install", log, options);
    }

    // An installation refused before anything is removed: the plain service installed
    // first stays as it was.
    void expectRefused(const std::vector<std::pair<int32_t, std::string>>& keys, const std::string& line,
                       const std::string& input = {}) {
        packService();
        ASSERT_EQ(command(L"/install").exitCode, 0u);
        packService(keys);
        ProcessOptions options;
        options.stdinText = input;
        ProcessResult install = command(L"/install", options);
        EXPECT_EQ(install.exitCode, 1u) << describe(install);
        EXPECT_EQ(out(install), line);
        EXPECT_EQ(config().account, "LocalSystem");
    }

    // Where the password must not be: the log, the files of the test's folder (the
    // launcher, its block, the temporary folder), the service's registry key.
    void expectNowhere(const std::string& password, const std::string& log, const ProcessResult& r) {
        EXPECT_FALSE(contains(log, password)) << log;
        EXPECT_FALSE(contains(r.out, password)) << r.out;
        EXPECT_EQ(filesHolding(dir.path(), password), std::vector<std::string>{});
        EXPECT_EQ(valuesHolding(HKEY_LOCAL_MACHINE, serviceKey(), password), std::vector<std::string>{});
    }
};

// --- The password -------------------------------------------------------------------

TEST_F(UserAccountTest, ThePasswordFromStandardInputReachesTheServiceManagerAndNothingElse) {
    ASSERT_FALSE(user.empty());
    packService({{WorkingDirectory, "..\\work dir"}, {RunAsAccount, user}, {WritableFolders, "logs"}});
    std::string line = std::string(secret) + "\r\nthe next line stays unread\n";
    Traced traced = runTraced(exe, "/install", line, L"ChangeServiceConfigW;CreateServiceA;CreateServiceW");
    ASSERT_EQ(traced.exitCode, 0) << traced.out;
    EXPECT_EQ(traced.out, "Granted '" + user + "' the right to log on as a service.\nInstalled service '" + name + "'.\n");
    // The account is registered without the password, which goes to
    // ChangeServiceConfigW alone, once, as the one line that came.
    std::vector<std::string> created = traced.calls("CreateServiceA");
    ASSERT_EQ(created.size(), 1u) << traced.trace;
    // The trace writes a backslash as two.
    std::string traceUser = user;
    traceUser.insert(traceUser.find('\\'), 1, '\\');
    EXPECT_TRUE(contains(created[0], "\"" + traceUser + "\",00000000) ret=")) << created[0];
    std::vector<std::string> handed = traced.calls("ChangeServiceConfigW");
    ASSERT_EQ(handed.size(), 1u) << traced.trace;
    EXPECT_TRUE(contains(handed[0], " L\"" + std::string(secret) + "\",00000000) ret=")) << handed[0];
    EXPECT_TRUE(traced.calls("CreateServiceW").empty());
    EXPECT_EQ(config().account, user);
    EXPECT_EQ(objectName(), user);
    EXPECT_EQ(out(command(L"/status")), "Not running.\nAccount: " + user + "\n");

    // Again with the log on: each step in it, the LSA's answers included; the folder is
    // the account's; the password nowhere.
    std::string log;
    ProcessResult install = installWith(secret, log);
    ASSERT_EQ(install.exitCode, 0u) << describe(install) << log;
    for (const std::string& expected :
         {std::string("password handed to the Service Control Manager: 0"), std::string("LsaOpenPolicy: 0x00000000"),
          "LsaEnumerateAccountRights " + user + ": 0xc0000034, 0 rights",
          "LsaAddAccountRights " + user + " SeServiceLogonRight: 0x00000000"})
        EXPECT_TRUE(hasLogLine(log, expected)) << expected << "\n" << log;
    EXPECT_EQ(linesStartingWith(log, "granted " + user + " modify rights on ").size(), 1u) << log;
    expectNowhere(secret, log, install);
}

// The screen of a console the test attached to: its lines joined by line feeds, blanks
// at their ends cut.
std::string screenText(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output, &info)) return {};
    std::string text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(info.dwSize.X, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(output, line.data(), info.dwSize.X, COORD{0, row}, &read);
        line.resize(read);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        text += narrow(line) + "\n";
    }
    return text;
}

// Types `text` and the Enter key into the attached console, as a user would.
void type(HANDLE input, const std::string& text) {
    std::vector<INPUT_RECORD> keys;
    for (char c : text + "\r") {
        INPUT_RECORD key{};
        key.EventType = KEY_EVENT;
        key.Event.KeyEvent.wRepeatCount = 1;
        key.Event.KeyEvent.uChar.UnicodeChar = static_cast<wchar_t>(c);
        key.Event.KeyEvent.wVirtualKeyCode = c == '\r' ? VK_RETURN : 0;
        key.Event.KeyEvent.bKeyDown = TRUE;
        keys.push_back(key);
        key.Event.KeyEvent.bKeyDown = FALSE;
        keys.push_back(key);
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &written);
}

// In a console of its own, as an administrator runs it, /install asks for the password
// and the typed password is not shown.
TEST_F(UserAccountTest, OnAConsoleThePasswordIsAskedForAndNotShown) {
    ASSERT_FALSE(user.empty());
    packService({{RunAsAccount, user}});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = quoteArgument(exe) + L" /install";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                               &startup, &process));
    FreeConsole();
    bool attached = false;
    for (int i = 0; i < 100 && !(attached = AttachConsole(process.dwProcessId)); ++i) Sleep(100);
    ASSERT_TRUE(attached) << GetLastError();
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    std::string prompt = "Password for " + user + ":";
    for (int i = 0; i < 200 && !contains(screenText(output), prompt); ++i) Sleep(100);
    std::string asked = screenText(output);
    type(input, secret);
    bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    std::string shown = screenText(output);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(input);
    CloseHandle(output);
    FreeConsole();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(contains(asked, prompt)) << asked;
    EXPECT_EQ(exitCode, 0u) << shown;
    EXPECT_TRUE(contains(shown, prompt + "\nGranted '" + user + "' the right to log on as a service.\nInstalled service '" +
                                    name + "'.\n"))
        << shown;
    EXPECT_FALSE(contains(shown, secret)) << shown;
    EXPECT_EQ(config().account, user);
}

TEST_F(UserAccountTest, WithoutAPasswordNothingIsInstalledAndTheOldServiceStays) {
    ASSERT_FALSE(user.empty());
    struct Case {
        const char* what;
        std::string account;
        std::string input;
        std::string output;
    };
    const std::string howTo = "needs its password: type it when asked, or give it as a line on standard input "
                              "(type secret.txt | " + exeName() + " /install).\n";
    const Case cases[] = {
        {"no input", user, "", "Account '" + user + "' " + howTo},
        {"an empty line", user, "\r\nsecret on the second line\n", "Account '" + user + "' " + howTo},
        {"257 characters", user, std::string(257, 'p') + "\n",
         "The password for '" + user + "' is longer than 256 characters.\n"},
        // Looked up before the password is asked for.
        {"an account nobody knows", "CORP\\nobody", std::string(secret) + "\n",
         "Could not find account 'CORP\\nobody'. Error code: 1332\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused({{RunAsAccount, c.account}}, c.output, c.input);
    }
    // 256 characters are a password.
    packService({{RunAsAccount, user}});
    std::string longest(256, 'p');
    std::string log;
    ProcessResult install = installWith(longest, log);
    EXPECT_EQ(install.exitCode, 0u) << describe(install);
    EXPECT_EQ(config().account, user);
}

TEST_F(UserAccountTest, ChangePasswordHandsTheNewPasswordOverWithoutReinstalling) {
    ASSERT_FALSE(user.empty());
    // Not installed, and a service without a password.
    packService();
    ProcessResult missing = command(L"/change-password");
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_EQ(out(missing), "Could not open service '" + name + "'. Error code: 1060\n");
    ASSERT_EQ(command(L"/install").exitCode, 0u);
    ProcessResult system = command(L"/change-password");
    EXPECT_EQ(system.exitCode, 1u);
    EXPECT_EQ(out(system), "Service '" + name + "' runs as 'LocalSystem', which has no password.\n");

    packService({{RunAsAccount, user}});
    std::string log;
    ASSERT_EQ(installWith(secret, log).exitCode, 0u);
    Traced traced = runTraced(exe, "/change-password", std::string(newSecret) + "\n",
                              L"ChangeServiceConfigW;DeleteService;CreateServiceA");
    EXPECT_EQ(traced.exitCode, 0) << traced.out;
    EXPECT_EQ(traced.out, "Changed the password of service '" + name + "'.\n");
    std::vector<std::string> handed = traced.calls("ChangeServiceConfigW");
    ASSERT_EQ(handed.size(), 1u) << traced.trace;
    EXPECT_TRUE(contains(handed[0], " L\"" + std::string(newSecret) + "\",00000000) ret=")) << handed[0];
    // The service stays: nothing was removed or created.
    EXPECT_TRUE(traced.calls("DeleteService").empty()) << traced.trace;
    EXPECT_TRUE(traced.calls("CreateServiceA").empty()) << traced.trace;
    EXPECT_EQ(config().account, user);

    ProcessOptions input;
    input.stdinText = std::string(newSecret) + "\n";
    ProcessResult changed = logged(L"/change-password", log, input);
    EXPECT_EQ(changed.exitCode, 0u) << describe(changed);
    EXPECT_TRUE(hasLogLine(log, "password handed to the Service Control Manager: 0")) << log;
    expectNowhere(newSecret, log, changed);

    ProcessResult none = command(L"/change-password");
    EXPECT_EQ(none.exitCode, 1u);
    EXPECT_EQ(out(none), "Account '" + user + "' needs its password: type it when asked, or give it as a line on "
                         "standard input (type secret.txt | " + exeName() + " /change-password).\n");
}

// --- Controllers ----------------------------------------------------------------------

TEST_F(UserAccountTest, ControllersAreLookedUpAtInstallAndGivenStartStopAndQuery) {
    ASSERT_FALSE(user.empty());
    packService({{ServiceControllers, "Users;S-1-5-4;" + user}});
    std::string log;
    ProcessResult install = logged(L"/install", log);
    ASSERT_EQ(install.exitCode, 0u) << describe(install) << log;
    EXPECT_EQ(out(install), "Installed service '" + name + "'.\n");
    std::vector<std::string> rights = linesStartingWith(log, "service rights ");
    ASSERT_EQ(rights.size(), 3u) << log;
    EXPECT_EQ(rights[0], "service rights 0x200bd for Users (BUILTIN\\Users)");
    EXPECT_EQ(rights[1], "service rights 0x200bd for S-1-5-4 (NT AUTHORITY\\INTERACTIVE)");
    EXPECT_EQ(rights[2].rfind("service rights 0x200bd for " + user + " (", 0), 0u) << rights[2];

    // A name that does not resolve is refused before anything is removed.
    expectRefused({{ServiceControllers, "Users;Nobody Here"}},
                  "Could not find controller 'Nobody Here' (service.controllers). Error code: 1332\n");
}

// The list /install hands SetServiceObjectSecurity, built from the entries Windows gives
// a new service: those stay, each controller gets start, stop and query and nothing
// more (merged into an entry its SID had), and /status names them.
TEST_F(UserAccountTest, TheServiceAccessListKeepsWindowsEntriesAndAddsTheControllers) {
    const wchar_t windowsDefault[] = L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
                                     L"(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";
    std::wstring driver = packDriver(L"service_driver", makeBlock({{ServiceControllers, "Users;S-1-5-4"}}));
    auto results = driverResults(run(driver, L"serviceaccess " + quoteArgument(windowsDefault)));
    EXPECT_EQ(results["result"], "0");
    // SYSTEM may start and stop every service; it is no operator.
    EXPECT_EQ(results["controllers-before"], "");
    std::string after = " / " + results["after"] + " / ";
    auto has = [&](const std::string& entry) { return contains(after, " / " + entry + " / "); };
    for (const char* entry : {"allow 0 201fd S-1-5-18", "allow 0 f01ff S-1-5-32-544", "allow 0 2018d S-1-5-6",
                              "allow 0 200bd S-1-5-32-545"})
        EXPECT_TRUE(has(entry)) << entry << " missing: " << results["after"];
    // INTERACTIVE had query and user controls: start and stop join them in its entry
    // (Windows merges the two), or come in an entry of their own (Wine adds one).
    EXPECT_TRUE(has("allow 0 201bd S-1-5-4") || (has("allow 0 2018d S-1-5-4") && has("allow 0 200bd S-1-5-4")))
        << results["after"];
    EXPECT_EQ(std::count(after.begin(), after.end(), '/') - 1, has("allow 0 201bd S-1-5-4") ? 5 : 6) << results["after"];
    std::vector<std::string> controllers;
    for (size_t start = 0, end; start < results["controllers"].size(); start = end + 2) {
        end = std::min(results["controllers"].find(", ", start), results["controllers"].size());
        controllers.push_back(results["controllers"].substr(start, end - start));
    }
    std::sort(controllers.begin(), controllers.end());
    EXPECT_EQ(controllers, (std::vector<std::string>{"BUILTIN\\Users", "NT AUTHORITY\\INTERACTIVE"}))
        << results["controllers"];

    auto refused = driverResults(run(packDriver(L"service_driver", makeBlock({{ServiceControllers, "S-1-5-x"}})),
                                     L"serviceaccess " + quoteArgument(windowsDefault)));
    EXPECT_EQ(refused["failure"], "Could not find controller 'S-1-5-x' (service.controllers). Error code: 1337");
}

// --- The token ----------------------------------------------------------------------

TEST_F(UserAccountTest, RequiredPrivilegesAndTheSidTypeAreAskedForAndWinesRefusalIsSaid) {
    packService({{ServicePrivileges, "SeChangeNotifyPrivilege;SeCreateGlobalPrivilege"}, {ServiceSidType, "3"}});
    const std::string said = "Required privileges not set: the Service Control Manager does not know them (error 124). "
                             "The service keeps every privilege of its account.\n"
                             "Service SID type not set: the Service Control Manager does not know it (error 124). "
                             "No service SID is added to the service's token.\n"
                             "Installed service '" + name + "'.\n";
    Traced traced = runTraced(exe, "/install", "", L"ChangeServiceConfig2W");
    ASSERT_EQ(traced.exitCode, 0) << traced.out;
    EXPECT_EQ(traced.out, said);
    // Levels 6 (required privileges) and 5 (SID type), in that order.
    std::vector<std::string> asked = traced.calls("ChangeServiceConfig2W");
    ASSERT_EQ(asked.size(), 2u) << traced.trace;
    EXPECT_TRUE(contains(asked[0], ",00000006,")) << asked[0];
    EXPECT_TRUE(contains(asked[1], ",00000005,")) << asked[1];
    std::string log;
    ProcessResult install = logged(L"/install", log);
    EXPECT_EQ(out(install), "Service is already stopped.\n" + said);
    EXPECT_TRUE(hasLogLine(log, "required privileges refused (124)")) << log;
    EXPECT_TRUE(hasLogLine(log, "service SID type 3 refused (124)")) << log;

    // What the list holds, as Windows takes it.
    auto list = driverResults(run(packDriver(L"service_driver", makeBlock({{ServicePrivileges,
                                                                          "SeChangeNotifyPrivilege;;SeCreateGlobalPrivilege"}})),
                                  L"privileges"));
    EXPECT_EQ(list["list"], "[SeChangeNotifyPrivilege][SeCreateGlobalPrivilege]");
    EXPECT_EQ(list["double-nul"], "yes");

    // Without the settings, nothing is asked.
    packService();
    Traced plain = runTraced(exe, "/install", "", L"ChangeServiceConfig2W");
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_TRUE(plain.calls("ChangeServiceConfig2W").empty()) << plain.trace;

    // A name this system does not know is refused before anything is removed.
    expectRefused({{ServicePrivileges, "SeChangeNotifyPrivilege;SeBogusPrivilege"}},
                  "Unknown privilege 'SeBogusPrivilege' (service.privileges). Error code: 1313\n");
}

// What the installer package runs once it has registered the service.
TEST_F(UserAccountTest, ConfigureAccessDoesForAnInstalledServiceWhatInstallDoes) {
    ASSERT_FALSE(user.empty());
    packService({{RunAsAccount, user}, {ServiceControllers, "Users"}});
    std::string log;
    ASSERT_EQ(installWith(secret, log).exitCode, 0u);
    ProcessResult configured = logged(L"/configure-access", log);
    EXPECT_EQ(configured.exitCode, 0u) << describe(configured);
    EXPECT_EQ(out(configured), "Granted '" + user + "' the right to log on as a service.\n"
                               "Configured the access of service '" + name + "'.\n");
    EXPECT_TRUE(hasLogLine(log, "service rights 0x200bd for Users (BUILTIN\\Users)")) << log;
    EXPECT_TRUE(hasLogLine(log, "configuring the access of " + name + ", which runs as " + user)) << log;
}

}  // namespace
}  // namespace tarvo::test
