// Commands for the service units that Wine cannot show through its SCM: its
// CreateServiceA keeps only the first name of a dependency list, and its
// ChangeServiceConfig2W stores no failure actions, so what the launcher hands them is
// read here directly; Wine keeps no access entry of another account on a folder, so
// the access list /install would apply is shown before that. Wine's service access
// list is always empty and keeps nothing, and it knows neither required privileges nor
// SID types: the list and the privileges the launcher builds are shown here too.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "driver.h"
#include "recovery.h"
#include "serviceaccess.h"
#include "servicecontrol.h"
#include "servicesecurity.h"

namespace {

// Each item in brackets, or "none" when the launcher passes no list at all.
int dependencies(const DriverArgs&) {
    std::unique_ptr<char[]> list = buildDependencyList();
    std::string text;
    if (!list) {
        text = "none";
    } else {
        for (const char* p = list.get(); *p; p += std::strlen(p) + 1) text += "[" + std::string(p) + "]";
    }
    printResult("list", text);
    return 0;
}

// Each entry as "allow|deny|other FLAGS MASK SID", FLAGS and MASK in hexadecimal, in
// the list's order, separated by " / ".
std::string describeAccessList(PACL list) {
    if (!list) return "none";
    std::string text;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(list, i, &entry)) return "unreadable";
        auto* header = static_cast<ACE_HEADER*>(entry);
        const char* type = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                           : header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                                        : "other";
        // Allowed and denied entries share one layout: the mask, then the SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(&allowed->SidStart, &sid);
        char line[64];
        std::snprintf(line, sizeof line, "%s %x %lx ", type, header->AceFlags, allowed->Mask);
        text += (text.empty() ? "" : " / ") + std::string(line) + (sid ? toAnsi(sid) : "?");
        LocalFree(sid);
    }
    return text;
}

// folderaccess FOLDER SID: the folder's access list and the one that grants SID modify rights.
int folderAccess(const DriverArgs& args) {
    PSID sid = nullptr;
    if (args.size() != 2 || !ConvertStringSidToSidW(args[1].c_str(), &sid)) return 2;
    FolderAccess access;
    printResult("result", static_cast<long long>(buildFolderAccess(args[0].c_str(), sid, access)));
    printResult("before", describeAccessList(access.previous));
    printResult("after", describeAccessList(static_cast<PACL>(access.granted.get())));
    LocalFree(sid);
    return 0;
}

// The SERVICE_FAILURE_ACTIONSW record: "none" when the launcher sets none, else the
// reset period and each action as type/delay in milliseconds.
int failureActions(const DriverArgs&) {
    FailureActions failure;
    if (!buildFailureActions(failure)) {
        printResult("actions", "none");
        return 0;
    }
    const SERVICE_FAILURE_ACTIONSW& record = failure.record;
    std::string actions;
    for (DWORD i = 0; i < record.cActions; ++i)
        actions += "[" + std::to_string(record.lpsaActions[i].Type) + "/" + std::to_string(record.lpsaActions[i].Delay) + "]";
    printResult("actions", actions);
    printResult("reset", static_cast<long long>(record.dwResetPeriod));
    printResult("reboot-message", record.lpRebootMsg ? "set" : "null");
    printResult("command", record.lpCommand ? "set" : "null");
    return 0;
}

// serviceaccess SDDL: the service access list /install builds from the one Windows gave
// the service (SDDL) and the controllers of the block, and /status's controllers of it.
int serviceAccess(const DriverArgs& args) {
    PSECURITY_DESCRIPTOR current = nullptr;
    if (args.size() != 1 ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(args[0].c_str(), SDDL_REVISION_1, &current, nullptr))
        return 2;
    std::vector<Controller> controllers;
    char failure[failureLineSize] = "";
    if (!readControllers(controllers, failure)) {
        printResult("failure", std::string(failure, std::strcspn(failure, "\n")));
        LocalFree(current);
        return 0;
    }
    char shown[textBufferSize];
    describeControllers(current, shown, sizeof shown);
    printResult("controllers-before", shown);
    LocalMemory acl;
    printResult("result", static_cast<long long>(buildServiceAccess(current, controllers, acl)));
    printResult("after", describeAccessList(static_cast<PACL>(acl.get())));
    SECURITY_DESCRIPTOR built;
    InitializeSecurityDescriptor(&built, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&built, TRUE, static_cast<PACL>(acl.get()), FALSE);
    describeControllers(&built, shown, sizeof shown);
    printResult("controllers", shown);
    LocalFree(current);
    return 0;
}

// The required privileges as handed to Windows: each name in brackets, or the failure.
int privileges(const DriverArgs&) {
    std::vector<wchar_t> list;
    char failure[failureLineSize] = "";
    if (!readPrivileges(list, failure)) {
        printResult("failure", std::string(failure, std::strcspn(failure, "\n")));
        return 0;
    }
    std::string text;
    for (const wchar_t* p = list.data(); !list.empty() && *p; p += std::wcslen(p) + 1) text += "[" + toAnsi(p) + "]";
    // The list ends in two NULs: the last name's and the list's own.
    printResult("list", list.empty() ? "none" : text);
    printResult("double-nul", list.size() >= 2 && list[list.size() - 1] == 0 && list[list.size() - 2] == 0 ? "yes" : "no");
    return 0;
}

}  // namespace

const std::map<std::wstring, DriverCommand> driverCommands = {{L"dependencies", dependencies},
                                                              {L"failure-actions", failureActions},
                                                              {L"folderaccess", folderAccess},
                                                              {L"privileges", privileges},
                                                              {L"serviceaccess", serviceAccess}};
