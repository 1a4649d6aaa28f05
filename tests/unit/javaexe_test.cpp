// The probe's command line: the short form of the path runs as it is; a path with a
// blank, which is what is left when no short form can be had, is quoted so that
// CreateProcess never splits it at the blank. The probe's reading of the output: the
// first version line counts, whatever notices the JVM printed before it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "javaexe.h"
#include "textbuf.h"

namespace {

struct CommandCase {
    const char* javaExe;
    const char* shortPath;  // nullptr or "" when there is none
    const char* commandLine;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << "'" << c.javaExe << "' short '" << (c.shortPath ? c.shortPath : "(null)") << "'";
}

class ProbeCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ProbeCommandLine, NamesTheExecutableWhole) {
    char out[textBufferSize];
    ASSERT_TRUE(makeProbeCommandLine(GetParam().javaExe, GetParam().shortPath, out, sizeof out));
    EXPECT_STREQ(out, GetParam().commandLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeCommandLine,
    ::testing::Values(
        CommandCase{"c:\\program files\\java\\jre 8\\bin\\java.exe", "c:\\progra~1\\java\\jre8~1\\bin\\java.exe",
                    "c:\\progra~1\\java\\jre8~1\\bin\\java.exe -version"},
        CommandCase{"c:\\program files\\java\\jre 8\\bin\\java.exe", nullptr,
                    "\"c:\\program files\\java\\jre 8\\bin\\java.exe\" -version"},
        CommandCase{"c:\\program files\\java\\jre 8\\bin\\java.exe", "",
                    "\"c:\\program files\\java\\jre 8\\bin\\java.exe\" -version"},
        CommandCase{"c:\\java\\jre8\\bin\\java.exe", nullptr, "c:\\java\\jre8\\bin\\java.exe -version"},
        // A volume without short names hands back the long form, blanks included.
        CommandCase{"c:\\a b\\java.exe", "c:\\a b\\java.exe", "\"c:\\a b\\java.exe\" -version"}));

TEST(ProbeCommandLine, RefusesWhatDoesNotFit) {
    std::string path = "c:\\" + std::string(60, 'x') + "\\java.exe";
    char out[textBufferSize];
    EXPECT_FALSE(makeProbeCommandLine(path.c_str(), nullptr, out, 64));
    EXPECT_FALSE(makeProbeCommandLine(path.c_str(), nullptr, out, path.size() + sizeof " -version" - 1));
    EXPECT_TRUE(makeProbeCommandLine(path.c_str(), nullptr, out, path.size() + sizeof " -version"));
    EXPECT_EQ(std::string(out), path + " -version");
}

struct OutputCase {
    const char* what;
    std::string output;
    const char* version;  // nullptr: no version is found
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

const std::string wineWarning =
    "OpenJDK 64-Bit Server VM warning: Attempt to get process group affinity failed: Call not implemented\r\n";
const std::string temurin = "openjdk version \"25.0.1\" 2025-10-21 LTS\r\nOpenJDK Runtime Environment\r\n";
// A line of 99 characters, the longest that is read whole.
const std::string longestNotice = std::string(99, 'n') + "\r\n";
// Two over-long lines of `bytes` bytes in all (at least 2144).
std::string filler(size_t bytes) { return std::string(2040, 'x') + "\r\n" + std::string(bytes - 2044, 'y') + "\r\n"; }
const std::string versionOnly = "openjdk version \"25.0.1\"\n";

class VersionInOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(VersionInOutput, TakesTheFirstVersionLineWithinItsBounds) {
    char version[64] = "stale";
    bool found = findVersionInOutput(GetParam().output.data(), GetParam().output.size(), version, sizeof version);
    if (GetParam().version) {
        EXPECT_TRUE(found);
        EXPECT_STREQ(version, GetParam().version);
    } else {
        EXPECT_FALSE(found);
        EXPECT_STREQ(version, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionInOutput,
    ::testing::Values(
        OutputCase{"version first", temurin, "25.0.1"},
        OutputCase{"java version", "java version \"1.8.0_202\"\nJava(TM) SE Runtime Environment\n", "1.8.0_202"},
        OutputCase{"tool options notice", "Picked up JAVA_TOOL_OPTIONS: -Xmx1g\r\n" + temurin, "25.0.1"},
        OutputCase{"both notices", "Picked up JAVA_TOOL_OPTIONS: -Xss2m\r\nPicked up _JAVA_OPTIONS: -Xmx1g\r\n" + temurin,
                   "25.0.1"},
        OutputCase{"Wine's warnings", repeated(wineWarning, 4) + temurin, "25.0.1"},
        OutputCase{"blank lines", "\r\n\n\r\n" + temurin, "25.0.1"},
        OutputCase{"LF only", "notice\nopenjdk version \"21.0.5\" 2024-10-15\n", "21.0.5"},
        OutputCase{"no line end", "notice\r\nopenjdk version \"21.0.5\"", "21.0.5"},
        OutputCase{"longest notice", longestNotice + temurin, "25.0.1"},
        OutputCase{"over-long notice", std::string(100, 'n') + "\r\n" + temurin, "25.0.1"},
        OutputCase{"very long notice", std::string(3000, 'n') + "\n" + temurin, "25.0.1"},
        // Its start would pass for a version line; the whole line is skipped.
        OutputCase{"over-long version line", "openjdk version \"" + std::string(90, '1') + "\"\r\n", nullptr},
        OutputCase{"over-long version line, then one", "openjdk version \"" + std::string(90, '1') + "\"\r\n" + temurin,
                   "25.0.1"},
        OutputCase{"version in line 16", repeated("notice\r\n", 15) + temurin, "25.0.1"},
        OutputCase{"version in line 17", repeated("notice\r\n", 16) + temurin, nullptr},
        OutputCase{"only notices", repeated(wineWarning, 5), nullptr},
        OutputCase{"empty output", "", nullptr},
        OutputCase{"no closing quote", "openjdk version \"25.0.1\r\n", nullptr},
        // The first version line decides: a malformed one is not passed over.
        OutputCase{"no closing quote, then a good line", "java version \"1.8.0\r\n" + temurin, nullptr},
        OutputCase{"other version-like line", "java full version \"1.8.0_202-b08\"\r\n", nullptr},
        OutputCase{"capitalised", "Java version \"1.8.0_202\"\r\n", nullptr},
        // Its newline is the last byte looked at; the next line is cut.
        OutputCase{"version line ending at the limit", filler(4096 - versionOnly.size()) + versionOnly + "more",
                   "25.0.1"},
        OutputCase{"version line ending at the limit, output ending there", filler(4096 - versionOnly.size()) + versionOnly,
                   "25.0.1"},
        // Its closing quote is within the limit, its newline is not: a cut line.
        OutputCase{"version line across the limit", filler(4097 - versionOnly.size()) + versionOnly, nullptr}));

// The version must fit its buffer whole.
TEST(VersionInOutput, RefusesAVersionThatDoesNotFit) {
    std::string output = "notice\r\n" + temurin;
    char version[7];
    EXPECT_TRUE(findVersionInOutput(output.data(), output.size(), version, sizeof version));
    EXPECT_STREQ(version, "25.0.1");
    char small[6] = "stale";
    EXPECT_FALSE(findVersionInOutput(output.data(), output.size(), small, sizeof small));
}

}  // namespace
