/*
 * Runs the commands that deal with the installed service's log-on account: asking for a password,
 * handing it to the Service Control Manager, granting the log-on right, changing the password and
 * reapplying controllers and the service token. openInstalled opens the manager and service and
 * reads the configured account, which changePassword and configureAccess then act on. Failures are
 * turned into a line either printed with say or written to the caller's failure buffer, and each
 * command returns 0 or 1.
 */
#include "useraccount.h"

#include <cstring>
#include <vector>

#include "config.h"
#include "log.h"
#include "paths.h"
#include "serviceaccount.h"
#include "servicecontrol.h"
#include "servicesecurity.h"
#include "textbuf.h"

namespace {

// The executable's file name, for the lines that show how to run it.
const char* exeName() {
    const char* path = getExePath();
    const char* slash = std::strrchr(path, '\\');
    // A path without a backslash is returned whole.
    return slash ? slash + 1 : path;
}

// Hands the password to the Service Control Manager, which keeps it as an LSA secret.
bool setPassword(SC_HANDLE service, const Password& password) {
    // SERVICE_NO_CHANGE and null pointers leave every setting but the password as it is.
    BOOL done = ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, password.text(), nullptr);
    // Logs 0 on success, else the error code.
    logMessage(L"password handed to the Service Control Manager: %d", done ? 0 : static_cast<int>(GetLastError()));
    return done != FALSE;
}

// A user account may log on as a service once it holds the right to.
bool allowLogon(const char* account, const AccountSid& sid, char (&failure)[failureLineSize]) {
    DWORD error = 0;
    int granted = grantServiceLogon(account, sid.get(), error);
    // A negative result is a failure, a positive one a new grant; zero passes without a line.
    if (granted < 0) {
        formatText(failure, sizeof failure,
                   "Could not grant '%s' the right to log on as a service. Error code: %d. Grant it under Local "
                   "Security Policy, User Rights Assignment, \"Log on as a service\", and install again.\n",
                   account, static_cast<int>(error));
        return false;
    }
    if (granted > 0) say("Granted '%s' the right to log on as a service.\n", account);
    return true;
}

// The installed service, opened with `access`, and the account it runs under.
struct InstalledService {
    ServiceHandle manager, service;
    // DWORDs give the config structure its alignment; the strings it points to live in this buffer
    // too.
    DWORD storage[textBufferSize / sizeof(DWORD)];
    // Points into storage, so it is valid only while this struct lives.
    const char* account = nullptr;
};

// False after saying why the service could not be opened.
bool openInstalled(DWORD managerAccess, DWORD access, InstalledService& installed) {
    installed.manager.reset(OpenSCManagerA(nullptr, nullptr, managerAccess));
    if (!installed.manager) {
        say("Could not open SCManager.\n");
        return false;
    }
    // Query access is always added, since the account is read below.
    installed.service.reset(OpenServiceA(installed.manager.get(), serviceName, access | SERVICE_QUERY_CONFIG));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(installed.storage);
    DWORD needed = 0;
    if (installed.service && QueryServiceConfigA(installed.service.get(), config, sizeof installed.storage, &needed)) {
        // An empty or missing start name is shown as LocalSystem.
        installed.account = config->lpServiceStartName && config->lpServiceStartName[0] ? config->lpServiceStartName
                                                                                        : "LocalSystem";
        return true;
    }
    char line[textBufferSize + 100];
    // The message is built first and passed as an argument, so a '%' in the service name is not
    // read as a format.
    formatText(line, sizeof line, "Could not open service '%s'. Error code: %d\n", serviceName,
               static_cast<int>(GetLastError()));
    say("%s", line);
    return false;
}

}  // namespace

bool obtainPassword(const char* account, const char* command, Password& password) {
    bool tooLong = false;
    if (askPassword(account, password, tooLong)) return true;
    char line[failureLineSize];
    // With command "change-password" the hint reads "type secret.txt | launcher.exe
    // /change-password".
    if (tooLong)
        formatText(line, sizeof line, "The password for '%s' is longer than %d characters.\n", account,
                   static_cast<int>(Password::longest));
    else
        formatText(line, sizeof line,
                   "Account '%s' needs its password: type it when asked, or give it as a line on standard input "
                   "(type secret.txt | %s /%s).\n",
                   account, exeName(), command);
    say("%s", line);
    return false;
}

bool setUpUserAccount(SC_HANDLE service, const RegisteredAccount& account, const AccountSid& sid,
                      const Password& password, char (&failure)[failureLineSize]) {
    // The password goes first; the log-on right is granted only once the Service Control Manager
    // holds it.
    if (!setPassword(service, password)) {
        formatText(failure, sizeof failure, "Could not give the service the password of '%s'. Error code: %d\n",
                   account.name, static_cast<int>(GetLastError()));
        return false;
    }
    return allowLogon(account.name, sid, failure);
}

int changePassword() {
    InstalledService installed;
    // Connecting is enough for the manager; the change needs only config access on the service.
    if (!openInstalled(SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG, installed)) return 1;
    const char* account = installed.account;
    // Accounts for which hasPassword is false are refused before any prompt.
    if (!hasPassword(account)) {
        char line[failureLineSize];
        formatText(line, sizeof line, "Service '%s' runs as '%s', which has no password.\n", serviceName, account);
        say("%s", line);
        return 1;
    }
    Password password;
    if (!obtainPassword(account, "change-password", password)) return 1;
    if (!setPassword(installed.service.get(), password)) {
        char line[100];
        formatText(line, sizeof line, "Could not change the password. Error code: %d\n", static_cast<int>(GetLastError()));
        say("%s", line);
        return 1;
    }
    say("Changed the password of service '%s'.\n", serviceName);
    return 0;
}

int configureAccess() {
    InstalledService installed;
    if (!openInstalled(SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS, installed)) return 1;
    const char* account = installed.account;
    logMessage(L"configuring the access of %S, which runs as %S", serviceName, account);
    char failure[failureLineSize];
    std::vector<Controller> controllers;
    std::vector<wchar_t> privileges;
    AccountSid sid;
    // Stops at the first step that fails, each filling failure; both settings are read before
    // anything is changed, and the log-on right is checked only for accounts with a password.
    bool done = readControllers(controllers, failure) && readPrivileges(privileges, failure) &&
                (!hasPassword(account) || (findAccount(account, sid, failure) && allowLogon(account, sid, failure))) &&
                setControllers(installed.service.get(), controllers, failure) &&
                setServiceToken(installed.service.get(), privileges, failure);
    if (!done) {
        say("%s", failure);
        return 1;
    }
    say("Configured the access of service '%s'.\n", serviceName);
    return 0;
}
