// What the Event Log shows of a child that ended badly: its last lines, at most 30 and
// 8 KB, never a line cut in the middle unless it is the only one, and only what the
// last 64 KB of its output held.
#include <gtest/gtest.h>

#include <string>

#include "outputtail.h"

namespace {

std::string numberedLines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

struct TailCase {
    const char* what;
    std::string data;
    size_t maxLines, maxBytes;
    std::string expected;
};

TEST(OutputTail, KeepsTheLastWholeLinesWithinBothLimits) {
    const TailCase cases[] = {
        {"nothing", "", 30, 8192, ""},
        {"only line ends", "\r\n\n\r\n", 30, 8192, ""},
        {"fewer lines than the limit", "a\r\nb\r\n", 30, 8192, "a\nb"},
        {"no final line end", "a\nb", 30, 8192, "a\nb"},
        {"the last 30 of 40", numberedLines(1, 40), 30, 8192,
         numberedLines(11, 40).substr(0, numberedLines(11, 40).size() - 2)},
        {"the byte limit cuts the first line: left out", "first line\nsecond\nthird\n", 30, 14, "second\nthird"},
        {"the byte limit falls on a line start", "first\nsecond\nthird\n", 30, 12, "second\nthird"},
        {"one line longer than the limit: its end", std::string(100, 'x') + "END\n", 30, 10, "xxxxxxxEND"},
        {"empty lines inside stay", "a\n\nb\n", 30, 8192, "a\n\nb"},
    };
    for (const TailCase& c : cases) {
        std::string expected = c.expected;
        for (size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n")) expected.erase(at, 1);
        EXPECT_EQ(lastLines(c.data, c.maxLines, c.maxBytes), expected) << c.what;
    }
}

TEST(OutputTail, KeepsOnlyWhileAskedAndOnlyTheLast64KB) {
    beginOutputTail(false);
    keepOutputTail("ignored\n", 8);
    EXPECT_EQ(outputTailText(), L"");

    beginOutputTail(true);
    std::string early = "early line\n";
    keepOutputTail(early.data(), early.size());
    std::string filler(70 * 1024, 'f');
    filler += "\n";
    keepOutputTail(filler.data(), filler.size());
    std::string last = "Error: Could not find or load main class com.example.Missing\r\n";
    keepOutputTail(last.data(), last.size());
    // The early line went with the first 64 KB; the filler line, cut by the 8 KB, is left out.
    EXPECT_EQ(outputTailText(), L"Error: Could not find or load main class com.example.Missing");

    beginOutputTail(true);
    keepOutputTail("one\ntwo\n", 8);
    EXPECT_EQ(outputTailText(), L"one\r\ntwo");
}

}  // namespace
