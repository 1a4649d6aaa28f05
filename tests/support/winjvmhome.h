// The Java homes of HotSpot for Windows that scripts/setup-deps unpacks into
// dist/testsupport/winjvm/<major>, and their entries in the launcher's version cache.
#pragma once
#include <string>

namespace tarvo::test {

std::wstring winJvmHome(int major);
// Whether the home is there with its jvm.dll.
bool hasWinJvmHome(int major);
// The JAVA_VERSION of a home's release file: the version its java.exe prints.
std::string releaseVersion(const std::wstring& home);
// The launcher's version cache key of a java.exe: its lower-cased full path with
// forward slashes, below SOFTWARE\korvel-software\tarvo\jvms.
std::string versionCacheKey(const std::wstring& javaExe);
// What the cache holds for a java.exe; empty when there is no entry.
std::string cachedVersion(const std::wstring& javaExe);

}  // namespace tarvo::test
