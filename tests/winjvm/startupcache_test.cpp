// The start-up cache on HotSpot 25 for Windows (java.startup-cache = "auto"): written at
// the first start into the account's private folder, loaded by the next, a new one for
// another class path; a cache file anyone else may change is refused and written anew;
// a user's own choice of sharing, or a folder that cannot be made, leaves the start
// without a cache and logs why. The account's folder is LOCALAPPDATA, here the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include "configkeys.h"
#include "winjvmfixture.h"

namespace tarvo::test {
namespace {

class WinJvmStartupCache : public WinJvm {
protected:
    std::wstring appData() const { return dir / L"appdata"; }
    std::wstring cacheFolder() const { return appData() + L"\\Tarvo\\startup-cache"; }

    ProcessResult runWithCache(std::map<std::wstring, std::wstring> env = {}) {
        CreateDirectoryW(appData().c_str(), nullptr);
        ProcessOptions options;
        options.env = {{L"LOCALAPPDATA", appData()}};
        for (const auto& [name, value] : env) options.env[name] = value;
        return runApp(L"/run", options);
    }

    void packWithCache(const std::string& options, const std::string& classPath = {}) {
        std::vector<std::pair<int32_t, std::string>> keys = appKeys(options);
        keys.push_back({StartupCache, "1"});
        if (!classPath.empty()) keys.push_back({ClassPath, classPath});
        packService(keys);
    }

