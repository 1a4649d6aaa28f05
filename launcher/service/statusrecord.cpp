/*
 * Keeps the service's status record in the registry and reads it back for /status. The service
 * process holds the record in memory behind a lock and rewrites the whole "Record" value when
 * writeStatus or noteServiceState is called. Its child adds its Java under a second value with
 * publishJavaInUse. readStatusRecord parses both values and adds that Java only when its process
 * id matches the record's current or last child. openStatusRecord must come first on the service
 * side: until it opens the key, setters change only memory and writes are skipped.
 */
#include "statusrecord.h"

#include <cstdlib>
#include <cstring>

#include "log.h"
#include "owners.h"
#include "privatefolder.h"
#include "textbuf.h"

// Indexed by StatusField's value, so the order here must stay the order of the enum.
const char* const statusFieldNames[statusFieldCount] = {
    "servicePid",   "serviceCreated",       "state",        "since",       "childPid",         "lastChildPid",
    "childStarted", "restarts",             "restartLimit", "restartWindowSeconds", "lastExitCode", "lastExitTime",
    "ready",        "isReady",              "healthCheck",  "healthPassing", "healthLastResult", "healthLastCheck",
    "healthFailuresInRow", "javaHome",      "javaVersion",  "consoleLog",  "stdoutFile",       "stderrFile", "diagnosticLog"};

namespace {

const char recordValue[] = "Record";
const char javaValue[] = "Java";
// Room for the service name plus the fixed path around it; when formatText reports that the name
// does not fit, statusKeyName returns false and every caller gives up.
constexpr size_t keyNameSize = textBufferSize + 64;

// The service side's state, reached only through written() under its lock, so setters on other
// threads do not interleave with a serialize.
struct Written {
    RegistryKey key;
    StatusRecord record;
    // Zero is none of the SERVICE_* states, so the first noteServiceState always writes.
    DWORD lastState = 0;
};

Guarded<Written>& written() {
    static Guarded<Written> w;
    return w;
}

bool statusKeyName(const char* service, char* name) {
    return formatText(name, keyNameSize, "SYSTEM\\CurrentControlSet\\Services\\%s\\Status", service);
}

unsigned long long fileTimeValue(const FILETIME& time) {
    // Joins the two 32-bit halves: high 1 and low 2 give 4294967298.
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The process's creation time: with its id it names one process, never a later one
// that got the same id.
unsigned long long creationTime(HANDLE process) {
    FILETIME creation, exit, kernel, user;
    return GetProcessTimes(process, &creation, &exit, &kernel, &user) ? fileTimeValue(creation) : 0;
}

// Empty fields are left out, and a line break in a value becomes a space, so "a\nb" is stored as
// "a b" and cannot start a line of its own.
std::string serialize(const StatusRecord& record) {
    std::string text;
    for (int i = 0; i < statusFieldCount; ++i) {
        if (record.values[i].empty()) continue;
        text += statusFieldNames[i];
        text += '=';
        for (char c : record.values[i]) text += c == '\n' || c == '\r' ? ' ' : c;
        text += '\n';
    }
    return text;
}

void parse(const std::string& text, StatusRecord& record) {
    // Each line runs to the next '\n' or the end; a line without '=' is skipped, as is a name that
    // matches no field.
    for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        // The first '=' splits name from value, so a value may itself hold '='.
        size_t equals = text.find('=', begin);
        if (equals >= end) continue;
        for (int i = 0; i < statusFieldCount; ++i)
            if (text.compare(begin, equals - begin, statusFieldNames[i]) == 0)
                record.values[i] = text.substr(equals + 1, end - equals - 1);
    }
}

void setValue(HKEY key, const char* name, const std::string& text) {
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
    if (status != ERROR_SUCCESS) logError(L"status record not written (%d)", static_cast<int>(status));
}

// The first query asks only for the size in bytes, terminator included; an empty or missing value
// counts as absent.
bool readValue(HKEY key, const char* name, std::string& text) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return false;
    text.assign(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    // Trims at the first NUL, dropping the stored terminator.
    text.resize(std::strlen(text.c_str()));
    return true;
}

// Whether the process `id` created at `created` still runs.
bool processLives(const char* id, const char* created) {
    // An id of 0 opens nothing, so an empty or unreadable id counts as ended.
    DWORD pid = static_cast<DWORD>(std::strtoul(id, nullptr, 10));
    UniqueHandle process(pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid) : nullptr);
    // A zero timeout returns WAIT_TIMEOUT only while the process has not exited; the creation time
    // then rules out a new process that reuses the id.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT &&
           creationTime(process.get()) == std::strtoull(created, nullptr, 10);
}

const char* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    default: return "other";
    }
}

// Creates or opens the key and gives it `security`'s access list: set again on a key
// that was there already, and where the creation's list was not applied, so that only
// the service and administrators may read what it records.
LONG openPrivateKey(const char* name, DWORD options, PrivateSecurity& security, RegistryKey& key) {
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, options, KEY_SET_VALUE | WRITE_DAC,
                                  &security.attributes, key.out(), nullptr);
    if (status == ERROR_SUCCESS)
        status = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   &security.descriptor);
    // Callers test the key itself, so a failed security step must leave it empty even though the
    // key was created.
    if (status != ERROR_SUCCESS) key.reset();
    return status;
}

