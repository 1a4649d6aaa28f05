#include "startedprocess.h"

#include <algorithm>

#include "launcherfixture.h"
#include "testutil.h"

namespace tarvo::test {

StartedProcess::StartedProcess(const std::wstring& commandLine, const std::wstring& outFile,
                               const std::wstring& errFile, const std::map<std::wstring, std::wstring>& env)
    : outFile_(outFile), errFile_(errFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE inRead = nullptr;
    childPipe(inRead, in_, true);
    STARTUPINFOW startup = standardHandles(inRead, out, err);
    std::vector<wchar_t> block = environmentBlock(env);
    std::wstring line = commandLine;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                              nullptr, &startup, &process_);
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(inRead);
}

StartedProcess::~StartedProcess() {
    if (in_) CloseHandle(in_);
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
}

std::string StartedProcess::out() const { return plainText(readFile(outFile_)); }
std::string StartedProcess::err() const { return plainText(readFile(errFile_)); }

void StartedProcess::writeInput(const std::string& text) {
    DWORD written = 0;
    WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(in_);
    in_ = nullptr;
}

long StartedProcess::waitExit(DWORD timeoutMs) {
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
}

std::wstring windowsPath(const char* unix) {
    std::wstring path = L"Z:" + widen(unix);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n--- in ---\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD begin = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - begin > timeoutMs) return false;
        Sleep(100);
    }
    return true;
}

}  // namespace tarvo::test
