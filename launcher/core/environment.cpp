#include "environment.h"

#include <cstdlib>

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
