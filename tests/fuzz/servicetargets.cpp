// Fuzz targets for what the service reads: health targets, account words, the
// environment table of the configuration block, the child's ready line and the child's
// quoted command line. Where the right answer is known (the ready line, the words of a
// command line) a wrong one ends the process like a crash, so it is a finding too.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "argquote.h"
#include "blockformat.h"
#include "config.h"
#include "configkeys.h"
#include "environment.h"
#include "healthcheck.h"
#include "healthtarget.h"
#include "serviceaccount.h"
#include "startready.h"
#include "targets.h"
#include "wordsplit.h"

namespace {

[[noreturn]] void wrongAnswer() {
    RaiseException(0xE0000BAD, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

std::string bytes(const unsigned char* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// ---- health targets: "host:port" for TCP, an http address; the input is also a response ----

void runHealth(const unsigned char* data, size_t size) {
    std::string text = bytes(data, size);
    std::string line = text.substr(0, text.find('\0'));
    for (bool http : {false, true}) {
        HealthTarget target;
        if (parseHealthTarget(line.c_str(), http, target)) continue;  // refused, with a reason
        if (!memchr(target.host, 0, sizeof target.host) || !memchr(target.path, 0, sizeof target.path) ||
            !target.host[0] || (http && target.path[0] != '/'))
            wrongAnswer();
    }
    int status = httpStatusOf(text.data(), text.size());
    if (status < -1 || status > 999) wrongAnswer();
}

// ---- account words: the word, then the service name after a line feed ----

void runAccount(const unsigned char* data, size_t size) {
    std::string text = bytes(data, size);
    size_t cut = text.find('\n');
    std::string_view word(text.data(), cut == std::string::npos ? text.size() : cut);
    std::string_view service = cut == std::string::npos ? std::string_view() : std::string_view(text).substr(cut + 1);
    ServiceAccount account = serviceAccount(word, service);
    if (account.kind == ServiceAccountKind::ManagedGroup && (account.name != word || word.back() != '$'))
        wrongAnswer();
    if (registersAccount(account) && account.kind != ServiceAccountKind::Virtual && account.name.empty())
        wrongAnswer();
    serviceTypeFor(account, true);
}

// ---- the environment table (key 30300) as a block holds it, applied and taken back ----

HANDLE environmentBlock = INVALID_HANDLE_VALUE;

void prepareEnvironment(const std::wstring& directory) {
    environmentBlock = CreateFileW((directory + L"\\environment.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

void put(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

void runEnvironment(const unsigned char* data, size_t size) {
    std::string table = bytes(data, size);
    std::string block;
    put(block, configBlockMagic);
    put(block, configBlockVersion);
    put(block, configBlockWriterId);
    block.append(8, '\0');
    put(block, 1);
    put(block, static_cast<uint32_t>(Environment));
    put(block, static_cast<uint32_t>(table.size()));
    block += table;
    put(block, 0);  // messages
    put(block, 0);  // language sections
    LARGE_INTEGER zero{};
    SetFilePointerEx(environmentBlock, zero, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(environmentBlock, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
    SetEndOfFile(environmentBlock);
    SetFilePointerEx(environmentBlock, zero, nullptr, FILE_BEGIN);
    if (readConfigRecords(environmentBlock)) return;
    setConfiguredEnvironment();
    // What the table set goes again, so that inputs do not pile variables up.
    std::string stored = table.substr(0, table.find('\0'));
    std::wstring words(stored.begin(), stored.end());
    for (wchar_t& c : words) c = static_cast<wchar_t>(static_cast<unsigned char>(c));
    ArgumentVector pairs;
    splitCommandLine(words.c_str(), pairs);
    for (const std::wstring& pair : pairs) {
        size_t equals = pair.find(L'=');
        if (equals == 0 || equals == std::wstring::npos) continue;
        std::wstring name = pair.substr(0, equals);
        SetEnvironmentVariableW(name.c_str(), nullptr);
        _wputenv((name + L"=").c_str());
    }
}

// ---- ready lines: "@TOKEN@" in the input stands for the token the child was given ----

std::string token;

void prepareReady(const std::wstring&) {
    prepareChildReady(ReadyWhen::Signal);
    wchar_t wide[64] = L"";
    GetEnvironmentVariableW(readyTokenVariable, wide, 64);
    for (const wchar_t* c = wide; *c; ++c) token += static_cast<char>(*c);
}

// The answer the scanner must give: some whole line is the prefix and the token, with
// at most a CR before its LF.
bool holdsReadyLine(const std::string& output) {
    std::string expected = readyLinePrefix + token;
    for (size_t from = 0;;) {
        size_t end = output.find('\n', from);
        if (end == std::string::npos) return false;
        std::string_view line(output.data() + from, end - from);
        if (line == expected || line == expected + "\r") return true;
        from = end + 1;
    }
}

void runReady(const unsigned char* data, size_t size) {
    if (size == 0) return;
    std::string output = bytes(data + 1, size - 1);
    for (size_t at = output.find("@TOKEN@"); at != std::string::npos; at = output.find("@TOKEN@", at + token.size()))
        output.replace(at, 7, token);
    ResetEvent(childReadyEvent());
    ReadyLineScanner scanner;
    // In pieces of a size the first byte chooses, as a pipe hands them over.
    size_t piece = data[0] % 17 + 1;
    for (size_t at = 0; at < output.size(); at += piece)
        scanner.feed(output.data() + at, std::min(piece, output.size() - at));
    bool signalled = WaitForSingleObject(childReadyEvent(), 0) == WAIT_OBJECT_0;
    if (signalled != holdsReadyLine(output)) wrongAnswer();
}

// ---- the child's command line: words apart by U+0001, the first the program ----

void runChildLine(const unsigned char* data, size_t size) {
    ArgumentVector words(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        wchar_t c = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        if (c == 1)
            words.emplace_back();
        else
            words.back() += c;
    }
    // A Windows path holds no double quote and is never empty.
    std::wstring& program = words[0];
    program.erase(std::remove(program.begin(), program.end(), L'"'), program.end());
    if (program.empty()) program = L"q.exe";
    std::wstring line;
    appendProgramWord(line, program);
    for (size_t i = 1; i < words.size(); ++i) appendQuotedWord(line, words[i]);
    ArgumentVector back;
    splitQuotedCommandLine(line.c_str(), back);
    if (back != words) wrongAnswer();
}

void nothingToPrepare(const std::wstring&) {}

}  // namespace

std::vector<FuzzTarget> serviceFuzzTargets() {
    return {
        {"health", nothingToPrepare, runHealth,
         {"http://", "https://", "127.0.0.1", "[::1]", "localhost", ":", "/", "?", "#", "@", "%", "65535", "65536",
          "HTTP/1.1 ", "HTTP/1.0 200", "\r\n"}},
        {"account", nothingToPrepare, runAccount,
         {"LocalSystem", "LocalService", "NetworkService", "virtual", "\\", "$", "@", ".\\", "NT SERVICE\\", "\n"}},
        {"environment", prepareEnvironment, runEnvironment,
         {"=", " ", "\"", "'", "PATH=", "${PATH}", "%PATH%", "${launcher:sys.launcherDirectory}", "TARVO_"}},
        {"readyline", prepareReady, runReady, {"tarvo-ready ", "@TOKEN@", "\r", "\n", "\r\n", " "}},
        {"childline", nothingToPrepare, runChildLine,
         {std::string("\x01\x00", 2), std::string("\"\x00", 2), std::string("\\\x00", 2), std::string(" \x00", 2),
          std::string("'\x00", 2), std::string("\t\x00", 2)}},
    };
}
