#include "statusrecord.h"

#include <cstdlib>
#include <cstring>

#include "log.h"
#include "owners.h"
#include "privatefolder.h"
#include "textbuf.h"

namespace {

const char servicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
const char recordValue[] = "Record";
const char javaValue[] = "Java";

struct Record {
    RegistryKey key;
    StatusFields fields;
    DWORD lastState = 0;
};

Guarded<Record>& record() {
    static Guarded<Record> r;
    return r;
}

bool statusKeyName(const char* service, char* name, size_t size) {
    return formatText(name, size, "%s%s\\Status", servicesKey, service);
}

std::string unsigned64(unsigned long long value) {
    char text[24];
    formatText(text, sizeof text, "%I64u", value);
    return text;
}

unsigned long long fileTimeValue(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The process's creation time: with its id it names one process, never a later one
// that got the same id.
bool creationTime(HANDLE process, unsigned long long& created) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return false;
    created = fileTimeValue(creation);
    return true;
}

std::string serialize(const StatusFields& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        text += name;
        text += '=';
        for (char c : value) text += c == '\n' || c == '\r' ? ' ' : c;
        text += '\n';
    }
    return text;
}

void parse(const std::string& text, StatusFields& fields) {
    for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        size_t equals = text.find('=', begin);
        if (equals < end) fields[text.substr(begin, equals - begin)] = text.substr(equals + 1, end - equals - 1);
    }
}

void write(Record& r) {
    if (!r.key) return;
    std::string text = serialize(r.fields);
    LONG status = RegSetValueExA(r.key.get(), recordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
    if (status != ERROR_SUCCESS) logError(L"status record not written (%d)", static_cast<int>(status));
}

bool readValue(HKEY key, const char* name, std::string& text) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return false;
    text.assign(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    text.resize(std::strlen(text.c_str()));
    return true;
}

// Whether the process `id` created at `created` still runs.
bool processLives(const std::string& id, const std::string& created) {
    DWORD pid = static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10));
    if (!pid) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    unsigned long long actual = 0;
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && creationTime(process.get(), actual) &&
           unsigned64(actual) == created;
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

}  // namespace

std::string localTimeText(const FILETIME& time) {
    FILETIME local;
    SYSTEMTIME t;
    if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &t)) return "";
    char text[32];
    formatText(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
    return text;
}

std::string nowText() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return localTimeText(now);
}

namespace {

// Creates or opens the key and gives it `security`'s access list: set again on a key
// that was there already, and where the creation's list was not applied, so that only
// the service and administrators may read what it records.
LONG openPrivateKey(const char* name, DWORD options, PrivateSecurity& security, RegistryKey& key) {
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, options, KEY_SET_VALUE | WRITE_DAC,
                                  &security.attributes, key.out(), nullptr);
    if (status == ERROR_SUCCESS)
        status = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   &security.descriptor);
    if (status != ERROR_SUCCESS) key.reset();
    return status;
}

}  // namespace

void prepareStatusRecord(const char* service, PSID account) {
    char name[textBufferSize + 64];
    PrivateSecurity security;
    RegistryKey key;
    if (!statusKeyName(service, name, sizeof name) || !buildPrivateSecurityFor(security, account)) return;
    if (LONG status = openPrivateKey(name, REG_OPTION_NON_VOLATILE, security, key))
        logError(L"status record key %S not created (%d): /status will show the service manager's part only", name,
                 static_cast<int>(status));
}

void openStatusRecord(const char* service, const StatusFields& fields) {
    char name[textBufferSize + 64];
    PrivateSecurity security;
    Guarded<Record>::Access r = record().lock();
    if (!statusKeyName(service, name, sizeof name) || !buildPrivateSecurity(security)) return;
    // Volatile: gone with the next boot, like the process it describes (unless the
    // installation made it for an account that could not).
    if (LONG status = openPrivateKey(name, REG_OPTION_VOLATILE, security, r->key)) {
        logError(L"status record key %S not opened (%d): /status shows the service manager's part only", name,
                 static_cast<int>(status));
        return;
    }
    // An earlier child's Java is not this one's.
    RegSetValueExA(r->key.get(), javaValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    unsigned long long created = 0;
    creationTime(GetCurrentProcess(), created);
    r->fields = fields;
    r->fields["servicePid"] = unsigned64(GetCurrentProcessId());
    r->fields["serviceCreated"] = unsigned64(created);
    write(*r);
}

void updateStatusRecord(const StatusFields& fields) {
    Guarded<Record>::Access r = record().lock();
    for (const auto& [name, value] : fields) r->fields[name] = value;
    write(*r);
}

void noteServiceState(DWORD state) {
    Guarded<Record>::Access r = record().lock();
    if (!r->key || state == r->lastState) return;
    r->lastState = state;
    r->fields["state"] = stateName(state);
    r->fields["since"] = nowText();
    write(*r);
}

void publishJavaInUse(const char* service, const char* home, const char* version) {
    char name[textBufferSize + 64];
    RegistryKey key;
    if (!statusKeyName(service, name, sizeof name) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) {
        logMessage(L"no status record to name the Java in use");
        return;
    }
    StatusFields fields{{"childPid", unsigned64(GetCurrentProcessId())}, {"javaHome", home}, {"javaVersion", version}};
    std::string text = serialize(fields);
    RegSetValueExA(key.get(), javaValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

bool readStatusRecord(const char* service, StatusFields& fields, bool& live) {
    char name[textBufferSize + 64];
    RegistryKey key;
    std::string text;
    if (!statusKeyName(service, name, sizeof name) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS ||
        !readValue(key.get(), recordValue, text))
        return false;
    parse(text, fields);
    live = processLives(fields["servicePid"], fields["serviceCreated"]);
    StatusFields java;
    if (readValue(key.get(), javaValue, text)) parse(text, java);
    const std::string& javaChild = java["childPid"];
    if (!javaChild.empty() && (javaChild == fields["childPid"] || javaChild == fields["lastChildPid"])) {
        fields["javaHome"] = java["javaHome"];
        fields["javaVersion"] = java["javaVersion"];
    }
    return true;
}
