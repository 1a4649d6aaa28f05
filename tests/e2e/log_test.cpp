// The diagnostic log as an engineer analysing a failed start reads it.
#include <gtest/gtest.h>

#include "configkeys.h"
#include "launcherfixture.h"

namespace tarvo::test {
namespace {

using LogTest = LauncherTest;

TEST_F(LogTest, EitherVariableSwitchesItOnOnlyWithExactlyYes) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    const std::pair<std::map<std::wstring, std::wstring>, bool> cases[] = {
        {{{L"TARVO_LOG", L"Yes"}}, false},
        {{{L"TARVO_LOG", L"yes "}}, false},
        {{{L"TARVO_LOG", L"no"}, {L"ZANDORIUM_LOG", L"YES"}}, false},
        {{{L"TARVO_LOG", L"no"}}, false},
        {{{L"TARVO_LOG", L"no"}, {L"ZANDORIUM_LOG", L"yes"}}, true},
        {{{L"TARVO_LOG", L"yes"}}, true},
    };
    for (const auto& [env, on] : cases) {
        ProcessOptions options;
        options.env = env;
        run(exe, L"/help", options);
        std::wstring file = tmpDir() + L"\\zdr_nlog_1.log";
        EXPECT_EQ(exists(file), on) << narrow(env.begin()->second);
        DeleteFileW(file.c_str());
    }
}

TEST_F(LogTest, StartsWithHeaderAndEmptyLineThenPlainLines) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    run(exe, L"/help");
    std::string log = logText(1);
    std::string header = "Started executable " + narrow(exe) + " at ";
    ASSERT_EQ(log.rfind(header, 0), 0u) << log;
    size_t end = log.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(log.substr(end, 2), "\n\n") << "the time text ends with its own newline";
    EXPECT_NE(log.find("\nnumber of sections: "), std::string::npos);
    EXPECT_NE(log.find("\nrawDataSize: "), std::string::npos);
    EXPECT_EQ(log.back(), '\n');
}

TEST_F(LogTest, EachProcessTakesTheNextFreeNumber) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    writeFile(tmpDir() + L"\\zdr_nlog_1.log", "one");
    writeFile(tmpDir() + L"\\zdr_nlog_2.log", "two");
    run(exe, L"/help");
    EXPECT_EQ(readFile(tmpDir() + L"\\zdr_nlog_1.log"), "one");
    EXPECT_EQ(readFile(tmpDir() + L"\\zdr_nlog_2.log"), "two");
    EXPECT_NE(logText(3).find("\nnumber of sections: "), std::string::npos);
    run(exe, L"/help");
    EXPECT_NE(logText(4).find("\nnumber of sections: "), std::string::npos);
}

// The log lies in a folder every user may write to: a name held by anything (a file, a
// folder, a link to a file of someone else) is skipped, and when all thousand numbers
// are held there is no log, neither a numbered one nor the fallback in c:\, rather
// than another's file overwritten or written through.
TEST_F(LogTest, WhenEveryNumberIsTakenThereIsNoLogRatherThanAnOverwrittenOne) {
    std::wstring exe = pack({{ServiceName, "Alpha"}, {MessageInternalError, "internal {0}"}});
    TempDir victim(L"victim", (dir.path() + L"\\").c_str());
    writeFile(victim / L"target.txt", "victim");
    const struct {
        const char* what;
        bool (*take)(const std::wstring& path, const std::wstring& victimFile);
    } lastNames[] = {
        {"a file", [](const std::wstring& p, const std::wstring&) { return writeFile(p, "old"); }},
        {"a folder", [](const std::wstring& p, const std::wstring&) { return CreateDirectoryW(p.c_str(), nullptr) != 0; }},
        {"a link to another's file", [](const std::wstring& p, const std::wstring& v) { return makeUnixLink(v, p); }},
    };
    for (int n = 1; n < 1000; ++n) writeFile(tmpDir() + L"\\zdr_nlog_" + std::to_wstring(n) + L".log", "old");
    std::wstring last = tmpDir() + L"\\zdr_nlog_1000.log";
    for (const auto& c : lastNames) {
        ASSERT_TRUE(c.take(last, victim / L"target.txt")) << c.what;
        DeleteFileW(L"c:\\zdr_nlog");
        ProcessResult r = run(exe, L"/run");
        EXPECT_FALSE(exists(L"c:\\zdr_nlog")) << c.what;
        DeleteFileW(L"c:\\zdr_nlog");
        EXPECT_EQ(readFile(victim / L"target.txt"), "victim") << c.what;
        EXPECT_EQ(readFile(tmpDir() + L"\\zdr_nlog_999.log"), "old") << c.what;
        EXPECT_FALSE(exists(tmpDir() + L"\\zdr_nlog_1001.log")) << c.what;
        EXPECT_FALSE(contains(plainText(r.err), "Log: ")) << c.what << ": " << r.err;
        if (!RemoveDirectoryW(last.c_str())) removeUnixEntry(last);
        DeleteFileW(last.c_str());
    }
}

// A taken name in the middle is skipped like the others: the next free number is new.
TEST_F(LogTest, ALinkAtAFreeNumberIsSkippedAndItsTargetStaysUnchanged) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    TempDir victim(L"victim", (dir.path() + L"\\").c_str());
    writeFile(victim / L"target.txt", "victim");
    ASSERT_TRUE(makeUnixLink(victim / L"target.txt", tmpDir() + L"\\zdr_nlog_1.log"));
    run(exe, L"/help");
    EXPECT_EQ(readFile(victim / L"target.txt"), "victim");
    EXPECT_EQ(logText(2).rfind("Started executable ", 0), 0u) << logText(2);
    removeUnixEntry(tmpDir() + L"\\zdr_nlog_1.log");
}

// The file is UTF-8 text with a byte-order mark and CR LF line ends; characters beyond
// the ASCII range, surrogate pairs among them, arrive whole.
TEST_F(LogTest, TheFileIsUtf8WithCrLfLineEnds) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    run(exe, L"/run \u00e9\u4e2d\U0001F600 x");
    std::string raw = readFile(tmpDir() + L"\\zdr_nlog_1.log");
    EXPECT_EQ(raw.rfind("\xEF\xBB\xBFStarted executable ", 0), 0u) << raw.substr(0, 100);
    EXPECT_TRUE(contains(raw, " /run \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 x\r\n")) << raw;
    size_t lineFeeds = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\n') {
            ++lineFeeds;
            EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << "line feed without carriage return at " << i;
        }
    EXPECT_GT(lineFeeds, 3u);
}

// A line longer than 2000 characters keeps its first 2000 and says how many it lost;
// here the entry logs the whole command line of a run.
TEST_F(LogTest, LongLinesAreCutAndSayHowMuchWasLeftOut) {
    std::wstring exe = pack({{ServiceName, "Alpha"}});
    std::string prefix = "command line2 " + narrow(quoteArgument(exe)) + " /run ";
    int number = 0;
    for (size_t length : {size_t{1999}, size_t{2000}, size_t{2001}, size_t{20000}}) {
        std::string argument(length - prefix.size(), 'q');
        run(exe, L"/run " + widen(argument));
        std::string line = prefix + argument;
        std::string expected =
            length <= 2000 ? line : line.substr(0, 2000) + "... (" + std::to_string(length - 2000) + " more characters)";
        std::string log = logText(++number);
        EXPECT_TRUE(contains(log, "\n" + expected + "\n")) << length << log.substr(0, 3000);
        for (const std::string& logLine : splitLines(log)) EXPECT_LE(logLine.size(), 2040u) << length;
    }
}

}  // namespace
}  // namespace tarvo::test
