// What the running service tells /status beyond the Service Control Manager's state:
// its child, restarts, last exit, readiness, health and the Java in use. The service
// keeps it as one text value, "name=value" lines, in a key of its own under its service
// key ("Status", volatile, readable and writable by SYSTEM, Administrators and the
// service's account only). A registry write never waits for a reader, and each write
// replaces the whole value, so a reader sees one record or the next, never a mix. The
// child adds the Java it runs in a second value. A record whose service process has
// ended (its id and creation time no longer match a live process) is stale.
#pragma once
#include <windows.h>

#include <string>

// The fields of the record, named in it (and in /status json) as statusFieldNames says.
enum class StatusField {
    ServicePid, ServiceCreated, State, Since, ChildPid, LastChildPid, ChildStarted, Restarts, RestartLimit,
    RestartWindowSeconds, LastExitCode, LastExitTime, Ready, IsReady, HealthCheck, HealthPassing, HealthLastResult,
    HealthLastCheck, HealthFailuresInRow, JavaHome, JavaVersion, ConsoleLog, StdoutFile, StderrFile, DiagnosticLog,
};
constexpr int statusFieldCount = static_cast<int>(StatusField::DiagnosticLog) + 1;
extern const char* const statusFieldNames[statusFieldCount];

struct StatusRecord {
    std::string values[statusFieldCount];
    std::string& at(StatusField field) { return values[static_cast<int>(field)]; }
    const std::string& at(StatusField field) const { return values[static_cast<int>(field)]; }
    const char* operator[](StatusField field) const { return at(field).c_str(); }
};

// At installation, for a service that will run under `account` (not LocalSystem, which
// creates the key itself): the key, kept across restarts of Windows, with the same
// access list, since no other account may create keys under the service's key.
void prepareStatusRecord(const char* service, PSID account);

// Service side. Opens (creates) the key, clears the record and writes the service
// process's identity. The fields set later are written with writeStatus; nothing is
// written when the key cannot be opened (logged).
void openStatusRecord(const char* service);
void setStatus(StatusField field, const char* value);
void setStatusNumber(StatusField field, unsigned long long value);
// Sets the field to the local time now.
void setStatusTime(StatusField field);
void writeStatus();
// The service's state changed (from its status reports): the state and since when.
void noteServiceState(DWORD state);

// Child side: the Java this child runs, for the service that started it.
void publishJavaInUse(const char* service, const char* home, const char* version);

// Command side: the record of `service`, with its child's Java when that is the record's
// child; false when there is none, or when this process may not read it (`denied`).
// `live` is false when the process that wrote it has ended.
bool readStatusRecord(const char* service, StatusRecord& record, bool& live, bool& denied);
