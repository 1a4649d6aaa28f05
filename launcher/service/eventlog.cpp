#include "eventlog.h"

#include <iterator>

#include "log.h"
#include "owners.h"
#include "paths.h"
#include "process.h"
#include "textbuf.h"

namespace {

constexpr size_t maxInsertions = 4;
const char applicationLog[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

bool sourceKey(const char* name, char* key, size_t size) {
    if (formatText(key, size, "%s%s", applicationLog, name)) return true;
    logError(L"event source key for '%S' refused: it does not fit", name);
    return false;
}

void reportEvent(WORD type, DWORD id, const wchar_t** strings, WORD count) {
    wchar_t source[textBufferSize];
    if (!MultiByteToWideChar(CP_ACP, 0, serviceName, -1, source, textBufferSize)) return;
    EventSource log(RegisterEventSourceW(nullptr, source));
    if (!log || !ReportEventW(log.get(), type, 0, id, nullptr, count, 0, strings, nullptr))
        logError(L"event %d could not be reported (%d)", static_cast<int>(id & 0xFFFF), static_cast<int>(GetLastError()));
}

}  // namespace

bool registerEventSource(const char* name) {
    char key[textBufferSize + sizeof applicationLog];
    if (!sourceKey(name, key, sizeof key)) return false;
    RegistryKey source;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, source.out(), nullptr);
    const char* file = getExePath();
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    if (result == ERROR_SUCCESS)
        result = RegSetValueExA(source.get(), "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file),
                                static_cast<DWORD>(textLength(file) + 1));
    if (result == ERROR_SUCCESS)
        result = RegSetValueExA(source.get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                sizeof types);
    if (result != ERROR_SUCCESS) {
        logError(L"event source '%S' could not be registered (%d)", name, static_cast<int>(result));
        return false;
    }
    logMessage(L"event source '%S' registered", name);
    return true;
}

bool removeEventSource(const char* name) {
    char key[textBufferSize + sizeof applicationLog];
    if (!sourceKey(name, key, sizeof key)) return false;
    LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        logError(L"event source '%S' could not be removed (%d)", name, static_cast<int>(result));
        return false;
    }
    if (result == ERROR_SUCCESS) logMessage(L"event source '%S' removed", name);
    return true;
}

void reportServiceEvent(WORD type, DWORD id, std::initializer_list<long long> numbers) {
    wchar_t texts[maxInsertions][24];
    const wchar_t* strings[maxInsertions];
    WORD count = 0;
    for (long long n : numbers) {
        if (count == maxInsertions) break;
        formatTextW(texts[count], std::size(texts[count]), L"%I64d", n);
        strings[count] = texts[count];
        ++count;
    }
    reportEvent(type, id, strings, count);
}

void reportServiceEventTexts(WORD type, DWORD id, std::initializer_list<const wchar_t*> texts) {
    const wchar_t* strings[maxInsertions];
    WORD count = 0;
    for (const wchar_t* text : texts)
        if (count < maxInsertions) strings[count++] = text;
    reportEvent(type, id, strings, count);
}
