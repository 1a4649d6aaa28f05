// Which start-up cache the launcher gives a JVM: by its version and by what its Java
// home holds, and the options of each kind before and after the cache exists.
#include "startupcache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Options = std::vector<std::string>;

TEST(StartupCache, TheKindFollowsTheVersionAndTheHomesDefaultArchive) {
    struct Case {
        const char* version;
        bool defaultArchive;
        StartupCacheKind kind;
    };
    const Case cases[] = {
        {"25.0.5.1", false, StartupCacheKind::AotCache},  // the AOT cache needs no default archive
        {"25", true, StartupCacheKind::AotCache},
        {"26-ea", false, StartupCacheKind::AotCache},
        {"24.0.2", true, StartupCacheKind::DynamicArchive},
        {"19.0.1", true, StartupCacheKind::DynamicArchive},
        {"21.0.13.1", false, StartupCacheKind::None},  // a jlink image: nothing to build on
        {"18.0.2", true, StartupCacheKind::ArchiveAtExit},
        {"13", true, StartupCacheKind::ArchiveAtExit},
        {"17.0.2", false, StartupCacheKind::None},
        {"12.0.2", true, StartupCacheKind::None},
        {"11.0.20", true, StartupCacheKind::None},
        {"1.8.0_202", true, StartupCacheKind::None},
        {"", true, StartupCacheKind::None},
    };
    for (const Case& c : cases) {
        const wchar_t* why = L"unchanged";
        StartupCacheKind kind = startupCacheKind(javaMajorVersion(c.version), c.defaultArchive, &why);
        EXPECT_EQ(kind, c.kind) << c.version << (c.defaultArchive ? " with" : " without") << " a default archive";
        if (kind == StartupCacheKind::None)
            EXPECT_TRUE(why && why[0]) << c.version << ": no reason for the log";
        else
            EXPECT_EQ(why, nullptr) << c.version;
    }
}

TEST(StartupCache, MajorVersionsOfOldAndNewVersionTexts) {
    EXPECT_EQ(javaMajorVersion("1.8.0_202"), 8);
    EXPECT_EQ(javaMajorVersion("1.7.0"), 7);
    EXPECT_EQ(javaMajorVersion("25.0.1"), 25);
    EXPECT_EQ(javaMajorVersion("\"21.0.2\""), 21);
    EXPECT_EQ(javaMajorVersion("9"), 9);
    EXPECT_EQ(javaMajorVersion("none"), 0);
}

TEST(StartupCache, EachKindWritesTheCacheOnceAndLoadsItAfterwards) {
    const std::string file = "C:\\cache\\0123.aot";
    struct Case {
        StartupCacheKind kind;
        Options first, later;
    };
    const Case cases[] = {
        {StartupCacheKind::AotCache, {"-XX:AOTCacheOutput=" + file}, {"-XX:AOTCache=" + file}},
        // The JVM itself writes the archive anew when it does not fit this start.
        {StartupCacheKind::DynamicArchive,
         {"-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile=" + file},
         {"-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile=" + file}},
        {StartupCacheKind::ArchiveAtExit, {"-XX:ArchiveClassesAtExit=" + file}, {"-XX:SharedArchiveFile=" + file}},
        {StartupCacheKind::None, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startupCacheOptions(c.kind, false, file), c.first) << static_cast<int>(c.kind);
        EXPECT_EQ(startupCacheOptions(c.kind, true, file), c.later) << static_cast<int>(c.kind);
    }
}

TEST(StartupCache, AUsersOwnChoiceOfSharingIsLeftAlone) {
    for (const char* option : {"-XX:SharedArchiveFile=app.jsa", "-XX:ArchiveClassesAtExit=app.jsa",
                               "-XX:+AutoCreateSharedArchive", "-XX:AOTCache=app.aot", "-XX:AOTCacheOutput=app.aot",
                               "-XX:AOTConfiguration=app.aotconf", "-XX:AOTMode=record", "-Xshare:off", "-Xshare:dump"})
        EXPECT_TRUE(namesArchive(option)) << option;
    for (const char* option : {"-Xmx1g", "-Dsome.SharedArchiveFile=x", "-XX:+UseSerialGC", "-Djava.class.path=a.jar",
                               "-Xlog:cds=off"})
        EXPECT_FALSE(namesArchive(option)) << option;
}

}  // namespace
