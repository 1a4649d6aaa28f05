#include "environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "wordsplit.h"

#include "config.h"
#include "expand.h"
#include "log.h"
#include "paths.h"
#include "process.h"

bool readEnvironmentVariable(const char* name, std::string& value) {
    DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) return false;
    value.assign(needed, '\0');
    DWORD got = GetEnvironmentVariableA(name, value.data(), needed);
    value.resize(got < needed ? got : 0);
    return true;
}

void setPath(const char* value, const wchar_t* label) {
    const char* shown = value ? value : "";
    if (SetEnvironmentVariableA("PATH", value))
        logMessage(L"Setting %s %S", label, shown);
    else
        logMessage(L"Setting %s %S failed with error %d", label, shown, static_cast<int>(GetLastError()));
    std::string entry = std::string("PATH=") + shown;
    _putenv(entry.c_str());
}

void initEnvironment(HINSTANCE) {
    workDir[0] = 0;
    readConfigBlock();

    char letter[settingSize(Flavor)];
    readSetting<Flavor>(letter);
    flavor = letter[0] == 't' ? LauncherFlavor::Wrapper : LauncherFlavor::Installer;

    wchar_t full[textBufferSize];
    if (configuredWorkingDirectory(full)) {
        SetCurrentDirectoryW(full);
        logMessage(L"change working directory to %s", full);
    } else {
        logMessage(L"working directory unchanged");
    }
}

bool configuredWorkingDirectory(wchar_t* full) {
    wchar_t directory[settingSize(WorkingDirectory)];
    readSetting<WorkingDirectory>(directory);
    if (!directory[0]) return false;
    expandWString(directory, textBufferSize, true);
    getFullPathW(full, directory, true, true);
    return true;
}

void setConfiguredEnvironment() {
    char* stored = getConfigStringCopy(Environment);
    std::wstring words(stored ? std::strlen(stored) : 0, L'\0');
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<unsigned char>(stored[i]);
    std::free(stored);
    ArgumentVector pairs;
    splitCommandLine(words.c_str(), pairs);
    // Room for the longest value Windows takes: a PATH that names itself grows by all of it.
    constexpr size_t longestValue = 32767;
    for (const std::wstring& pair : pairs) {
        size_t equals = pair.find(L'=');
        if (equals == 0 || equals == std::wstring::npos) {
            logError(L"environment entry %s skipped: no NAME=value", pair.c_str());
            continue;
        }
        std::wstring name = pair.substr(0, equals);
        std::wstring value = pair.substr(equals + 1);
        value.resize(value.size() + longestValue + 1, L'\0');
        expandWString(value.data(), value.size(), true);
        value.resize(textLength(value.c_str()));
        if (value.size() > longestValue) {
            logError(L"environment variable %s not set: its value takes %d characters, Windows holds at most %d",
                     name.c_str(), static_cast<int>(value.size()), static_cast<int>(longestValue));
            continue;
        }
        if (!SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str()) &&
            !(value.empty() && GetLastError() == ERROR_ENVVAR_NOT_FOUND)) {
            logError(L"setting environment variable %s failed with error %d", name.c_str(),
                     static_cast<int>(GetLastError()));
            continue;
        }
        std::wstring entry = name + L"=" + value;
        _wputenv(entry.c_str());
        logMessage(L"Setting environment variable %s", name.c_str());
    }
}

bool resolveSettingPath(wchar_t* full, const wchar_t* path) {
    wchar_t joined[textBufferSize];
    bool fits = true;
    if (!isRelativePathW(path)) {
        fits = copyTextW(joined, textBufferSize, path);
    } else if (configuredWorkingDirectory(joined)) {
        fits = appendTextW(joined, textBufferSize, L"\\") && appendTextW(joined, textBufferSize, path);
    } else {
        fits = resolvePathW(joined, path, false, nullptr);
    }
    DWORD length = fits ? GetFullPathNameW(joined, textBufferSize, full, nullptr) : 0;
    if (length == 0 || length >= textBufferSize) {
        logError(L"path %s refused: it does not fit", path);
        full[0] = 0;
        return false;
    }
    collapseBackslashes(full);
    return true;
}
