/*
 * Converts text between UTF-16 and 8-bit code pages, reads environment variables and module paths,
 * writes the record files and reads key=value configurations. A record is first formatted into one
 * escaped line, then appended under a module-wide critical section through a handle opened for
 * that record alone, so each record reaches the file in one write. Config::read keeps every pair
 * in file order, and its getters scan that list.
 */
#include "standin.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The first call, made without a buffer, returns the needed byte count; the second fills a
    // string of exactly that size. Empty input returns early because a zero-length conversion
    // reports 0 as an error.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

static std::wstring widen(UINT codePage, std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring fromUtf8(std::string_view text) { return widen(CP_UTF8, text); }
std::wstring fromAnsi(std::string_view text) { return widen(CP_ACP, text); }

std::wstring envVar(const wchar_t* name) {
    wchar_t small[512];
    // When the 512-character buffer is too small, the call returns the size needed including the
    // terminator, and the second call returns the length without it: a 600-character value gives
    // 601, then 600. An unset or empty variable gives 0 and an empty string.
    DWORD n = GetEnvironmentVariableW(name, small, 512);
    if (n == 0) return {};
    if (n < 512) return std::wstring(small, n);
    std::wstring big(n, L'\0');
    n = GetEnvironmentVariableW(name, big.data(), n);
    big.resize(n);
    return big;
}

std::wstring modulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path may be cut off, so the buffer doubles
        // (260, 520, 1040, ...) until the path fits with room to spare.
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring directoryOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

HMODULE thisModule() {
    HMODULE module = nullptr;
    // The address of this function identifies the module it was linked into; the unchanged
    // reference count means the handle needs no release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

static void appendEscaped(std::string& out, std::string_view value) {
    // Bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass unchanged, while ESC becomes
    // \x1B.
    for (unsigned char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// Only values are escaped, not keys: kind "call" with fn=GetEnv and result=0 gives
// "call\tfn=GetEnv\tresult=0" and a newline.
std::string formatRecord(std::string_view kind, const std::vector<Field>& fields) {
    std::string line(kind);
    for (const Field& f : fields) {
        line += '\t';
        line += f.key;
        line += '=';
        appendEscaped(line, f.value);
    }
    line += '\n';
    return line;
}

namespace {
// Records of one module are written in the order they are made; other modules and
// processes append on their own handles, and each record is a single write.
struct RecordLock {
    CRITICAL_SECTION cs;
    RecordLock() { InitializeCriticalSection(&cs); }
};
RecordLock& recordLock() {
    static RecordLock lock;
    return lock;
}
}  // namespace

void appendRecord(const wchar_t* fileVar, std::string_view kind, const std::vector<Field>& fields) {
    appendRecordTo(envVar(fileVar), kind, fields);
}

void appendRecordTo(const std::wstring& path, std::string_view kind, const std::vector<Field>& fields) {
    if (path.empty()) return;
    std::string line = formatRecord(kind, fields);
    EnterCriticalSection(&recordLock().cs);
    // Opening once per record with FILE_APPEND_DATA puts each write at the current end even while
    // other processes append; OPEN_ALWAYS creates the file, and if it cannot be opened the record
    // is dropped.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(h);
    }
    LeaveCriticalSection(&recordLock().cs);
}

void writeStd(DWORD which, std::string_view bytes) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        DWORD written = 0;
        // A partial write moves past the bytes already written; an error or a zero-byte write ends
        // the loop with the rest unwritten.
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

Config Config::read(const std::wstring& path) {
    Config config;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened gives an empty configuration, so every lookup returns its
    // fallback.
    if (h == INVALID_HANDLE_VALUE) return config;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(h);

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // A CR before the LF is dropped; spaces are not trimmed, so "a = b" has key "a " and value
        // " b".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c"; a line without '=' is
        // skipped.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        config.entries_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return config;
}

bool Config::has(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return true;
    return false;
}

// Each match overwrites value, so with x=1 and then x=2 the result is 2; a present but empty value
// returns an empty string, not fallback.
std::string Config::get(std::string_view key, std::string_view fallback) const {
    std::string value(fallback);
    for (const auto& [k, v] : entries_)
        if (k == key) value = v;
    return value;
}

int Config::getInt(std::string_view key, int fallback) const {
    if (!has(key)) return fallback;
    std::string text = get(key);
    char* end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8; trailing text is ignored, so "12ms" gives 12, and
    // text with no leading number gives fallback.
    long value = std::strtol(text.c_str(), &end, 0);
    return end != text.c_str() ? static_cast<int>(value) : fallback;
}

std::vector<std::string> Config::all(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : entries_)
        if (k == key) out.push_back(v);
    return out;
}

}  // namespace standin
