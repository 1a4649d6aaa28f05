#include "servicesecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "config.h"
#include "log.h"
#include "textbuf.h"

namespace {

// Rights that make an account more than an operator: it may change, re-permit or
// remove the service.
constexpr DWORD ownerRights = WRITE_DAC | WRITE_OWNER | DELETE | SERVICE_CHANGE_CONFIG | GENERIC_ALL | GENERIC_WRITE;

// "DOMAIN\name" for a SID this machine knows, else the SID itself.
void sidName(PSID sid, char* text, size_t size) {
    char name[256], domain[256];
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        formatText(text, size, domain[0] ? "%s\\%s" : "%s%s", domain, name);
        return;
    }
    char* string = nullptr;
    if (ConvertSidToStringSidA(sid, &string)) {
        copyText(text, size, string);
        LocalFree(string);
    } else {
        copyText(text, size, "?");
    }
}

// The service's security descriptor with its access list; 0 or the Windows error.
DWORD readServiceAccess(SC_HANDLE service, std::vector<BYTE>& descriptor) {
    descriptor.assign(1024, 0);
    DWORD needed = 0;
    BOOL read = QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor.data(),
                                           static_cast<DWORD>(descriptor.size()), &needed);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        descriptor.assign(needed, 0);
        read = QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed);
    }
    return read ? 0 : GetLastError();
}

// A refusal the installation survives: an older Service Control Manager (or Wine's)
// that does not know the setting at all.
bool unknownLevel(DWORD error, const char* line) {
    if (error != ERROR_INVALID_LEVEL) return false;
    std::fputs(line, stdout);
    std::fflush(stdout);
    return true;
}

// Calls `each` with every item of a ";"-separated list, empty ones left out, until it
// returns false; false then.
template <typename Each>
bool forEachItem(char* list, Each each) {
    for (char* item = list; item && *item;) {
        char* end = std::strchr(item, ';');
        if (end) *end++ = 0;
        if (*item && !each(item)) return false;
        item = end;
    }
    return true;
}

}  // namespace

bool readControllers(std::vector<Controller>& controllers, char (&failure)[failureLineSize]) {
    controllers.clear();
    char list[settingSize(ServiceControllers)];
    readSetting<ServiceControllers>(list);
    return forEachItem(list, [&](char* item) {
        Controller controller{item, {}};
        if (DWORD error = lookUpAccountOrSid(item, controller.sid)) {
            formatText(failure, sizeof failure, "Could not find controller '%s' (service.controllers). Error code: %d\n",
                       item, static_cast<int>(error));
            return false;
        }
        controllers.push_back(controller);
        return true;
    });
}

DWORD buildServiceAccess(PSECURITY_DESCRIPTOR current, std::vector<Controller>& controllers, LocalMemory& acl) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(current, &present, &dacl, &defaulted)) return GetLastError();
    std::vector<EXPLICIT_ACCESS_W> entries(controllers.size());
    for (size_t i = 0; i < controllers.size(); ++i) {
        entries[i].grfAccessPermissions = controllerRights;
        entries[i].grfAccessMode = GRANT_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(controllers[i].sid.get());
    }
    PACL built = nullptr;
    DWORD error = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), present ? dacl : nullptr, &built);
    acl.reset(built);
    return error;
}

bool setControllers(SC_HANDLE service, std::vector<Controller>& controllers, char (&failure)[failureLineSize]) {
    if (controllers.empty()) return true;
    // The entries Windows gives every new service (administrators, SYSTEM, the
    // interactive and service users) stay.
    std::vector<BYTE> current;
    DWORD error = readServiceAccess(service, current);
    LocalMemory acl;
    if (!error) error = buildServiceAccess(current.data(), controllers, acl);
    SECURITY_DESCRIPTOR descriptor;
    if (!error && (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
                   !SetSecurityDescriptorDacl(&descriptor, TRUE, static_cast<PACL>(acl.get()), FALSE) ||
                   !SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, &descriptor)))
        error = GetLastError();
    if (error) {
        formatText(failure, sizeof failure, "Could not let the controllers control the service. Error code: %d\n",
                   static_cast<int>(error));
        return false;
    }
    for (Controller& controller : controllers) {
        char sid[200];
        sidName(controller.sid.get(), sid, sizeof sid);
        logMessage(L"service rights 0x%x for %S (%S)", static_cast<unsigned>(controllerRights), controller.name.c_str(),
                   sid);
    }
    return true;
}

