#include "startupcache.h"

#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <type_traits>

#include "ansipath.h"
#include "config.h"
#include "log.h"
#include "privatefolder.h"
#include "process.h"

namespace {

StartupCachePlan lastPlan;

constexpr char classPathPrefix[] = "-Djava.class.path=";

// FNV-1a in 64 bits over the texts one after the other: a name, not a secret. The JVM
// checks a cache against its own start as well; the name only keeps one home's or
// class path's cache from another's.
template <typename C>
void hashInto(unsigned long long& hash, const C* text) {
    for (; *text; ++text) {
        hash ^= static_cast<unsigned>(std::towlower(static_cast<wchar_t>(static_cast<std::make_unsigned_t<C>>(*text))));
        hash *= 1099511628211ull;
    }
    // A separator no character equals: "ab" "c" and "a" "bc" differ.
    hash ^= 0x10000;
    hash *= 1099511628211ull;
}

// The default class-data archive lies beside jvm.dll; dynamic archives build on it.
bool homeHasDefaultArchive(const wchar_t* jvmLibrary) {
    wchar_t archive[textBufferSize];
    copyTextW(archive, textBufferSize, jvmLibrary);
    wchar_t* slash = nullptr;
    for (wchar_t* p = archive; *p; ++p)
        if (*p == L'\\') slash = p;
    if (slash) slash[1] = 0;
    DWORD attributes = appendTextW(archive, textBufferSize, L"classes.jsa") ? GetFileAttributesW(archive)
                                                                             : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// %LOCALAPPDATA%\Tarvo\startup-cache: the account's own, never shared with another
// account, each level created private or refused when someone else may change it.
bool cacheFolder(wchar_t* folder) {
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, textBufferSize);
    if (!length || length >= textBufferSize) {
        logError(L"startup cache: LOCALAPPDATA names no folder for this account");
        return false;
    }
    return appendTextW(folder, textBufferSize, L"\\Tarvo") && openKeptPrivateFolder(folder) &&
           appendTextW(folder, textBufferSize, L"\\startup-cache") && openKeptPrivateFolder(folder);
}

// A file the JVM will read or write: kept when an earlier start of this account made
// it, removed when anyone else may have (so the JVM writes it new); false when it can
// be neither trusted nor removed.
bool keepOrClear(const wchar_t* file, const wchar_t* suffix, bool& exists) {
    wchar_t path[textBufferSize];
    if (!formatTextW(path, textBufferSize, L"%s%s", file, suffix)) return false;
    exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    if (!exists || isPrivatePlace(path, false)) return true;
    exists = false;
    if (DeleteFileW(path)) {
        logError(L"startup cache: %s refused and removed, written new", path);
        return true;
    }
    logError(L"startup cache: %s refused and not removed (%d)", path, static_cast<int>(GetLastError()));
    return false;
}

const wchar_t* kindName(StartupCacheKind kind) {
    return kind == StartupCacheKind::AotCache         ? L"AOT cache"
           : kind == StartupCacheKind::DynamicArchive ? L"dynamic class-data archive"
                                                      : L"class-data archive";
}

void planNone(StartupCachePlan& plan, const wchar_t* why, const char* detail = "") {
    plan.kind = StartupCacheKind::None;
    plan.reused = false;
    plan.file[0] = 0;
    plan.options.clear();
    formatTextW(plan.summary, std::size(plan.summary), L"none: %s%S", why, detail);
}

}  // namespace

StartupCacheKind startupCacheKind(int major, bool homeHasDefaultArchive, const wchar_t** why) {
    *why = nullptr;
    if (major >= 25) return StartupCacheKind::AotCache;
    if (major >= 13 && !homeHasDefaultArchive) {
        *why = L"the Java home has no default class-data archive, which a dynamic archive builds on";
        return StartupCacheKind::None;
    }
    if (major >= 19) return StartupCacheKind::DynamicArchive;
    if (major >= 13) return StartupCacheKind::ArchiveAtExit;
    *why = L"Java before 13 keeps no archive of the application's classes";
    return StartupCacheKind::None;
}

int javaMajorVersion(const char* version) {
    while (*version && (*version < '0' || *version > '9')) ++version;
    char* end = nullptr;
    long first = std::strtol(version, &end, 10);
    if (first == 1 && *end == '.') return static_cast<int>(std::strtol(end + 1, nullptr, 10));
    return first > 0 && first < 10000 ? static_cast<int>(first) : 0;
}

