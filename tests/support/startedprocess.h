// A launcher started without waiting for it, as a user's console starts a long-running
// application: standard output and error go to files the test reads while it runs, and
// standard input is a pipe the test writes the service's stop line into. With the
// helpers the tests of long runs share.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvo::test {

class StartedProcess {
public:
    StartedProcess(const std::wstring& commandLine, const std::wstring& outFile, const std::wstring& errFile,
                   const std::map<std::wstring, std::wstring>& env);
    // Ends the process if it still runs.
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    bool started() const { return started_ != FALSE; }
    DWORD processId() const { return process_.dwProcessId; }
    std::string out() const;
    std::string err() const;
    // Writes `text` into standard input and closes it.
    void writeInput(const std::string& text);
    // The exit code, or -1 when the process still runs after timeoutMs.
    long waitExit(DWORD timeoutMs);
    void terminate() { TerminateProcess(process_.hProcess, 1); }

private:
    std::wstring outFile_, errFile_;
    HANDLE in_ = nullptr;
    PROCESS_INFORMATION process_{};
    BOOL started_ = FALSE;
};

// A Linux path as the Windows path Wine shows it on drive Z:.
std::wstring windowsPath(const char* unix);
// The lines of a text in order, each found after the one before.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines);
// Polls `condition` every 100 ms; false after timeoutMs.
bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = 60000);

}  // namespace tarvo::test
