/*
 * Prints the service's status for /status, either as text or as one JSON object. It returns 0 when
 * the service runs, 3 otherwise, and 1 when the manager, the service, its status or its
 * configuration cannot be read. printServiceStatus gathers the Service Control Manager's view
 * (state, configuration, delayed start, controllers) into a ManagerView and reads the service's
 * own status record. A record from a process that has ended is trimmed before either printer sees
 * it. printJson and printRecord then render the two together, and jsonString turns ANSI text into
 * escaped UTF-8 JSON strings.
 */
#include "statuscommand.h"

#include <cstdio>
#include <cstring>

#include "owners.h"
#include "process.h"
#include "servicesecurity.h"
#include "statusrecord.h"
#include "textbuf.h"

namespace {

void put(const char* text) { std::fputs(text, stdout); }

// A line of the report, left out when its first value is empty.
void line(const char* label, const char* a, const char* b = "", const char* c = "", const char* d = "",
          const char* e = "") {
    // Only the first value decides: line("Controllers: ", "") prints nothing at all, while an
    // empty later piece just adds nothing to the line.
    if (!a[0]) return;
    for (const char* piece : {label, a, b, c, d, e}) put(piece);
    put("\n");
}

bool delayedAutoStart(SC_HANDLE service) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    DWORD needed = 0;
    // A failed query counts as not delayed.
    return QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, reinterpret_cast<BYTE*>(&delayed),
                                sizeof delayed, &needed) &&
           delayed.fDelayedAutostart;
}

const char* stateWord(DWORD state) {
    const char* words[] = {"unknown", "stopped", "starting", "stopping", "running", "continuing", "pausing", "paused"};
    // The index follows the SERVICE_* state values, SERVICE_STOPPED (1) to SERVICE_PAUSED (7); 0
    // and anything above 7 read "unknown".
    return state < 8 ? words[state] : words[0];
}

const char* startTypeWord(DWORD startType, bool delayed) {
    switch (startType) {
    case SERVICE_AUTO_START: return delayed ? "delayed-auto" : "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    // Boot and system start types fall here.
    default: return "other";
    }
}

// What the Service Control Manager says, beside the record.
struct ManagerView {
    const char* service;
    const char* displayName;
    const char* state;
    bool running;
    const char* startType;
    const char* account;
    const char* controllers;
    const char* record;  // "live", "stale", "none" or "denied"
    DWORD processId;
};

void member(const char* name, const char* value, bool bare, bool& first) {
    // The first member opens the object and each later one is preceded by a comma; the caller
    // closes it with "}".
    put(first ? "{" : ",");
    first = false;
    put(jsonString(name).c_str());
    put(":");
    // Bare values are written as given, so callers pass only numbers or true and false as bare.
    put(bare ? value : jsonString(value).c_str());
}

// Numbers and truth values go unquoted; the service's creation time is only for the
// staleness test.
void printJson(const ManagerView& m, const StatusRecord& r) {
    bool first = true;
    char pid[16];
    // %lu matches DWORD, which is unsigned long on Windows.
    formatText(pid, sizeof pid, "%lu", m.processId);
    member("service", m.service, false, first);
    member("displayName", m.displayName, false, first);
    member("state", m.state, false, first);
    member("running", m.running ? "true" : "false", true, first);
    member("startType", m.startType, false, first);
    member("account", m.account, false, first);
    if (m.controllers[0]) member("controllers", m.controllers, false, first);
    member("record", m.record, false, first);
    if (m.processId) member("servicePid", pid, true, first);
    for (int i = 0; i < statusFieldCount; ++i) {
        auto field = static_cast<StatusField>(i);
        const std::string& value = r.at(field);
        // The record's State is skipped because the manager's state is already printed, and its
        // ServicePid is dropped when the manager gives one, so the key appears once.
        if (value.empty() || field == StatusField::ServiceCreated || field == StatusField::State ||
            (field == StatusField::ServicePid && m.processId))
            continue;
        // Empty values never get here, so npos means all digits. "12" goes bare, but a JavaVersion
        // of "17" stays quoted, and "true" is bare only for the two flag fields.
        bool number = value.find_first_not_of("0123456789") == std::string::npos;
        bool flag = value == "true" || value == "false";
        bool bare = (number && field != StatusField::JavaVersion) ||
                    (flag && (field == StatusField::IsReady || field == StatusField::HealthPassing));
        member(statusFieldNames[i], value.c_str(), bare, first);
    }
    put("}\n");
}

