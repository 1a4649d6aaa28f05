// The installer package of tarvo-pack msi under Wine's msiexec, in the project's prefix:
// install, major upgrade, refused downgrade, repair and uninstall, with the files, the
// service's registry values and state, the stand-in JVM's trace (main reached, the stop
// line received) and the installer's product entries as witnesses. msi/prepare.sh
// builds the packages first (ctest runs it).
#include <windows.h>
#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "testutil.h"

namespace tarvo::test {
namespace {

const char serviceName[] = "tarvo msi test";
const wchar_t upgradeCode[] = L"{0E7B51C4-5B0D-4F43-A6D2-7C3F9B1E2A48}";

class MsiPackage : public ::testing::Test {
protected:
    void SetUp() override {
        char unixDir[4096] = "";
        GetEnvironmentVariableA("TARVO_MSI_DIR", unixDir, sizeof unixDir);
        if (!unixDir[0]) GTEST_SKIP() << "runs after msi/prepare.sh with TARVO_MSI_DIR set";
        std::string path = std::string("Z:") + unixDir;
        std::replace(path.begin(), path.end(), '/', '\\');
        packages = widen(path);
        wchar_t programFiles[MAX_PATH] = L"";
        GetEnvironmentVariableW(L"ProgramW6432", programFiles, MAX_PATH);
        if (!programFiles[0]) GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH);
        folder = std::wstring(programFiles) + L"\\Tarvo MSI Test";
        exe = folder + L"\\bin\\app.exe";
    }
    void TearDown() override {
        // Whatever a failed step left installed goes, so that later runs start clean.
        if (!packages.empty() && !products().empty())
            msiexec(L"/x", L"v2.msi"), msiexec(L"/x", L"v1.msi"), msiexec(L"/x", L"user.msi");
    }

    // msiexec with a package of the prepared folder, silent, logged beside it.
    DWORD msiexec(const wchar_t* action, const std::wstring& package, const std::wstring& properties = {},
                  ProcessOptions options = {}) {
        options.timeoutMs = 120000;
        std::wstring target = packages + L"\\" + package;
        std::wstring log = logOf(action, package, !properties.empty());
        ProcessResult r = runProcess(L"msiexec " + std::wstring(action) + L" " + quoteArgument(target) + properties + L" /qn /l*v " +
                                         quoteArgument(log),
                                     options);
        return r.timedOut ? DWORD(-1) : r.exitCode;
    }

    // The installer's log of a run; one with properties on the command line has its own.
    std::wstring logOf(const wchar_t* action, const std::wstring& package, bool withProperties) {
        return packages + L"\\" + package + L"." + (action + 1) + (withProperties ? L"-properties" : L"") + L".log";
    }

    // The versions of the installed products of the upgrade code.
    std::vector<std::string> products() {
        std::vector<std::string> found;
        wchar_t code[39];
        for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
            wchar_t version[64];
            DWORD size = 64;
            MsiGetProductInfoW(code, L"VersionString", version, &size);
            found.push_back(narrow(version));
        }
        return found;
    }
    bool running() {
        ProcessResult status = runProcess(quoteArgument(exe) + L" /status");
        return status.exitCode == 0 && contains(status.out, "Running.") && contains(status.out, "Auto-start.");
    }

    std::string serviceValue(const char* name) {
        char value[4096];
        DWORD size = sizeof value;
        std::string key = std::string("System\\CurrentControlSet\\Services\\") + serviceName;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, nullptr, value, &size) != ERROR_SUCCESS)
            return "<none>";
        return std::string(value, size);
    }
    bool serviceKeyExists() {
        HKEY key;
        std::string name = std::string("System\\CurrentControlSet\\Services\\") + serviceName;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    static DWORD dword(const std::string& value) {
        DWORD v = 0;
        if (value.size() == sizeof v) std::memcpy(&v, value.data(), sizeof v);
        return v;
    }

    // Lines of the stand-in's trace that start with `kind` and a tab.
    size_t traced(const char* kind) {
        size_t n = 0;
        for (const std::string& line : splitLines(readFile(packages + L"\\trace.txt")))
            if (line.rfind(std::string(kind) + "\t", 0) == 0) ++n;
        return n;
    }
    bool waitForTrace(const char* kind, size_t count, DWORD timeoutMs = 30000) {
        for (DWORD waited = 0; waited < timeoutMs; waited += 200) {
            if (traced(kind) >= count) return true;
            Sleep(200);
        }
        return false;
    }
    bool waitForGone(const std::wstring& path, DWORD timeoutMs = 10000) {
        for (DWORD waited = 0; waited < timeoutMs && exists(path); waited += 200) Sleep(200);
        return !exists(path);
    }

    std::wstring packages, folder, exe;
};

