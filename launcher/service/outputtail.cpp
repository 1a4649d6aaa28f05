/*
 * Keeps the last 64 KiB of the child's output and renders its last lines as Windows text.
 * beginOutputTail turns keeping on or off and empties the buffer. keepOutputTail appends under the
 * lock and drops the oldest bytes. outputTailText cuts the last 30 lines or 8 KiB with lastLines,
 * writes line ends as CRLF, and decodes the bytes.
 */
#include "outputtail.h"

#include <windows.h>

#include "owners.h"

namespace {

constexpr size_t keptBytes = 64 * 1024;
constexpr size_t shownLines = 30;
constexpr size_t shownBytes = 8 * 1024;

struct Tail {
    bool keep = false;
    std::string data;
};

Guarded<Tail>& tail() {
    static Guarded<Tail> t;
    return t;
}

// The child's bytes as text: UTF-8 when they are, else the system's code page.
std::wstring widen(const std::string& bytes) {
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        // 0 means the bytes are not valid UTF-8 or there are none; the next code page is then
        // tried. Empty input fails both and gives L"".
        if (n <= 0) continue;
        std::wstring text(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
        return text;
    }
    return L"";
}

}  // namespace

void beginOutputTail(bool keep) {
    Guarded<Tail>::Access t = tail().lock();
    t->keep = keep;
    t->data.clear();
}

void keepOutputTail(const char* data, size_t size) {
    Guarded<Tail>::Access t = tail().lock();
    if (!t->keep) return;
    // A single chunk larger than the buffer replaces it with the chunk's own last 64 KiB.
    if (size >= keptBytes) {
        t->data.assign(data + size - keptBytes, keptBytes);
        return;
    }
    // With 60 KiB kept and 10 KiB arriving, the first 6 KiB are dropped.
    if (t->data.size() + size > keptBytes) t->data.erase(0, t->data.size() + size - keptBytes);
    t->data.append(data, size);
}

std::wstring outputTailText() {
    std::string lines;
    {
        Guarded<Tail>::Access t = tail().lock();
        lines = lastLines(t->data, shownLines, shownBytes);
    }
    std::string crlf;
    for (char c : lines) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return widen(crlf);
}

std::string lastLines(const std::string& data, size_t maxLines, size_t maxBytes) {
    std::string text;
    text.reserve(data.size());
    for (char c : data)
        if (c != '\r') text += c;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t begin = text.size() > maxBytes ? text.size() - maxBytes : 0;
    // Cut inside a line: that line starts after the window's first line end, if any.
    if (begin > 0 && text[begin - 1] != '\n') {
        size_t lineEnd = text.find('\n', begin);
        if (lineEnd != std::string::npos) begin = lineEnd + 1;
    }
    // Starts at 1 because the trailing line ends were removed, so the last line has none. For
    // "a\nb\nc" with maxLines 2, the break before c makes 2, and the break before b stops the
    // scan, giving "b\nc".
    size_t lines = 1;
    for (size_t i = text.size(); i > begin; --i) {
        if (text[i - 1] != '\n') continue;
        if (lines == maxLines) {
            begin = i;
            break;
        }
        ++lines;
    }
    return text.substr(begin);
}
