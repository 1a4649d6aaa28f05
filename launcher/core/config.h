// The configuration block appended behind the executable's last section, read once
// into two maps, and the accessors every other unit reads its settings through.
#pragma once
#include <windows.h>

#include <cstdint>

#include "configkeys.h"

void readConfigBlock();
// Reads a block that starts at the current position of `file` into the maps, replacing
// what they held, and records the position behind it. Returns nullptr, or the fatal
// text of the first failure (with which readConfigBlock ends the process); the maps
// then hold what was read before it.
const wchar_t* readConfigRecords(HANDLE file);
HANDLE openOwnExecutable();
void seekConfigBlock(HANDLE file);
uint32_t configEndPosition();

int getConfigString(int key, char* buffer, size_t size);
int getConfigInt(int key);
// Flags are integers: any non-zero leading number is true ("yes" is false, "2" true).
bool getConfigFlag(int key);
// A number setting read in 64 bits, or `fallback` when the block does not hold the key:
// for settings whose absence means a default other than 0.
long long getConfigNumber(int key, long long fallback);
// Whether the application's main gets the service name (or, for the run words, the
// first word after them) as its first argument: true unless service.name-argument is
// false, which leaves main the configured arguments and the given ones and the name in
// the system property tarvo.serviceName.
bool mainSeesServiceName();
int getConfigStringW(int key, wchar_t* buffer, size_t count);
char* getConfigStringCopy(int key);
// Copies at most `count` units (callers give 6000); nullptr for an absent key.
wchar_t* getConfigMessage(int key, wchar_t* buffer, size_t count = 6000);

// A text setting read into a buffer that holds at least what its row in the settings
// table allows (and so everything the pack tool accepts): a smaller buffer does not compile.
template <ConfigKey K, size_t N>
int readSetting(char (&buffer)[N]) {
    static_assert(findSettingRow(K) && findSettingRow(K)->kind == SettingKind::Text, "not an 8-bit text setting");
    static_assert(N >= settingSize(K), "buffer smaller than the setting");
    return getConfigString(K, buffer, N);
}

template <ConfigKey K, size_t N>
int readSetting(wchar_t (&buffer)[N]) {
    static_assert(findSettingRow(K) && findSettingRow(K)->kind == SettingKind::Wide, "not a widened text setting");
    static_assert(N >= settingSize(K), "buffer smaller than the setting");
    return getConfigStringW(K, buffer, N);
}

// Reader primitives on the open executable; a short read ends the process.
int32_t readInt(HANDLE file);
int64_t readLong(HANDLE file);
int16_t readShort(HANDLE file);