TEST_F(MsiPackage, InstallUpgradeRefusedDowngradeRepairAndUninstall) {
    ASSERT_TRUE(products().empty()) << "a product of an earlier run is still installed";

    // Install: the files, the service as /install registers it, running the application.
    ASSERT_EQ(msiexec(L"/i", L"v1.msi"), 0u);
    EXPECT_EQ(readFile(folder + L"\\version.txt"), "1.0.0");
    EXPECT_EQ(readFile(folder + L"\\lib\\app.jar"), "application classes");
    EXPECT_TRUE(exists(folder + L"\\logs"));
    EXPECT_EQ(dword(serviceValue("Type")), 0x110u);
    EXPECT_EQ(dword(serviceValue("Start")), 2u);
    EXPECT_EQ(dword(serviceValue("ErrorControl")), 1u);
    EXPECT_EQ(serviceValue("DisplayName"), std::string(serviceName) + '\0');
    EXPECT_EQ(serviceValue("Description"), std::string("Installed by msiexec") + '\0');
    EXPECT_EQ(serviceValue("DependOnService"), std::string("Tcpip") + '\0' + '\0');
    EXPECT_EQ(serviceValue("ObjectName"), std::string("LocalSystem") + '\0');
    // Windows Installer registers the key file's path in quotes; Wine's writes it bare.
    // Either way it is the installed launcher, and the service starts from a path with blanks.
    std::string image = serviceValue("ImagePath");
    std::string path = narrow(exe);
    EXPECT_TRUE(image == "\"" + path + "\"" + '\0' || image == path + '\0') << image;
    ASSERT_TRUE(waitForTrace("main", 1)) << readFile(packages + L"\\trace.txt");
    EXPECT_TRUE(running());
    EXPECT_EQ(products(), std::vector<std::string>{"1.0.0"});

    // Upgrade: the first child got the stop line, the new files run, one product entry.
    ASSERT_EQ(msiexec(L"/i", L"v2.msi"), 0u);
    EXPECT_TRUE(waitForTrace("service-stop", 1)) << readFile(packages + L"\\trace.txt");
    EXPECT_EQ(readFile(folder + L"\\version.txt"), "1.1.0");
    EXPECT_TRUE(waitForTrace("main", 2)) << readFile(packages + L"\\trace.txt");
    EXPECT_TRUE(running());
    EXPECT_EQ(products(), std::vector<std::string>{"1.1.0"});

    // Downgrade: refused with the launch condition's error, nothing changed.
    EXPECT_EQ(msiexec(L"/i", L"v1.msi"), DWORD(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(readFile(folder + L"\\version.txt"), "1.1.0");
    EXPECT_EQ(products(), std::vector<std::string>{"1.1.0"});
    EXPECT_EQ(traced("service-stop"), 1u);
    EXPECT_TRUE(running());

    // Repair puts back a file that went missing (Wine's msiexec refuses /fa with a
    // package, so the repair is asked for with its properties).
    ASSERT_TRUE(DeleteFileW((folder + L"\\version.txt").c_str()));
    EXPECT_EQ(msiexec(L"/i", L"v2.msi", L" REINSTALL=ALL REINSTALLMODE=amus"), 0u);
    EXPECT_EQ(readFile(folder + L"\\version.txt"), "1.1.0");

    // Uninstall: the running child gets the stop line; service and product entry go.
    size_t stops = traced("service-stop");
    ASSERT_EQ(msiexec(L"/x", L"v2.msi"), 0u);
    EXPECT_EQ(traced("service-stop"), stops + 1) << readFile(packages + L"\\trace.txt");
    EXPECT_FALSE(serviceKeyExists());
    EXPECT_TRUE(products().empty());
    // Wine's installer sends the stop without waiting for the service to end, so a
    // launcher still ending may stay behind; what is left goes with it, then nothing.
    for (DWORD waited = 0; waited < 10000 && exists(folder); waited += 500) {
        DeleteFileW(exe.c_str());
        RemoveDirectoryW((folder + L"\\bin").c_str());
        RemoveDirectoryW(folder.c_str());
        Sleep(500);
    }
    ASSERT_FALSE(exists(folder));

    // With the service stopped first, as Windows Installer waits for it (ServiceControl
    // Wait), the uninstall leaves no file or folder at all.
    size_t mains = traced("main");
    ASSERT_EQ(msiexec(L"/i", L"v2.msi"), 0u);
    ASSERT_TRUE(waitForTrace("main", mains + 1)) << readFile(packages + L"\\trace.txt");
    ProcessResult stopped = runProcess(quoteArgument(exe) + L" /stop");
    EXPECT_TRUE(contains(stopped.out, "Service stopped")) << stopped.out;
    ASSERT_EQ(msiexec(L"/x", L"v2.msi"), 0u);
    EXPECT_TRUE(waitForGone(folder)) << "left: " << narrow(folder);
    EXPECT_FALSE(serviceKeyExists());
    EXPECT_TRUE(products().empty());
}

// SERVICEACCOUNT and SERVICEPASSWORD: a user account without its password is refused
// by the package's launch condition; with it, the service runs as that account, the
// password reaches no command line, and the launcher's /configure-access
// (run by the package once the service exists) grants the account the right to log on
// as a service and adds the controllers, as /install does.
TEST_F(MsiPackage, AUserAccountNeedsItsPasswordWhichTheLogNeverShows) {
    ASSERT_TRUE(products().empty()) << "a product of an earlier run is still installed";
    char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size));
    std::wstring account = L".\\" + widen(user);
    const char password[] = "Tarvo-Msi-S3cret-41";

    // Wine's installer logs no launch condition's message: the refusal shows in the
    // exit code and in nothing being installed.
    EXPECT_EQ(msiexec(L"/i", L"user.msi", L" SERVICEACCOUNT=" + account), DWORD(ERROR_INSTALL_FAILURE));
    EXPECT_TRUE(products().empty());
    EXPECT_FALSE(serviceKeyExists());

    // The launcher run by the package writes its diagnostic log into a folder of its own.
    std::wstring logs = packages + L"\\access-logs";
    removeTree(logs);
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    ProcessOptions options;
    options.env = {{L"TARVO_LOG", L"yes"}, {L"TMP", logs}, {L"TEMP", logs}};
    ASSERT_EQ(msiexec(L"/i", L"user.msi", L" SERVICEACCOUNT=" + account + L" SERVICEPASSWORD=" + widen(password), options),
              0u);
    EXPECT_EQ(serviceValue("ObjectName"), narrow(account) + '\0');
    EXPECT_EQ(dword(serviceValue("Type")), 0x10u);
    std::string installLog = readFile(logOf(L"/i", L"user.msi", true));
    EXPECT_FALSE(installLog.empty());
    // Wine's installer ignores MsiHiddenProperties and lists every property at the end of
    // its log (Windows Installer leaves the hidden ones out): the password is there once,
    // in that list, and in no command line, custom action's included.
    std::vector<std::string> showing;
    for (const std::string& line : splitLines(installLog))
        if (contains(line, password)) showing.push_back(line);
    EXPECT_EQ(showing, std::vector<std::string>{"Property(S): SERVICEPASSWORD = " + std::string(password)});
    std::string access;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((logs + L"\\zdr_nlog_*.log").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do access += readFile(logs + L"\\" + entry.cFileName);
        while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    EXPECT_TRUE(contains(access, "LsaAddAccountRights " + narrow(account) + " SeServiceLogonRight: 0x00000000")) << access;
    EXPECT_TRUE(contains(access, "service rights 0x200bd for Users (BUILTIN\\Users)")) << access;
    EXPECT_FALSE(contains(access, password));
    ASSERT_EQ(msiexec(L"/x", L"user.msi"), 0u);
    EXPECT_FALSE(serviceKeyExists());
    EXPECT_TRUE(products().empty());
}

}  // namespace
}  // namespace tarvo::test