    std::vector<std::wstring> cacheFiles() const {
        std::vector<std::wstring> files;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((cacheFolder() + L"\\*.aot").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return files;
        do files.push_back(cacheFolder() + L"\\" + entry.cFileName);
        while (FindNextFileW(search, &entry));
        FindClose(search);
        return files;
    }

    // The value of the JVM option that starts with `prefix`, from the log's option list.
    static std::string option(const std::string& log, const std::string& prefix) {
        for (const std::string& line : linesStartingWith(log, "vmoption ")) {
            size_t at = line.find(": " + prefix);
            if (at != std::string::npos) return line.substr(at + 2 + prefix.size());
        }
        return "";
    }
};

// Whether anyone but the owner may write `path`, as the launcher reads its rights.
bool everyoneMayWrite(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ACL* acl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return true;
    alignas(DWORD) BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    bool writable = !acl;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, everyone) &&
            (allowed->Mask & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
            writable = true;
    }
    LocalFree(descriptor);
    return writable;
}

TEST_F(WinJvmStartupCache, WrittenAtTheFirstStartLoadedByTheNextAndRenewedForAnotherClassPath) {
    packWithCache("-Dapp.props=java.class.path");
    ProcessResult first = runWithCache();
    ASSERT_EQ(first.exitCode, 0u) << diag(first);
    std::string log = logText(runs);
    std::string written = option(log, "-XX:AOTCacheOutput=");
    ASSERT_FALSE(written.empty()) << log;
    EXPECT_TRUE(contains(lowerAscii(written), lowerAscii(narrow(cacheFolder())) + "\\")) << written;
    EXPECT_TRUE(contains(log, "startup cache: AOT cache " + written + " (written when this run of the JVM ends)")) << log;
    std::vector<std::wstring> files = cacheFiles();
    ASSERT_EQ(files.size(), 1u) << "the JVM wrote no cache at its end\n" << diag(first);
    EXPECT_FALSE(everyoneMayWrite(files[0]));
    EXPECT_FALSE(everyoneMayWrite(cacheFolder()));
    // Nothing of the cache's making on the application's console.
    EXPECT_FALSE(contains(first.out, "[warning]")) << first.out;

    ProcessResult second = runWithCache();
    ASSERT_EQ(second.exitCode, 0u) << diag(second);
    log = logText(runs);
    EXPECT_EQ(option(log, "-XX:AOTCache="), written) << log;
    EXPECT_EQ(option(log, "-XX:AOTCacheOutput="), "") << log;
    EXPECT_TRUE(contains(log, "startup cache: AOT cache " + written + " (in use)")) << log;
    EXPECT_TRUE(contains(plainText(second.out), "prop java.class.path=" + classPathText() + "\n")) << second.out;
    // The JVM's own word on its cache goes to the file beside it: nothing, when it fits.
    WIN32_FILE_ATTRIBUTE_DATA jvmLog{};
    ASSERT_TRUE(GetFileAttributesExW((files[0] + L".log").c_str(), GetFileExInfoStandard, &jvmLog));
    EXPECT_EQ(jvmLog.nFileSizeLow, 0u) << "the JVM did not take its cache";
    EXPECT_FALSE(contains(second.out, "[warning]")) << second.out;

    // Another class path (the same jars in another order): another cache, the first
    // one kept for the first.
    packWithCache("", "A1" + narrow(appJar()) + ";A1" + narrow(runtimeJar()) + ";");
    ProcessResult other = runWithCache();
    ASSERT_EQ(other.exitCode, 0u) << diag(other);
    std::string renewed = option(logText(runs), "-XX:AOTCacheOutput=");
    EXPECT_FALSE(renewed.empty()) << logText(runs);
    EXPECT_NE(lowerAscii(renewed), lowerAscii(written));
    EXPECT_EQ(cacheFiles().size(), 2u);
}

// Wine runs every program as one Unix user, so a file someone else made cannot be
// planted; a cache file any user may write is the nearest real thing.
TEST_F(WinJvmStartupCache, ACacheFileOthersMayWriteIsRefusedAndWrittenAnew) {
    packWithCache("");
    ProcessResult first = runWithCache();
    ASSERT_EQ(first.exitCode, 0u) << diag(first);
    std::vector<std::wstring> files = cacheFiles();
    ASSERT_EQ(files.size(), 1u) << diag(first);
    std::wstring mark = files[0] + L".mode";
    ASSERT_TRUE(startLinuxProgram("/bin/sh", {"-c", "chmod 666 \"$0\" && touch \"$0.mode\"", unixPath(files[0])}));
    ASSERT_TRUE(waitForPath(mark));
    DeleteFileW(mark.c_str());
    ASSERT_TRUE(everyoneMayWrite(files[0])) << "Wine did not show the mode as a right of Everyone";

    ProcessResult second = runWithCache();
    ASSERT_EQ(second.exitCode, 0u) << diag(second);
    std::string log = logText(runs);
    EXPECT_TRUE(contains(log, "startup cache: " + narrow(files[0]) + " refused and removed, written new")) << log;
    EXPECT_EQ(option(log, "-XX:AOTCacheOutput="), narrow(files[0])) << log;
    EXPECT_EQ(option(log, "-XX:AOTCache="), "") << "the planted file was loaded\n" << log;
    ASSERT_EQ(cacheFiles().size(), 1u) << diag(second);
    EXPECT_FALSE(everyoneMayWrite(files[0])) << "the new cache is not the launcher's";
}

TEST_F(WinJvmStartupCache, WithoutACacheTheStartGoesOnAndTheLogSaysWhy) {
    std::wstring notAFolder = dir / L"appdata-file";
    HANDLE file = CreateFileW(notAFolder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    struct Case {
        const char* what;
        std::string options;
        std::wstring appData;  // empty: the test's own
        std::string logLine;
    };
    const Case cases[] = {
        {"the user's own choice", "-Xshare:off", {},
         "startup cache: none: the JVM options choose the class-data sharing: -Xshare:off"},
        {"the folder cannot be made", "", notAFolder, "startup cache: none: its private folder cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packWithCache(c.options + " -Dapp.props=java.version");
        ProcessResult r = runWithCache(c.appData.empty() ? std::map<std::wstring, std::wstring>{}
                                                         : std::map<std::wstring, std::wstring>{{L"LOCALAPPDATA", c.appData}});
        EXPECT_EQ(r.exitCode, 0u) << diag(r);
        EXPECT_TRUE(contains(plainText(r.out), "prop java.version=" + releaseVersion(jvmHome(25)) + "\n")) << diag(r);
        std::string log = logText(runs);
        EXPECT_TRUE(hasLogLine(log, c.logLine)) << log;
        EXPECT_EQ(option(log, "-XX:AOTCache"), "") << log;
    }
    EXPECT_TRUE(cacheFiles().empty());
}

}  // namespace
}  // namespace tarvo::test
