// HotSpot's start-up cache, kept by the launcher when java.startup-cache is "auto": the
// ahead-of-time cache from Java 25 on, a dynamic class-data archive from 13 to 24
// where the Java home has its default archive. One file per Java home, version and
// class path, named from a hash of them, in a private folder of the account's
// (%LOCALAPPDATA%\Tarvo\startup-cache): the service runs what the cache holds, so
// nobody else may have made it or be able to change it.
#pragma once
#include <string>
#include <vector>

#include "textbuf.h"
#include "vmoptions.h"

enum class StartupCacheKind { None, AotCache, DynamicArchive, ArchiveAtExit };

// The cache a JVM of version `major` can keep; without one, `why` says why.
StartupCacheKind startupCacheKind(int major, bool homeHasDefaultArchive, const wchar_t** why);
// The major version of a version text: "1.8.0_202" is 8, "25.0.1" is 25.
int javaMajorVersion(const char* version);
// Whether an option of the user's already chooses an archive, a cache or no sharing:
// the launcher then leaves the JVM's sharing to them.
bool namesArchive(const std::string& option);
// The options for `kind` with the cache `file`, which exists from an earlier start or not.
std::vector<std::string> startupCacheOptions(StartupCacheKind kind, bool exists, const std::string& file);

// What the launcher gives one start, for the log, /check and /status.
struct StartupCachePlan {
    StartupCacheKind kind = StartupCacheKind::None;
    bool reused = false;  // an earlier start's cache is loaded; else this start writes it
    wchar_t file[textBufferSize] = L"";
    JvmOptionList options;
    // One line: which cache, where, in use or being written; or why there is none.
    wchar_t summary[2 * textBufferSize] = L"";
};

// Plans the cache for the JVM library `jvmLibrary` of version `version` with the
// finished option list (class path and the user's options in it): makes the private
// folder and removes a cache file it refuses. Never fails a start: without a cache the
// plan says why.
void planStartupCache(const wchar_t* jvmLibrary, const char* version, const JvmOptionList& options,
                      StartupCachePlan& plan);

// With "auto", appends the plan's options for the loaded jvm.dll to `options` and logs it.
void addStartupCacheOptions(JvmOptionList& options);
// The plan of this process's start (empty summary when none was made).
const StartupCachePlan& startupCacheInUse();
