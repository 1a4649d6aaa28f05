#include "winjvmhome.h"

#include <windows.h>

#include "testutil.h"

namespace tarvo::test {

std::wstring winJvmHome(int major) { return distDir() + L"\\testsupport\\winjvm\\" + std::to_wstring(major); }

bool hasWinJvmHome(int major) {
    return GetFileAttributesW((winJvmHome(major) + L"\\bin\\server\\jvm.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string releaseVersion(const std::wstring& home) {
    std::string release = readFile(home + L"\\release");
    const std::string key = "JAVA_VERSION=\"";
    size_t at = release.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    size_t end = release.find('"', at);
    return end == std::string::npos ? std::string() : release.substr(at, end - at);
}

std::string versionCacheKey(const std::wstring& javaExe) {
    std::string path = lowerAscii(narrow(javaExe));
    for (char& c : path)
        if (c == '\\') c = '/';
    return "SOFTWARE\\korvel-software\\tarvo\\jvms\\" + path;
}

std::string cachedVersion(const std::wstring& javaExe) {
    char value[200] = "";
    DWORD size = sizeof value - 1;
    if (RegGetValueA(HKEY_CURRENT_USER, versionCacheKey(javaExe).c_str(), "Version", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return {};
    return value;
}

}  // namespace tarvo::test