void describeControllers(PSECURITY_DESCRIPTOR descriptor, char* text, size_t size) {
    text[0] = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) return;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SYSTEM may start and stop every service; it is no operator.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(allowed->Mask & (SERVICE_START | SERVICE_STOP)) ||
            (allowed->Mask & ownerRights) || IsWellKnownSid(&allowed->SidStart, WinLocalSystemSid))
            continue;
        char name[300];
        sidName(&allowed->SidStart, name, sizeof name);
        if (text[0]) appendText(text, size, ", ");
        appendText(text, size, name);
    }
}

void serviceControllers(SC_HANDLE service, char* text, size_t size) {
    text[0] = 0;
    std::vector<BYTE> descriptor;
    if (DWORD error = readServiceAccess(service, descriptor)) {
        logError(L"service access list not readable (%d)", static_cast<int>(error));
        return;
    }
    describeControllers(descriptor.data(), text, size);
}

bool readPrivileges(std::vector<wchar_t>& list, char (&failure)[failureLineSize]) {
    list.clear();
    char names[settingSize(ServicePrivileges)];
    readSetting<ServicePrivileges>(names);
    bool known = forEachItem(names, [&](char* item) {
        LUID luid;
        if (!LookupPrivilegeValueA(nullptr, item, &luid)) {
            formatText(failure, sizeof failure, "Unknown privilege '%s' (service.privileges). Error code: %d\n", item,
                       static_cast<int>(GetLastError()));
            return false;
        }
        for (const char* c = item; *c; ++c) list.push_back(static_cast<unsigned char>(*c));
        list.push_back(0);
        return true;
    });
    if (known && !list.empty()) list.push_back(0);
    return known;
}

bool setServiceToken(SC_HANDLE service, const std::vector<wchar_t>& privileges, char (&failure)[failureLineSize]) {
    if (!privileges.empty()) {
        SERVICE_REQUIRED_PRIVILEGES_INFOW required{const_cast<wchar_t*>(privileges.data())};
        if (ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required)) {
            for (const wchar_t* p = privileges.data(); *p; p += std::wcslen(p) + 1)
                logMessage(L"required privilege %s", p);
        } else {
            DWORD error = GetLastError();
            logError(L"required privileges refused (%d)", static_cast<int>(error));
            if (!unknownLevel(error, "Required privileges not set: the Service Control Manager does not know them "
                                     "(error 124). The service keeps every privilege of its account.\n")) {
                formatText(failure, sizeof failure, "Could not set the required privileges. Error code: %d\n",
                           static_cast<int>(error));
                return false;
            }
        }
    }
    int sidType = getConfigInt(ServiceSidType);
    if (sidType != SERVICE_SID_TYPE_UNRESTRICTED && sidType != SERVICE_SID_TYPE_RESTRICTED) return true;
    SERVICE_SID_INFO info{static_cast<DWORD>(sidType)};
    if (ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &info)) {
        logMessage(L"service SID type %d set", sidType);
        return true;
    }
    DWORD error = GetLastError();
    logError(L"service SID type %d refused (%d)", sidType, static_cast<int>(error));
    if (unknownLevel(error, "Service SID type not set: the Service Control Manager does not know it (error 124). "
                            "No service SID is added to the service's token.\n"))
        return true;
    formatText(failure, sizeof failure, "Could not set the service SID type. Error code: %d\n", static_cast<int>(error));
    return false;
}
