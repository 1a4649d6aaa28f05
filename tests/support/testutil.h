// Windows-side helpers for tests that run real executables under Wine.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The build's output folder (build/dist) as a Windows path.
std::wstring distDir();
std::wstring launcherPath();

// A fresh folder under the system temporary directory (or under `parent`, a path that
// ends with a backslash), removed with its contents.
class TempDir {
public:
    explicit TempDir(const wchar_t* prefix = L"tarvo", const wchar_t* parent = nullptr);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

void removeTree(const std::wstring& path);
bool writeFile(const std::wstring& path, const std::string& bytes);
std::string readFile(const std::wstring& path);
bool exists(const std::wstring& path);

// A message box that a process showed, as a user would have seen it.
struct Dialog {
    std::wstring title;
    std::wstring text;
};

struct ProcessOptions {
    std::wstring cwd;
    // Changes to the inherited environment: an empty value removes the variable.
    std::map<std::wstring, std::wstring> env;
    DWORD timeoutMs = 60000;
    std::string stdinText;
    // Message boxes of the process are read and answered with OK.
    bool answerDialogs = true;
};

struct ProcessResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    std::vector<Dialog> dialogs;
};

// The inherited environment with `changes` applied (an empty value removes a variable),
// as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT.
std::vector<wchar_t> environmentBlock(const std::map<std::wstring, std::wstring>& changes);

// The visible top-level windows of a process that have the window class `className`.
std::vector<HWND> processWindows(DWORD pid, const wchar_t* className);

ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options = {});
// A pipe for one of a child's standard handles: the child inherits its end, the test
// keeps the other, which no child inherits.
void childPipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads);
// Startup information handing a child these three standard handles.
STARTUPINFOW standardHandles(HANDLE input, HANDLE output, HANDLE error);

// Where a Windows path lies on the Linux side (empty when Wine cannot say).
std::string unixPath(const std::wstring& path);
// Starts a Linux program (a Unix path) with `arguments` (Unix text, each passed as one
// word); it runs detached, so its effects are the only witnesses.
bool startLinuxProgram(const std::string& program, const std::vector<std::string>& arguments);
// The process's commit charge (Private Bytes), which Windows reports as PagefileUsage and
// as PrivateUsage alike; Wine fills only PagefileUsage, from the process's resident
// anonymous memory and swap. -1 when it cannot be read.
double privateBytes(DWORD pid);
// A Unix symbolic link at `link` to `target` (both Windows paths), made by ln and
// waited for; false when it did not appear within ten seconds.
bool makeUnixLink(const std::wstring& target, const std::wstring& link);
// Removes a link or file by Unix means (Wine removes no link to a folder), waited for.
bool removeUnixEntry(const std::wstring& path);
// Polls until `path` exists (or, with `present` false, no longer does).
bool waitForPath(const std::wstring& path, bool present = true, DWORD timeoutMs = 10000);
// Source files of the tests, as Windows paths.
std::wstring sourcePath(const std::wstring& relative);
std::wstring quoteArgument(const std::wstring& argument);

// "CODE: the system's text" as the launcher prints an error code (the code alone when
// the system has no text), so that tests name the code and not Wine's wording.
std::string systemErrorText(DWORD code);

// Text helpers for reading output and logs.
bool contains(const std::string& text, const std::string& part);
std::string lowerAscii(std::string text);  // A to Z only, as the launcher lower-cases paths
// The lines of an LF-separated text, without their ends; a last line needs no LF.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace tarvo::test