void printRecord(const StatusRecord& r, bool live) {
    using F = StatusField;
    const std::string& child = r.at(F::ChildPid);
    // An empty or "0" child pid counts as no child, and a stale record never shows one.
    bool childRuns = live && !child.empty() && child != "0";
    if (!live) {
        line("Last record: of service process ", r[F::ServicePid], ", which has ended");
        // Since was cleared by printServiceStatus unless the record says stopped and the service
        // is not running, so this line may print nothing.
        if (r.at(F::State) == "stopped") line("Stopped since: ", r[F::Since]);
    } else {
        line("Since: ", r[F::Since]);
        line("Service process: ", r[F::ServicePid]);
        line("JVM child: ", childRuns ? child.c_str() : "none running", childRuns ? ", started " : "",
             childRuns ? r[F::ChildStarted] : "");
    }
    // The temporary built from RestartLimit and ")" lives until the end of the full expression, so
    // its c_str() stays valid through the call.
    line("Restarts: ", r[F::Restarts], " within the last ", r[F::RestartWindowSeconds], " s (at most ",
         (r.at(F::RestartLimit) + ")").c_str());
    line("Last exit: code ", r[F::LastExitCode], " at ", r[F::LastExitTime]);
    if (live) line("Ready when: ", r[F::Ready], r.at(F::IsReady) == "true" ? ", ready" : ", not ready yet");
    if (live && !r.at(F::HealthCheck).empty()) {
        const std::string& passing = r.at(F::HealthPassing);
        put("Health check: ");
        put(r[F::HealthCheck]);
        // An empty HealthPassing means no check has run yet.
        if (passing.empty()) {
            put(": no check yet\n");
        } else {
            // For a failing check the result in parentheses comes before the shared last-check
            // line, which ends the output with its newline.
            put(passing == "true" ? ": passing" : ": failing (");
            if (passing != "true") {
                put(r[F::HealthLastResult]);
                put(")");
            }
            line(", last check ", r[F::HealthLastCheck], ", ", r[F::HealthFailuresInRow], " failed in a row");
        }
    }
    // With no child running, the Java shown is the one an earlier child used, hence "last used".
    line(childRuns ? "Java: " : "Java last used: ", r[F::JavaHome], " (", r[F::JavaVersion], ")");
    line("Console log: ", r[F::ConsoleLog]);
    line("Standard output: ", r[F::StdoutFile]);
    line("Standard error: ", r[F::StderrFile]);
    line("Diagnostic log (of the service process): ", r[F::DiagnosticLog]);
}

void fail(bool json, const char* text) {
    if (json) {
        put("{\"error\":");
        put(jsonString(text).c_str());
        put("}\n");
    } else {
        put(text);
    }
}

}  // namespace

std::string jsonString(const std::string& text) {
    // One wide character per input byte plus the NUL is enough, as an ANSI byte never yields more
    // than one UTF-16 unit.
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    // n counts the NUL because -1 was passed; three UTF-8 bytes per UTF-16 unit always suffice,
    // since a surrogate pair is two units giving four bytes.
    std::string utf8(n > 0 ? static_cast<size_t>(n) * 3 + 1 : 1, '\0');
    int m = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, nullptr)
                  : 0;
    // m also counts the NUL, so m - 1 bytes are kept; a failed conversion gives an empty string.
    utf8.resize(m > 0 ? static_cast<size_t>(m - 1) : 0);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        char escaped[8] = {static_cast<char>(c), 0};
        if (c == '"' || c == '\\')
            formatText(escaped, sizeof escaped, "\\%c", c);
        else if (c < 0x20)
            formatText(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
    }
    return out + "\"";
}

int printServiceStatus(bool json) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        fail(json, "Could not open SCManager.\n");
        return 1;
    }
    // READ_CONTROL lets serviceControllers read the access list; the other rights cover the status
    // and configuration queries.
    ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | READ_CONTROL));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                          sizeof status, &needed)) {
        fail(json, "Could not get status.\n");
        return 1;
    }
    // Any state other than running gives 3, including starting and stopping.
    int result = status.dwCurrentState == SERVICE_RUNNING ? 0 : 3;
    if (!json) put(result == 0 ? "Running.\n" : "Not running.\n");
    // QUERY_SERVICE_CONFIGA is followed by its strings; DWORD storage keeps it aligned.
    DWORD storage[textBufferSize / sizeof(DWORD)];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage);
    if (!QueryServiceConfigA(service.get(), config, sizeof storage, &needed)) {
        char text[100];
        formatText(text, sizeof text, "Could not get config (%d, %d).\n", static_cast<int>(GetLastError()),
                   static_cast<int>(needed));
        fail(json, text);
        return 1;
    }
    bool delayed = config->dwStartType == SERVICE_AUTO_START && delayedAutoStart(service.get());
    // A null or empty account name is shown as LocalSystem.
    const char* account = config->lpServiceStartName && config->lpServiceStartName[0] ? config->lpServiceStartName
                                                                                       : "LocalSystem";
    char controllers[textBufferSize];
    serviceControllers(service.get(), controllers, sizeof controllers);
    StatusRecord record;
    bool live = false, denied = false;
    // hasRecord, live and denied together pick the record word below: "denied" first, then "none",
    // then "live" or "stale".
    bool hasRecord = readStatusRecord(serviceName, record, live, denied);
    if (!live) {
        // The record of a process that has ended no longer says what runs now; its time
        // is only worth showing as the time its service stopped.
        record.at(StatusField::ChildPid).clear();
        // Example: a record saying stopped, with the manager reporting not running, keeps Since; a
        // record saying stopped while the service runs again loses it.
        if (!(record.at(StatusField::State) == "stopped" && result == 3)) record.at(StatusField::Since).clear();
    }
    ManagerView view{serviceName,
                     config->lpDisplayName ? config->lpDisplayName : "",
                     stateWord(status.dwCurrentState),
                     result == 0,
                     startTypeWord(config->dwStartType, delayed),
                     account,
                     controllers,
                     denied ? "denied" : !hasRecord ? "none" : live ? "live" : "stale",
                     status.dwProcessId};
    if (json) {
        printJson(view, record);
    } else {
        // Only auto-start gets this extra line; the start type line below still prints the word
        // for every type.
        if (config->dwStartType == SERVICE_AUTO_START) put(delayed ? "Delayed auto-start.\n" : "Auto-start.\n");
        line("Account: ", account);
        line("Controllers: ", controllers);
        line("Display name: ", view.displayName);
        line("Start type: ", view.startType);
        if (hasRecord) printRecord(record, live);
        if (denied) put("The service's own record is for administrators: run /status from an elevated console.\n");
    }
    std::fflush(stdout);
    return result;
}