std::string decimal(unsigned long long value) {
    // 24 chars hold the 20 digits of the largest 64-bit value and the terminator.
    char text[24];
    formatText(text, sizeof text, "%I64u", value);
    return text;
}

// "2026-12-13 09:20:11", local time.
void setTime(StatusRecord& record, StatusField field) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    formatText(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
    record.at(field) = text;
}

}  // namespace

void prepareStatusRecord(const char* service, PSID account) {
    char name[keyNameSize];
    PrivateSecurity security;
    RegistryKey key;
    // A name or security descriptor that cannot be built skips the key without a log line.
    if (!statusKeyName(service, name) || !buildPrivateSecurityFor(security, account)) return;
    if (LONG status = openPrivateKey(name, REG_OPTION_NON_VOLATILE, security, key))
        logError(L"status record key %S not created (%d): /status will show the service manager's part only", name,
                 static_cast<int>(status));
}

void openStatusRecord(const char* service) {
    char name[keyNameSize];
    PrivateSecurity security;
    // The lock is taken before the key is opened, so setters on other threads wait until the
    // record is cleared.
    Guarded<Written>::Access w = written().lock();
    if (!statusKeyName(service, name) || !buildPrivateSecurity(security)) return;
    // Volatile: gone with the next boot, like the process it describes (unless the
    // installation made it for an account that could not).
    if (LONG status = openPrivateKey(name, REG_OPTION_VOLATILE, security, w->key)) {
        logError(L"status record key %S not opened (%d): /status shows the service manager's part only", name,
                 static_cast<int>(status));
        return;
    }
    // An earlier child's Java is not this one's.
    setValue(w->key.get(), javaValue, "");
    // Only memory is reset here: the identity reaches the registry with the next writeStatus or
    // state change.
    w->record = {};
    w->record.at(StatusField::ServicePid) = decimal(GetCurrentProcessId());
    w->record.at(StatusField::ServiceCreated) = decimal(creationTime(GetCurrentProcess()));
}

// Changes memory only; nothing is stored until writeStatus.
void setStatus(StatusField field, const char* value) { written().lock()->record.at(field) = value; }

void setStatusNumber(StatusField field, unsigned long long value) {
    written().lock()->record.at(field) = decimal(value);
}

void setStatusTime(StatusField field) { setTime(written().lock()->record, field); }

void writeStatus() {
    Guarded<Written>::Access w = written().lock();
    if (w->key) setValue(w->key.get(), recordValue, serialize(w->record));
}

void noteServiceState(DWORD state) {
    Guarded<Written>::Access w = written().lock();
    // A repeated report of the same state returns here, so Since keeps the time the state began:
    // RUNNING reported twice moves it only once.
    if (!w->key || state == w->lastState) return;
    w->lastState = state;
    w->record.at(StatusField::State) = stateName(state);
    setTime(w->record, StatusField::Since);
    setValue(w->key.get(), recordValue, serialize(w->record));
}

void publishJavaInUse(const char* service, const char* home, const char* version) {
    char name[keyNameSize];
    RegistryKey key;
    // Opened apart from the service's key, with set-value access only, since this runs in the
    // child process.
    if (!statusKeyName(service, name) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) {
        logMessage(L"no status record to name the Java in use");
        return;
    }
    StatusRecord java;
    // The child's own id, which readStatusRecord matches against the service's ChildPid or
    // LastChildPid.
    java.at(StatusField::ChildPid) = decimal(GetCurrentProcessId());
    java.at(StatusField::JavaHome) = home;
    java.at(StatusField::JavaVersion) = version;
    setValue(key.get(), javaValue, serialize(java));
}

bool readStatusRecord(const char* service, StatusRecord& record, bool& live, bool& denied) {
    char name[keyNameSize];
    RegistryKey key;
    std::string text;
    LONG status = statusKeyName(service, name)
                      ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_QUERY_VALUE, key.out())
                      : ERROR_FILE_NOT_FOUND;
    // Set before any return, so the command can tell a refused read from a missing record.
    denied = status == ERROR_ACCESS_DENIED;
    if (status != ERROR_SUCCESS || !readValue(key.get(), recordValue, text)) return false;
    parse(text, record);
    // Only set once a record was read; the caller's value stays as it was otherwise.
    live = processLives(record[StatusField::ServicePid], record[StatusField::ServiceCreated]);
    StatusRecord java;
    if (readValue(key.get(), javaValue, text)) parse(text, java);
    const std::string& javaChild = java.at(StatusField::ChildPid);
    // LastChildPid also matches, so the Java of a child that has exited still shows: record
    // LastChildPid "4120" and Java child "4120" copy home and version.
    if (!javaChild.empty() && (javaChild == record.at(StatusField::ChildPid) || javaChild == record.at(StatusField::LastChildPid))) {
        record.at(StatusField::JavaHome) = java.at(StatusField::JavaHome);
        record.at(StatusField::JavaVersion) = java.at(StatusField::JavaVersion);
    }
    return true;
}
