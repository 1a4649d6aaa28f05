// The service's watch for the ready line in its child's output: only a whole line that
// is the prefix and the token the running child was given counts, however the output
// is cut into pieces.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "startready.h"

namespace {

std::string currentToken() {
    wchar_t token[64] = L"";
    GetEnvironmentVariableW(readyTokenVariable, token, 64);
    return std::string(token, token + wcslen(token));
}

bool isReady() { return WaitForSingleObject(childReadyEvent(), 0) == WAIT_OBJECT_0; }

// Feeds `output` in pieces of `piece` bytes (0: whole).
bool readyAfter(const std::string& output, size_t piece) {
    ReadyLineScanner scanner;
    size_t step = piece ? piece : output.size() + 1;
    for (size_t i = 0; i < output.size(); i += step) scanner.feed(output.data() + i, std::min(step, output.size() - i));
    return isReady();
}

struct LineCase {
    const char* what;
    std::string before, after;  // around the token
    bool ready;
};

TEST(ReadyLine, OnlyTheWholeLineWithTheChildsTokenCounts) {
    const LineCase cases[] = {
        {"LF", "tarvo-ready ", "\n", true},
        {"CR LF", "tarvo-ready ", "\r\n", true},
        {"after other lines", "log line\r\n\r\ntarvo-ready ", "\r\nmore\r\n", true},
        {"after a long line", std::string(10000, 'x') + "\ntarvo-ready ", "\n", true},
        {"no line end yet", "tarvo-ready ", "", false},
        {"text before it", "INFO tarvo-ready ", "\n", false},
        {"text after it", "tarvo-ready ", " \n", false},
        {"two CRs", "tarvo-ready ", "\r\r\n", false},
        {"a CR inside", "tarvo-ready\r ", "\n", false},
        {"other prefix", "tarvo-readY ", "\n", false},
    };
    for (const LineCase& c : cases)
        for (size_t piece : {size_t{0}, size_t{1}, size_t{5}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            ASSERT_TRUE(prepareChildReady(ReadyWhen::Signal));
            std::string token = currentToken();
            ASSERT_EQ(token.size(), readyTokenLength);
            EXPECT_EQ(readyAfter(c.before + token + c.after, piece), c.ready);
        }
}

TEST(ReadyLine, ATokenOfAnotherChildOrAShortenedOneDoesNotCount) {
    ASSERT_TRUE(prepareChildReady(ReadyWhen::Signal));
    std::string older = currentToken();
    ReadyLineScanner olderChild;
    ASSERT_TRUE(prepareChildReady(ReadyWhen::Signal));
    std::string newer = currentToken();
    EXPECT_NE(older, newer) << "each child gets a token of its own";
    std::string line = "tarvo-ready " + older + "\n";
    olderChild.feed(line.data(), line.size());
    EXPECT_FALSE(isReady()) << "the older child's line counted for the newer";
    EXPECT_FALSE(readyAfter("tarvo-ready " + newer.substr(1) + "\n", 0));
    EXPECT_FALSE(readyAfter("tarvo-ready " + newer + newer + "\n", 0));
    EXPECT_TRUE(readyAfter("tarvo-ready " + newer + "\n", 0));
}

TEST(ReadyLine, WithoutTheSignalNoLineCounts) {
    ASSERT_TRUE(prepareChildReady(ReadyWhen::Signal));
    std::string token = currentToken();
    ASSERT_TRUE(prepareChildReady(ReadyWhen::Health));
    EXPECT_FALSE(readyAfter("tarvo-ready " + token + "\n", 0));
    EXPECT_FALSE(readyAfter("tarvo-ready \n", 0));
}

}  // namespace
