// Where a service's JVM is told to leave its fatal error file and heap dumps: what it
// adds for a folder, and what the user's own options (the list, JAVA_TOOL_OPTIONS) keep.
#include <gtest/gtest.h>

#include "../support/optionlist.h"
#include "crashfiles.h"

namespace {

using tarvo::test::expectOptions;
using tarvo::test::OptionList;

const std::string folder = "C:\\Program Files\\Quendro\\logs\\";
const std::string errorFile = "-XX:ErrorFile=" + folder + "hs_err_pid%p.log";
const std::string heapDumpPath = "-XX:HeapDumpPath=" + folder;

struct CrashCase {
    const char* what;
    OptionList options;
    std::string toolOptions;
    OptionList added;
};

TEST(CrashFiles, AddedUnlessTheUserNamedThem) {
    const CrashCase cases[] = {
        {"nothing named", {"-Xmx64m"}, "", {errorFile}},
        {"an error file of the list", {"-XX:ErrorFile=D:\\crash\\jvm.log"}, "", {}},
        {"an error file of JAVA_TOOL_OPTIONS", {}, "-Dx=1  -XX:ErrorFile=D:\\jvm.log", {}},
        {"heap dumps on", {"-XX:+HeapDumpOnOutOfMemoryError"}, "", {errorFile, heapDumpPath}},
        {"heap dumps on in JAVA_TOOL_OPTIONS", {}, "-XX:+HeapDumpOnOutOfMemoryError", {errorFile, heapDumpPath}},
        {"heap dumps on, then off", {"-XX:+HeapDumpOnOutOfMemoryError", "-XX:-HeapDumpOnOutOfMemoryError"}, "",
         {errorFile}},
        {"off in JAVA_TOOL_OPTIONS, on in the list", {"-XX:+HeapDumpOnOutOfMemoryError"},
         "-XX:-HeapDumpOnOutOfMemoryError", {errorFile, heapDumpPath}},
        {"on in JAVA_TOOL_OPTIONS, off in the list", {"-XX:-HeapDumpOnOutOfMemoryError"},
         "-XX:+HeapDumpOnOutOfMemoryError", {errorFile}},
        {"heap dumps with their path", {"-XX:+HeapDumpOnOutOfMemoryError", "-XX:HeapDumpPath=D:\\dumps"}, "",
         {errorFile}},
        {"both named", {"-XX:ErrorFile=e.log", "-XX:+HeapDumpOnOutOfMemoryError"}, "-XX:HeapDumpPath=d", {}},
        // Only the whole option counts.
        {"look-alikes", {"-XX:ErrorFileX=1", "-XX:+HeapDumpOnOutOfMemoryErrorX", "-Dx=-XX:ErrorFile=a"}, "",
         {errorFile}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.what);
        expectOptions(crashFileOptions(c.options, c.toolOptions, folder), c.added);
    }
}

// The JVM expands "%p" and "%%" in the error file's name: a "%" of the folder is
// doubled; the heap dump path, expanded or not depending on the JVM, is then left alone.
TEST(CrashFiles, APercentOfTheFolderIsKeptAsItIs) {
    expectOptions(crashFileOptions({"-XX:+HeapDumpOnOutOfMemoryError"}, "", "C:\\100%\\"),
                  {"-XX:ErrorFile=C:\\100%%\\hs_err_pid%p.log"});
}

TEST(CrashFiles, NoFolderAddsNothing) {
    expectOptions(crashFileOptions({"-XX:+HeapDumpOnOutOfMemoryError"}, "", ""), {});
}

// What /check tells: the places the options name, HotSpot's defaults otherwise.
TEST(CrashFiles, PlacesAsTheOptionsNameThem) {
    const struct {
        OptionList options;
        std::string toolOptions;
        std::string errorFile, heapDumps;
    } cases[] = {
        {{}, "", "hs_err_pid%p.log in the working directory", "off"},
        {{errorFile, "-XX:+HeapDumpOnOutOfMemoryError"}, "", folder + "hs_err_pid%p.log",
         "java_pid%p.hprof in the working directory"},
        {{"-XX:+HeapDumpOnOutOfMemoryError", heapDumpPath}, "-XX:ErrorFile=D:\\e.log", "D:\\e.log", folder},
        {{"-XX:ErrorFile=late.log"}, "-XX:ErrorFile=early.log -XX:+HeapDumpOnOutOfMemoryError", "late.log",
         "java_pid%p.hprof in the working directory"},
    };
    for (const auto& c : cases) {
        CrashFilePlaces places = crashFilePlaces(c.options, c.toolOptions);
        EXPECT_EQ(places.errorFile, c.errorFile);
        EXPECT_EQ(places.heapDumps, c.heapDumps);
    }
}

}  // namespace
