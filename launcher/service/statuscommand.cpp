#include "statuscommand.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "owners.h"
#include "process.h"
#include "statusrecord.h"
#include "textbuf.h"

namespace {

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

bool delayedAutoStart(SC_HANDLE service) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    DWORD needed = 0;
    return QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, reinterpret_cast<BYTE*>(&delayed),
                                sizeof delayed, &needed) &&
           delayed.fDelayedAutostart;
}

const char* stateWord(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
    }
}

const char* startTypeWord(DWORD startType, bool delayed) {
    switch (startType) {
    case SERVICE_AUTO_START: return delayed ? "delayed-auto" : "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "other";
    }
}

// Fields whose JSON value is a number or a truth value rather than text.
bool isNumberField(const std::string& name) {
    for (const char* n : {"servicePid", "childPid", "restarts", "restartLimit", "restartWindowSeconds", "lastExitCode",
                          "healthFailuresInRow"})
        if (name == n) return true;
    return false;
}
bool isFlagField(const std::string& name) { return name == "isReady" || name == "healthPassing" || name == "running"; }

void printJson(const StatusFields& fields) {
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        if (name == "serviceCreated") continue;
        if (out.size() > 1) out += ',';
        out += jsonString(name) + ':';
        bool number = isNumberField(name) && !value.empty() && value.find_first_not_of("0123456789-") == std::string::npos;
        if (number || (isFlagField(name) && (value == "true" || value == "false")))
            out += value;
        else
            out += jsonString(value);
    }
    say(out + "}\n");
}

std::string field(const StatusFields& fields, const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

void line(const char* label, const std::string& value) {
    if (!value.empty()) say(std::string(label) + value + "\n");
}

void printRecord(const StatusFields& f, bool live) {
    std::string child = field(f, "childPid");
    if (!live) {
        line("Last record: ", "of service process " + field(f, "servicePid") + ", which has ended");
        if (field(f, "state") == "stopped") line("Stopped since: ", field(f, "since"));
    } else {
        line("Since: ", field(f, "since"));
        line("Service process: ", field(f, "servicePid"));
        if (!child.empty() && child != "0")
            line("JVM child: ", child + ", started " + field(f, "childStarted"));
        else
            line("JVM child: ", "none running");
    }
    line("Restarts: ", field(f, "restarts").empty() ? "" : field(f, "restarts") + " within the last " +
                                                              field(f, "restartWindowSeconds") + " s (at most " +
                                                              field(f, "restartLimit") + ")");
    if (!field(f, "lastExitCode").empty())
        line("Last exit: ", "code " + field(f, "lastExitCode") + " at " + field(f, "lastExitTime"));
    if (live) line("Ready when: ", field(f, "ready") + (field(f, "isReady") == "true" ? ", ready" : ", not ready yet"));
    std::string check = field(f, "healthCheck");
    if (live && !check.empty()) {
        std::string result = field(f, "healthPassing").empty() ? "no check yet"
                             : field(f, "healthPassing") == "true"
                                 ? "passing"
                                 : "failing (" + field(f, "healthLastResult") + ")";
        if (!field(f, "healthLastCheck").empty())
            result += ", last check " + field(f, "healthLastCheck") + ", " + field(f, "healthFailuresInRow") +
                      " failed in a row";
        line("Health check: ", check + ": " + result);
    }
    bool childRuns = live && !child.empty() && child != "0";
    if (!field(f, "javaHome").empty())
        line(childRuns ? "Java: " : "Java last used: ", field(f, "javaHome") + " (" + field(f, "javaVersion") + ")");
    line("Console log: ", field(f, "consoleLog"));
    line("Standard output: ", field(f, "stdoutFile"));
    line("Standard error: ", field(f, "stderrFile"));
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    std::string utf8(n > 0 ? static_cast<size_t>(n) * 3 + 1 : 1, '\0');
    int m = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, nullptr)
                  : 0;
    utf8.resize(m > 0 ? static_cast<size_t>(m - 1) : 0);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            formatText(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int printServiceStatus(bool json) {
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        say(json ? "{\"error\":\"Could not open SCManager.\"}\n" : "Could not open SCManager.\n");
        return 1;
    }
    ServiceHandle service(OpenServiceA(manager.get(), serviceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                          sizeof status, &needed)) {
        say(json ? "{\"error\":\"Could not get status.\"}\n" : "Could not get status.\n");
        return 1;
    }
    int result = status.dwCurrentState == SERVICE_RUNNING ? 0 : 3;
    if (!json) say(result == 0 ? "Running.\n" : "Not running.\n");
    // QUERY_SERVICE_CONFIGA is followed by its strings; DWORD storage keeps it aligned.
    DWORD storage[textBufferSize / sizeof(DWORD)];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage);
    if (!QueryServiceConfigA(service.get(), config, sizeof storage, &needed)) {
        char text[100];
        formatText(text, sizeof text, "Could not get config (%d, %d).\n", static_cast<int>(GetLastError()),
                   static_cast<int>(needed));
        say(json ? "{\"error\":" + jsonString(text) + "}\n" : std::string(text));
        return 1;
    }
    bool delayed = config->dwStartType == SERVICE_AUTO_START && delayedAutoStart(service.get());
    const char* account = config->lpServiceStartName && config->lpServiceStartName[0] ? config->lpServiceStartName
                                                                                       : "LocalSystem";
    StatusFields record;
    bool live = false;
    bool hasRecord = readStatusRecord(serviceName, record, live);
    // The record of a process that has ended no longer says what runs now.
    if (hasRecord && !live) record.erase("childPid");
    StatusFields fields = record;
    fields["service"] = serviceName;
    fields["displayName"] = config->lpDisplayName ? config->lpDisplayName : "";
    fields["state"] = stateWord(status.dwCurrentState);
    fields["running"] = result == 0 ? "true" : "false";
    fields["startType"] = startTypeWord(config->dwStartType, delayed);
    fields["account"] = account;
    fields["record"] = !hasRecord ? "none" : live ? "live" : "stale";
    if (status.dwProcessId) fields["servicePid"] = std::to_string(status.dwProcessId);
    // A stale record's time is only worth showing as the time its service stopped.
    if (!live && !(field(record, "state") == "stopped" && result == 3)) fields.erase("since");
    if (json) {
        printJson(fields);
        return result;
    }
    if (config->dwStartType == SERVICE_AUTO_START) say(delayed ? "Delayed auto-start.\n" : "Auto-start.\n");
    line("Account: ", account);
    line("Display name: ", fields["displayName"]);
    line("Start type: ", fields["startType"]);
    if (hasRecord) printRecord(live ? fields : record, live);
    return result;
}
