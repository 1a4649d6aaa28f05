// Java homes that today's installers register: JavaSoft\JDK and JavaSoft\JRE (Java 9
// and later) and the vendors' own keys (Temurin and its former names, Microsoft,
// Semeru, Zulu, Liberica), under HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER, in
// the 64-bit view. Every version key is enumerated and none is trusted: a home counts
// only when its runtime holds the JVM library of the configured type and checkJavaExe
// accepts it, which also gives its version. Path buffers hold textBufferSize bytes.
#pragma once
#include <cstddef>

#include "version.h"

// Entry "installed" of the search sequence: the newest verified home in range; equal
// versions keep the one found first. Nothing with key 165 (own JREs only).
bool findInstalledJvm(char* javaExe, char* version, size_t versionSize, const VersionRange& range);
