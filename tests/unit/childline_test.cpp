#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "argquote.h"
#include "priorityclass.h"

namespace {

// What CommandLineToArgvW makes of `line`, the reference the child's splitter must match.
ArgumentVector systemSplit(const std::wstring& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ArgumentVector words;
    for (int i = 0; argv && i < count; ++i) words.emplace_back(argv[i]);
    LocalFree(argv);
    return words;
}

TEST(ChildCommandLine, EveryWordComesBackUnchanged) {
    const struct {
        const wchar_t* program;
        ArgumentVector words;
    } cases[] = {
        {L"C:\\Apps\\Quendro\\quendro.exe", {L"Quendro", L"__zdr_restart"}},
        {L"C:\\Program Files\\Quendro\\quendro.exe", {L"Quendro", L"a b", L"__zdr_restart"}},
        {L"C:\\Apps\\O'Brien's\\quendro.exe", {L"Quendro", L"__zdr_restart"}},
        {L"C:\\it's here\\q.exe", {L"Svc", L"it's", L"'single quoted'", L"__zdr_restart"}},
        {L"C:\\a\\q.exe", {L"say \"hi\"", L"\"", L"'\"'", L"__zdr_restart"}},
        {L"C:\\a\\q.exe", {L"C:\\dir with blank\\", L"C:\\trailing\\", L"__zdr_restart"}},
        {L"C:\\a\\q.exe", {L"\\\"", L"a\\\\\"b", L"\\\\server\\share", L"x\\", L"__zdr_restart"}},
        {L"C:\\a\\q.exe", {L"", L"tab\there", L"new\nline", L"__zdr_restart"}},
        {L"C:\\a\\q.exe", {L"-Dx=\"a b\" 'c'", L"\\\\\"", L"__zdr_restart"}},
    };
    for (const auto& c : cases) {
        std::wstring line;
        appendProgramWord(line, c.program);
        for (const auto& word : c.words) appendQuotedWord(line, word);
        ArgumentVector expected{c.program};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        ArgumentVector ours;
        splitQuotedCommandLine(line.c_str(), ours);
        EXPECT_EQ(ours, expected) << testing::PrintToString(line);
        EXPECT_EQ(systemSplit(line), expected) << testing::PrintToString(line);
    }
}

TEST(ChildCommandLine, SplitsLinesWrittenByHandLikeTheSystem) {
    const wchar_t* lines[] = {
        L"prog a b", L"\"C:\\x y\\p.exe\" \"a\\\\\" b", L"p  \"a \\\"b\\\" c\"  d ", L"p a\\\\b \\\\\\\"c", L"p \"open",
        L"p x\"y z\"w",
    };
    for (const wchar_t* line : lines) {
        ArgumentVector ours;
        splitQuotedCommandLine(line, ours);
        EXPECT_EQ(ours, systemSplit(line)) << testing::PrintToString(std::wstring(line));
    }
}

TEST(PriorityClass, OnlyAClassPasses) {
    const struct {
        DWORD value;
        DWORD expected;
    } cases[] = {
        {HIGH_PRIORITY_CLASS, HIGH_PRIORITY_CLASS},
        {IDLE_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
        {BELOW_NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS},
        {HIGH_PRIORITY_CLASS | CREATE_BREAKAWAY_FROM_JOB, HIGH_PRIORITY_CLASS},
        {CREATE_BREAKAWAY_FROM_JOB, NORMAL_PRIORITY_CLASS},
        {CREATE_NEW_CONSOLE | DEBUG_PROCESS, NORMAL_PRIORITY_CLASS},
        {HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS},
        {0, NORMAL_PRIORITY_CLASS},
        {0xFFFFFFFF, NORMAL_PRIORITY_CLASS},
    };
    for (const auto& c : cases) EXPECT_EQ(priorityClassOf(c.value), c.expected) << std::hex << c.value;
}

}  // namespace
