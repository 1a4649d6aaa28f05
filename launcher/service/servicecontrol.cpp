#include "servicecontrol.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config.h"
#include "eventlog.h"
#include "foreignservice.h"
#include "log.h"
#include "owners.h"
#include "paths.h"
#include "process.h"
#include "recovery.h"
#include "serviceaccess.h"
#include "servicesecurity.h"
#include "statusrecord.h"
#include "textbuf.h"
#include "unsafefolders.h"
#include "useraccount.h"

// Formatted like every other text of the launcher (formatText): the service name and
// the longest line fit.
void say(const char* format, const char* argument) {
    char line[textBufferSize + 100];
    formatText(line, sizeof line, format, argument);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

namespace {

// Cuts the description at a character boundary: a high surrogate left at the end of a
// cut text would stand for half a character.
void trimDescription(wchar_t* text) {
    size_t n = std::wcslen(text);
    if (n == textBufferSize - 1 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) text[n - 1] = 0;
    if (n == textBufferSize - 1) logError(L"service description cut to %d characters", static_cast<int>(std::wcslen(text)));
}

void setDescription(SC_HANDLE service) {
    wchar_t description[settingSize(MessageServiceDescription)];
    if (!getConfigMessage(MessageServiceDescription, description, std::size(description)) || !description[0]) return;
    trimDescription(description);
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    if (!advapi) return;
    using ChangeConfig2 = BOOL(WINAPI*)(SC_HANDLE, DWORD, void*);
    auto change = reinterpret_cast<ChangeConfig2>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "ChangeServiceConfig2W")));
    if (!change) return;
    SERVICE_DESCRIPTIONW record{description};
    change(service, SERVICE_CONFIG_DESCRIPTION, &record);
}

// Delayed automatic start and the pre-shutdown time. Neither is worth a failed
// installation: a refusal is logged and the service keeps Windows' defaults.
void configureStart(SC_HANDLE service, DWORD startType) {
    if (getConfigFlag(DelayedAutoStart)) {
        SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
        if (startType != SERVICE_AUTO_START)
            logMessage(L"delayed start not set: the service starts on demand");
        else if (ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed))
            logMessage(L"delayed automatic start set");
        else
            logError(L"delayed automatic start refused (%d)", static_cast<int>(GetLastError()));
    }
    // Registered in milliseconds, 32 bits.
    constexpr int longestPreshutdown = MAXDWORD / 1000;
    int seconds = getConfigInt(PreshutdownSeconds);
    if (seconds <= 0) return;
    if (seconds > longestPreshutdown) {
        logError(L"pre-shutdown time of %d s cut to %d s", seconds, longestPreshutdown);
        seconds = longestPreshutdown;
    }
    SERVICE_PRESHUTDOWN_INFO preshutdown{static_cast<DWORD>(seconds) * 1000};
    if (ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown))
        logMessage(L"pre-shutdown time %d s set", seconds);
    else
        logError(L"pre-shutdown time refused (%d)", static_cast<int>(GetLastError()));
}

// Ended although the service manager still shows it pending, which Wine's does for a
// service process that died.
bool processEnded(DWORD processId) {
    if (!processId) return false;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

// Waits while the service reports `pending`, as long as its checkpoint advances or its
// wait hint has not run out (and, with `watchProcess`, its process lives); false when
// the status cannot be read.
bool waitWhilePending(SC_HANDLE service, DWORD pending, bool watchProcess, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    auto query = [&] {
        return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                    &needed) != FALSE;
    };
    if (!query()) return false;
    ULONGLONG since = GetTickCount64();
    DWORD checkPoint = status.dwCheckPoint;
    while (status.dwCurrentState == pending && !(watchProcess && processEnded(status.dwProcessId))) {
        Sleep(500);
        if (!query()) return false;
        if (status.dwCheckPoint > checkPoint) {
            since = GetTickCount64();
            checkPoint = status.dwCheckPoint;
        } else if (GetTickCount64() - since > status.dwWaitHint) {
            break;
        }
    }
    return true;
}

// After a start request: 0 once the service runs; otherwise why not, and 1.
int followStart(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status;
    if (!waitWhilePending(service, SERVICE_START_PENDING, true, status)) {
        say("Could not get status.\n");
        return 1;
    }
    if (status.dwCurrentState == SERVICE_RUNNING) {
        say("Service started\n");
        return 0;
    }
    char line[160];
    if (status.dwCurrentState == SERVICE_START_PENDING && processEnded(status.dwProcessId))
        formatText(line, sizeof line, "Service did not start: its process ended. Win32 exit code: %d\n",
                   static_cast<int>(ERROR_PROCESS_ABORTED));
    else if (status.dwCurrentState == SERVICE_START_PENDING)
        formatText(line, sizeof line, "Service did not start in time: still starting after its wait hint of %d ms\n",
                   static_cast<int>(status.dwWaitHint));
    else
        formatText(line, sizeof line, "Service did not start. Win32 exit code: %d, service-specific exit code: %d\n",
                   static_cast<int>(status.dwWin32ExitCode), static_cast<int>(status.dwServiceSpecificExitCode));
    say("%s", line);
    return 1;
}

}  // namespace

std::unique_ptr<char[]> buildDependencyList() {
    char names[settingSize(ServiceDependencies)];
    readSetting<ServiceDependencies>(names);
    if (!names[0]) return nullptr;
    // Never longer than the key: every item loses its comma and gains a NUL, plus the final NUL.
    size_t length = std::strlen(names);
    std::unique_ptr<char[]> list(new char[length + 2]);
    char* out = list.get();
    for (const char* p = names; *p;) {
        const char* end = std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        if (end > p) {
            std::memcpy(out, p, static_cast<size_t>(end - p));
            out += end - p;
            *out++ = 0;
        }
        p = *end ? end + 1 : end;
    }
    *out = 0;
    return list;
}