bool namesArchive(const std::string& option) {
    for (const char* prefix : {"-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=", "-XX:+AutoCreateSharedArchive",
                               "-XX:AOTCache", "-XX:AOTConfiguration=", "-XX:AOTMode=", "-Xshare:"})
        if (option.rfind(prefix, 0) == 0) return true;
    return false;
}

std::vector<std::string> startupCacheOptions(StartupCacheKind kind, bool exists, const std::string& file) {
    switch (kind) {
        case StartupCacheKind::AotCache:
            return {(exists ? "-XX:AOTCache=" : "-XX:AOTCacheOutput=") + file};
        case StartupCacheKind::DynamicArchive:
            return {"-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile=" + file};
        case StartupCacheKind::ArchiveAtExit:
            return {(exists ? "-XX:SharedArchiveFile=" : "-XX:ArchiveClassesAtExit=") + file};
        case StartupCacheKind::None: break;
    }
    return {};
}

void planStartupCache(const wchar_t* jvmLibrary, const char* version, const JvmOptionList& options,
                      StartupCachePlan& plan) {
    const char* classPath = "";
    for (const std::string& option : options) {
        if (namesArchive(option)) return planNone(plan, L"the JVM options choose the class-data sharing: ", option.c_str());
        if (option.rfind(classPathPrefix, 0) == 0) classPath = option.c_str();
    }
    const wchar_t* why = nullptr;
    StartupCacheKind kind = startupCacheKind(javaMajorVersion(version), homeHasDefaultArchive(jvmLibrary), &why);
    if (kind == StartupCacheKind::None) return planNone(plan, why);
    wchar_t folder[textBufferSize];
    if (!cacheFolder(folder)) return planNone(plan, L"its private folder cannot be used");
    unsigned long long hash = 14695981039346656037ull;
    hashInto(hash, jvmLibrary);
    hashInto(hash, version);
    hashInto(hash, classPath);
    bool exists = false, scratch = false;
    char file[textBufferSize];
    bool lossy = false;
    if (!formatTextW(plan.file, textBufferSize, L"%s\\%08x%08x%s", folder, static_cast<unsigned>(hash >> 32),
                     static_cast<unsigned>(hash), kind == StartupCacheKind::AotCache ? L".aot" : L".jsa") ||
        !toAnsiPath(plan.file, file, sizeof file, &lossy) || lossy)
        return planNone(plan, L"the JVM's options cannot carry the cache's path");
    // The cache, the JVM's scratch file while it writes an AOT cache, its log.
    if (!keepOrClear(plan.file, L"", exists) || !keepOrClear(plan.file, L".config", scratch) ||
        !keepOrClear(plan.file, L".log", scratch))
        return planNone(plan, L"a file in its folder was refused and could not be removed");
    plan.kind = kind;
    plan.reused = exists;
    plan.options = startupCacheOptions(kind, exists, file);
    // The JVM's own lines about its archives (a cache that does not fit this start is
    // only warned about) go into a file beside the cache, not onto the application's
    // console. The aot tag exists from Java 24 on; an unknown tag fails the JVM's start.
    bool aot = kind == StartupCacheKind::AotCache;
    plan.options.push_back(aot ? "-Xlog:aot*=off,cds*=off" : "-Xlog:cds*=off");
    plan.options.push_back(std::string(aot ? "-Xlog:aot*=warning,cds*=warning" : "-Xlog:cds*=warning") + ":file=\"" +
                           file + ".log\"::filecount=0");
    formatTextW(plan.summary, std::size(plan.summary), L"%s %s (%s)", kindName(kind), plan.file,
                exists ? L"in use" : L"written when this run of the JVM ends");
}

void addStartupCacheOptions(JvmOptionList& options) {
    if (getConfigInt(StartupCache) != 1) return;
    wchar_t library[textBufferSize];
    HMODULE jvm = GetModuleHandleW(L"jvm.dll");
    DWORD length = jvm ? GetModuleFileNameW(jvm, library, textBufferSize) : 0;
    if (!length || length >= textBufferSize)
        planNone(lastPlan, L"the JVM library's path is not known");
    else
        planStartupCache(library, selectedJvm.version, options, lastPlan);
    logMessage(L"startup cache: %s", lastPlan.summary);
    options.insert(options.end(), lastPlan.options.begin(), lastPlan.options.end());
}

const StartupCachePlan& startupCacheInUse() { return lastPlan; }
