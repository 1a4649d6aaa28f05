// The block reader on a file of its own: a damaged block gives back its failure text
// and leaves the process running, with what was read before the damage in the maps.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "config.h"

namespace {

std::string le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

const std::string header = std::string("\xD5\x13\xE4\xE8", 4) + le32(1) + le32(0) + std::string(8, '\0');
std::string record(int32_t key, const std::string& bytes) { return le32(key) + le32(int32_t(bytes.size())) + bytes; }
const std::string utf16E = std::string("E\0", 2);

// Reads `bytes` as a block from a temporary file; the result is the failure text or "".
std::string readRecords(const std::string& bytes, uint32_t* end = nullptr) {
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, dir);
    GetTempFileNameW(dir, L"blk", 0, path);
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    const wchar_t* failure = readConfigRecords(file);
    if (end) *end = configEndPosition();
    CloseHandle(file);
    std::wstring text = failure ? failure : L"";
    return std::string(text.begin(), text.end());
}

std::string key101() {
    char value[64];
    getConfigString(101, value, sizeof value);
    return value;
}

struct RecordsCase {
    const char* name;
    std::string bytes;
    const char* failure;  // "" for a whole block
    const char* key101;   // as read before the failure
};

TEST(ConfigRecords, DamagedBlocksGiveBackTheirFailure) {
    const std::string strings = le32(2) + record(101, "kept") + record(102, "x");
    const RecordsCase cases[] = {
        {"a whole block", header + strings + le32(1) + record(1000, utf16E) + le32(0), "", "kept"},
        {"the magic written big-endian", "\xE8\xE4\x13\xD5" + header.substr(4) + strings, "Internal Error: magic", ""},
        {"cut inside the magic", header.substr(0, 2), "Internal Error: readInt", ""},
        {"cut inside the 8-byte field", header.substr(0, 14), "Internal Error: readLong", ""},
        {"a string longer than the file", header + le32(2) + record(101, "kept") + le32(102) + le32(1000) + "abc",
         "Internal Error: readString", "kept"},
        {"a negative message length", header + strings + le32(1) + le32(1000) + le32(-2),
         "Internal Error: readWString", "kept"},
        {"an absurd count and nothing behind it", header + le32(0x7FFFFFFF), "Internal Error: readInt", ""},
        {"a language section cut in its records", header + strings + le32(0) + le32(1) + le32(2) + "de" + le32(5),
         "Internal Error: readInt", "kept"},
    };
    const std::string earlier = header + le32(1) + record(101, "old") + le32(0) + le32(0);
    for (const RecordsCase& c : cases) {
        ASSERT_EQ(readRecords(earlier), "");
        ASSERT_EQ(key101(), "old");
        uint32_t end = 0;
        EXPECT_EQ(readRecords(c.bytes, &end), c.failure) << c.name;
        EXPECT_EQ(key101(), c.key101) << c.name << ": the maps are replaced, not added to";
        if (!*c.failure) {
            EXPECT_EQ(end, c.bytes.size()) << c.name;
        }
    }
}

}  // namespace
