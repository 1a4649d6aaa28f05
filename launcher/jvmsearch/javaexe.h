// Java executables: from a Java home to its java.exe, and whether an executable is
// usable, its version known from the per-user cache or from running it with -version.
// Path buffers hold textBufferSize bytes; version buffers give their size.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "version.h"

// home\jre\bin\java.exe, else home\bin\java.exe; with key 131 only the former, and
// only when home\lib\tools.jar exists.
bool findJavaExe(const char* home, char* javaExe);

// Rewrites `javaExe` to its full lower-cased form (javaw.exe when key 107 is 1) and
// leaves the version text in `version`.
bool checkJavaExe(char* javaExe, char* version, size_t versionSize, const VersionRange& range, bool allowPreRelease);

// The version inside a version line of `java -version` ("java version \"...\"" or
// "openjdk version \"...\""), up to its closing quote; false for any other line or
// when the version does not fit `versionSize` bytes.
bool parseVersionLine(const char* line, char* version, size_t versionSize);

// What of `java -version`'s output is looked at: JVMs print notices before the version
// line (JAVA_TOOL_OPTIONS, _JAVA_OPTIONS, VM warnings), so the first version line among
// the first versionLineLimit lines of the first versionOutputLimit bytes counts. A line
// of versionLineSize characters or more (CR LF aside) is skipped whole.
constexpr size_t versionOutputLimit = 4096;
constexpr int versionLineLimit = 16;
constexpr size_t versionLineSize = 100;

// The version of the first version line in `output` (`length` bytes; bytes past
// versionOutputLimit count only as a sign that the last line there was cut). False when
// there is none, or when that first version line is malformed (see parseVersionLine).
bool findVersionInOutput(const char* output, size_t length, char* version, size_t versionSize);

// Runs `javaExe -version` hidden, at most 60 s, and reads the version from its standard
// error with findVersionInOutput.
bool probeJavaVersion(const char* javaExe, uint64_t lastWrite, char* version, size_t versionSize);

// The cache entry under HKEY_CURRENT_USER, valid while the executable keeps its
// last-write time.
bool readVersionCache(const char* javaExe, uint64_t lastWrite, char* version, size_t versionSize);
void writeVersionCache(const char* javaExe, uint64_t lastWrite, const char* version);

// RegQueryValueExA of one value in the default view; `size` is the capacity in and the
// delivered byte count out.
bool readRegistryValue(HKEY root, const char* subkey, const char* valueName, void* buffer, DWORD* size);
// The same for text: terminated in `buffer`; a value that does not fit `size` bytes
// with its terminator is refused.
bool readRegistryText(HKEY root, const char* subkey, const char* valueName, char* buffer, size_t size);

// The command line of a probe: the short form of the path when there is one, else the
// path itself; quoted when it holds a blank so it is never split there.
bool makeProbeCommandLine(const char* javaExe, const char* shortPath, char* out, size_t size);
