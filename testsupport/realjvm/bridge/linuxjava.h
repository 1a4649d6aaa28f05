// The Windows half of the real-JVM bridge, shared by its jvm.dll and java.exe: Windows
// paths of the Wine prefix's drives as Linux paths, and Debian's java started under Wine
// through bridge.sh, its standard streams carried over loopback connections to this
// process's own handles, its exit code reported back.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace realjvm {

// --- paths --------------------------------------------------------------------------

// The Java home a binary of the bridge belongs to: the folder above its bin folder
// (bin\java.exe, bin\server\jvm.dll).
std::wstring javaHomeOf(HMODULE module);

// A Windows path as Wine maps it to a Linux path (a folder or file that does not exist
// yet keeps its name); empty when the text is no absolute path on a drive.
std::string unixPath(const std::wstring& windowsPath);
// True for "X:\..." and "X:/..." (an absolute path on a drive).
bool isDrivePath(std::wstring_view text);
// A value that may be a Windows path or a list of them (";"-separated): with at least
// one absolute drive path in it, every entry becomes a Linux path and the list is joined
// with ":"; otherwise the value stays as it is. UTF-8 in, UTF-8 out.
std::string convertPathValue(const std::string& value);
// A JVM option with its Windows paths turned into Linux paths: the values of -D and
// -XX:Name= options, the lists of -Xbootclasspath, the paths of -javaagent:, -agentpath:
// and -Xloggc:. Every other option is passed as it is, for the JVM to judge.
std::string convertOption(const std::string& option);

// --- texts ----------------------------------------------------------------------------

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view utf8Text);
// Quotes one argument for a Windows command line (the rules CommandLineToArgvW undoes).
std::wstring quoteArgument(const std::wstring& argument);

// --- the Linux side -------------------------------------------------------------------

// bridge.sh running Debian's java, connected to this process.
class LinuxJava {
public:
    LinuxJava();
    ~LinuxJava() = default;
    LinuxJava(const LinuxJava&) = delete;
    LinuxJava& operator=(const LinuxJava&) = delete;

    // Starts `java <arguments>` (UTF-8) through bridge.sh of `home`, and waits until the
    // script has connected its four streams. With `expectAgent` the listener stays open
    // for the agent (waitAgent). While `holdStderr` is set, java's standard error is kept
    // back until releaseStderr. False with `error` set when it cannot be started.
    bool start(const std::wstring& home, const std::vector<std::string>& arguments, bool expectAgent, bool holdStderr,
               std::string& error);

    // Waits until the agent connects (its socket) or java ends (INVALID_SOCKET).
    SOCKET waitAgent(DWORD timeoutMs);

    // Writes what standard error kept back; with `dropLauncherLines` without the two lines
    // the java launcher adds when a JVM cannot be created (a JVM in a process prints only
    // its own complaint).
    void releaseStderr(bool dropLauncherLines);

    // Waits (at most timeoutMs) until this many bytes of java's standard output and error
    // have been written to this process's handles.
    void waitForwarded(uint64_t outBytes, uint64_t errBytes, DWORD timeoutMs);

    // Called once, on a thread of its own, when java's exit code is known (and its
    // streams have ended or a moment has passed); -1 when the script vanished without one.
    void onExit(std::function<void(int)> handler);
    // Blocks until java has ended and its output has been forwarded; its exit code.
    int waitExit();
    bool ended();
    long long javaPid();
    const std::wstring& token() const { return token_; }
    // Receives a line for each event of the streams (for the caller's trace).
    std::function<void(const std::string&)> log;

private:
    void acceptLoop();
    void statusLoop();
    void pumpOut(SOCKET s, HANDLE target, bool isErr);
    void pumpIn(HANDLE source);
    void exitReported(int code);

    std::wstring token_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET status_ = INVALID_SOCKET;
    SOCKET in_ = INVALID_SOCKET;
    SOCKET out_ = INVALID_SOCKET;
    SOCKET err_ = INVALID_SOCKET;
    SOCKET agent_ = INVALID_SOCKET;
    bool expectAgent_ = false;

    std::mutex lock_;
    std::mutex outWrite_;  // taken while a stream's bytes are written to this process's handle
    std::mutex errWrite_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::string held_;
    uint64_t outForwarded_ = 0;
    uint64_t errForwarded_ = 0;
    bool outDone_ = false;
    bool errDone_ = false;
    bool exitKnown_ = false;
    int exitCode_ = -1;
    long long pid_ = 0;
    bool acceptDone_ = false;
    std::function<void(int)> onExit_;
    HANDLE stdoutHandle_ = nullptr;
    HANDLE stderrHandle_ = nullptr;
};

// Writes bytes to a handle, all of them or until it fails.
void writeAll(HANDLE h, const char* data, size_t size);

// Socket helpers: all or nothing.
bool sendAll(SOCKET s, const void* data, size_t size);
bool recvAll(SOCKET s, void* data, size_t size);

}  // namespace realjvm