int installService(DWORD startType, bool interactive, bool allowUnsafeFolders) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        say("Could not open SCManager.\n");
        return 1;
    }
    char program[textBufferSize];
    if (!formatText(program, sizeof program, "\"%s\"", getExePath())) {
        logError(L"program path longer than %d characters", static_cast<int>(textBufferSize - 3));
        say("Could not create service.\n");
        return 1;
    }
    std::unique_ptr<char[]> dependencies = buildDependencyList();
    // Every check comes before anything is removed: a refused installation leaves the
    // service that was there as it was.
    char failure[failureLineSize];
    RegisteredAccount account;
    std::vector<std::wstring> writable;
    std::vector<Controller> controllers;
    std::vector<wchar_t> privileges;
    AccountSid userSid;
    bool user = false;
    if (!readServiceAccount(serviceName, account, failure) || !readWritableFolders(writable, failure) ||
        !readControllers(controllers, failure) || !readPrivileges(privileges, failure) ||
        ((user = account.account.kind == ServiceAccountKind::User) && !findAccount(account.name, userSid, failure))) {
        say("%s", failure);
        return 1;
    }
    if (!checkTrustedPlaces(account, writable, allowUnsafeFolders)) return 1;
    char other[textBufferSize];
    if (isForeignService(manager.get(), serviceName, other, sizeof other)) {
        say("Service '%s' belongs to another program: ", serviceName);
        say("%s\n", other);
        return 1;
    }
    Password password;
    if (user && !obtainPassword(account.name, "install", password)) return 1;
    uninstallService(false);
    DWORD type = serviceTypeFor(account.account, interactive);
    if (interactive && !(type & SERVICE_INTERACTIVE_PROCESS))
        logMessage(L"registered as non-interactive (type 0x10): only LocalSystem may interact with the desktop");
    // The Services console shows the display name; the service name stays the key.
    // Windows wants display names unique, so a second instance installed under a name
    // of its own is shown by that name.
    char configuredName[settingSize(ServiceName)], displayName[settingSize(ServiceDisplayName)];
    readSetting<ServiceName>(configuredName);
    bool ownName = std::strcmp(configuredName, serviceName) == 0 && readSetting<ServiceDisplayName>(displayName) > 0;
    ServiceHandle service(CreateServiceA(manager.get(), serviceName, ownName ? displayName : serviceName,
                                         SERVICE_ALL_ACCESS, type, startType, SERVICE_ERROR_NORMAL, program, nullptr,
                                         nullptr, dependencies.get(), account.name[0] ? account.name : nullptr, nullptr));
    if (!service) {
        say("Could not create service.\n");
        return 1;
    }
    bool userReady = !user || setUpUserAccount(service.get(), account, userSid, password, failure);
    password.wipe();
    setDescription(service.get());
    configureStart(service.get(), startType);
    // A virtual account exists only once its service does, so the folders come last; an
    // installation that fails there leaves no service behind.
    if (!userReady || !setUpWritableFolders(account, writable, failure) ||
        !setControllers(service.get(), controllers, failure) || !setServiceToken(service.get(), privileges, failure)) {
        DeleteService(service.get());
        say("%s", failure);
        return 1;
    }
    AccountSid sid;
    if (registersAccount(account.account) && findAccount(account.name, sid, failure))
        prepareStatusRecord(serviceName, sid.get());
    setFailureActions(service.get());
    registerEventSource(serviceName);
    say("Installed service '%s'.\n", serviceName);
    return 0;
}

int uninstallService(bool verbose) {
    stopService(false);
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        if (verbose) say("Could not open SCManager.\n");
        return 1;
    }
    ServiceHandle service(OpenServiceA(manager.get(), serviceName, DELETE));
    if (!service || !DeleteService(service.get())) {
        if (verbose) say("Could not delete service.\n");
        return 1;
    }
    removeEventSource(serviceName);
    if (verbose) say("Uninstalled service '%s'.\n", serviceName);
    return 0;
}

int stopService(bool verbose) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        if (verbose) say("Could not open SCManager.\n");
        return 1;
    }
    ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        if (verbose) say("Could not stop service.\n");
        return 1;
    }
    SERVICE_STATUS status;
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        say("Stopping service '%s'.\n", serviceName);
        say(waitForServiceStop(service.get()) ? "Service stopped\n" : "Error while stopping service\n");
        return 0;
    }
    if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
        say("Service is already stopped.\n");
        return 0;
    }
    if (verbose) say("Could not stop service.\n");
    return 1;
}

bool waitForServiceStop(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status;
    return waitWhilePending(service, SERVICE_STOP_PENDING, false, status) && status.dwCurrentState == SERVICE_STOPPED;
}

int startService(bool wait) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        say("Could not open SCManager.\n");
        return 1;
    }
    ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_START | SERVICE_QUERY_STATUS));
    if (service && StartServiceA(service.get(), 0, nullptr)) {
        say("Starting service '%s'.\n", serviceName);
        return wait ? followStart(service.get()) : 0;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_ALREADY_RUNNING) {
        say("Service is already running.\n");
        return 0;
    }
    char line[100];
    formatText(line, sizeof line, "Could not start service. Error code: %d\n", static_cast<int>(error));
    say("%s", line);
    return 1;
}

int restartService() {
    if (stopService(true) != 0) return 1;
    return startService(true);
}
