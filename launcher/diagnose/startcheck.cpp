#include "startcheck.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ansipath.h"
#include "classpath.h"
#include "config.h"
#include "consolelog.h"
#include "crashfiles.h"
#include "environment.h"
#include "expand.h"
#include "healthmonitor.h"
#include "javavmlauncher.h"
#include "jvmloader.h"
#include "jvmoptions.h"
#include "paths.h"
#include "process.h"
#include "runinprocess.h"
#include "searchjvm.h"
#include "searchreport.h"
#include "serviceaccess.h"
#include "startready.h"
#include "unsafefolders.h"

namespace {

void say(const char* text) { std::fputs(text, stdout); }

void sayLine(const char* first, const char* second = "", const char* third = "", bool end = true) {
    say(first);
    say(second);
    say(third);
    if (end) say("\n");
}

// A wide path as the console shows it: in the file APIs' code page.
struct Narrow {
    explicit Narrow(const wchar_t* text) {
        bool lossy = false;
        toAnsiPath(text, shown, sizeof shown, &lossy);
    }
    const char* c_str() const { return shown; }
    char shown[textBufferSize];
};

int missingEntries = 0;

void printSearchStep(const SearchStep& step) {
    switch (step.event) {
    case SearchEvent::Source: sayLine("  ", step.text); break;
    case SearchEvent::Candidate:
        say("    ");
        say(step.text);
        if (step.version[0]) sayLine(" ", step.version, "", false);
        if (step.refusal)
            sayLine(": refused, ", step.refusal);
        else
            say(": fits\n");
        break;
    case SearchEvent::Loaded: sayLine("    JVM library loaded: this Java is used"); break;
    case SearchEvent::NotLoaded:
        sayLine("    refused: no JVM library loads from its bin folder (jvm.dll of a 64-bit Java in hotspot, client, "
                "server, classic or jrockit, or the java.vm-type folder)");
        break;
    }
}

void printClassPathEntry(const char* text, bool required, bool found) {
    say("  ");
    say(text);
    if (!found) {
        say(required ? "   MISSING (required: the start ends here)" : "   missing (optional)");
        if (required) ++missingEntries;
    }
    say("\n");
}

// The search with every step printed; true when a JVM library loaded and can create a JVM.
bool checkJava() {
    char minimum[settingSize(MinVersion)], maximum[settingSize(MaxVersion)];
    readSetting<MinVersion>(minimum);
    readSetting<MaxVersion>(maximum);
    sayLine("Java search (java.min-version ", minimum[0] ? minimum : "none", ", ", false);
    sayLine("java.max-version ", maximum[0] ? maximum : "none", "):");
    char javaExecutable[textBufferSize] = "", version[jvmVersionSize] = "", label[textBufferSize] = "";
    JvmSourceKind kind = JvmSourceKind::None;
    setSearchListener(printSearchStep);
    HMODULE library = searchJvm(javaExecutable, version, kind, label);
    setSearchListener(nullptr);
    if (kind == JvmSourceKind::None) {
        sayLine("Java: none found that fits");
        return false;
    }
    recordSelectedJvm(javaExecutable, version);
    char home[textBufferSize];
    if (!GetFullPathNameA(selectedJvm.home, sizeof home, home, nullptr)) copyText(home, sizeof home, selectedJvm.home);
    if (!library || !resolveCreateJavaVM(library)) {
        sayLine("Java: none usable (the last that fit: ", home, ")");
        return false;
    }
    sayLine("Java home: ", home);
    sayLine("Java version: ", version);
    return true;
}

void printOptions() {
    std::vector<std::string> properties = buildLauncherProperties();
    std::vector<const char*> list;
    for (const std::string& property : properties) list.push_back(property.c_str());
    list.push_back(nullptr);
    say("Class path:\n");
    setClassPathListener(printClassPathEntry);
    ArgumentVector none;
    buildJvmInitArgs(list.data(), none);
    setClassPathListener(nullptr);
    say("JVM options (after expansion):\n");
    for (const std::string& option : jvmOptions()) sayLine("  ", option.c_str());
    // Many servers refuse a first argument they do not know: say what main sees first.
    say(mainSeesServiceName()
            ? "main's arguments: the service name first (/run: the first word given), then the configured ones "
              "(service.name-argument = true)\n"
            : "main's arguments: the configured ones, then the words given; the service name only as the system "
              "property tarvo.serviceName (service.name-argument = false)\n");
}

void printAccount() {
    char failure[failureLineSize];
    RegisteredAccount account;
    std::vector<std::wstring> writable;
    if (!readServiceAccount(serviceName, account, failure) || !readWritableFolders(writable, failure)) {
        say("Account: ");
        say(failure);
        return;
    }
    sayLine("Account: ", account.name[0] ? account.name : "LocalSystem");
    say("Writable folders:");
    if (writable.empty()) say(" none");
    say("\n");
    for (const std::wstring& folder : writable) sayLine("  ", Narrow(folder.c_str()).c_str());
    std::vector<UnsafePlace> unsafe = findUnsafePlaces(account, writable);
    if (unsafe.empty()) {
        say("Folder rights: only administrators may change what the service runs\n");
        return;
    }
    say("Folder rights: /install would refuse (or install with /allow-unsafe-folders):\n");
    for (const UnsafePlace& place : unsafe) {
        Narrow path(place.path.c_str()), who(place.who.c_str());
        sayLine("  ", path.c_str(), ":");
        if (place.link) {
            sayLine("    a link: the service would write where it points");
            sayLine("    fix: rmdir \"", path.c_str(), "\" (removes the link alone), then /install creates the folder");
            continue;
        }
        sayLine("    ", who.c_str(), place.how[0] ? " " : "", false);
        sayLine(place.how, place.how[0] ? " it" : "");
        if (place.how[0] == 'o') {
            sayLine("    fix: takeown /a /f \"", path.c_str(), "\"");
            continue;
        }
        // A SID without a name is given to icacls with its star.
        bool sid = std::strncmp(who.c_str(), "S-1-", 4) == 0;
        bool folder = GetFileAttributesW(place.path.c_str()) & FILE_ATTRIBUTE_DIRECTORY;
        sayLine("    fix: icacls \"", path.c_str(), "\" /inheritance:d /grant:r ", false);
        sayLine(sid ? "*" : "\"", who.c_str(), sid ? "" : "\"", false);
        sayLine(folder ? ":(OI)(CI)RX" : ":RX");
    }
}

void printHealthAndLogs() {
    HealthSettings health;
    readHealthSettings(health);
    bool hasHealth = health.hasCheck;
    char target[textBufferSize] = "none";
    if (hasHealth) describeHealthTarget(health.target, target, sizeof target);
    sayLine("Health check: ", target);
    StartWait wait = readStartWait(hasHealth);
    const char* ready[] = {"started (as soon as the child runs)", "health (the first passing check)",
                           "signal (TarvoService.ready())"};
    sayLine("Ready when: ", ready[static_cast<int>(wait.when)]);
    say("Logs:\n");
    wchar_t path[textBufferSize];
    sayLine("  console log (the JVM's own output): ", consoleLogPath(path) ? Narrow(path).c_str() : "none, discarded");
    sayLine("  standard output: ", redirectFilePath(true, path) ? Narrow(path).c_str() : "not redirected");
    sayLine("  standard error: ", redirectFilePath(false, path) ? Narrow(path).c_str() : "not redirected");
    std::string toolOptions;
    readEnvironmentVariable("JAVA_TOOL_OPTIONS", toolOptions);
    CrashFilePlaces crash = crashFilePlaces(jvmOptions(), toolOptions);
    sayLine("  JVM crash file: ", crash.errorFile.c_str());
    sayLine("  heap dumps on OutOfMemoryError: ", crash.heapDumps.c_str());
    say("  diagnostic log: only with TARVO_LOG=yes in the service's environment, as zdr_nlog_<n>.log in its\n"
        "    temporary folder (%SystemRoot%\\Temp for LocalSystem)\n");
    say("  Event Log: Application, source ");
    sayLine(serviceName);
}

}  // namespace

int checkStart() {
    sayLine("What a start of service '", serviceName, "' would do:");
    sayLine("Launcher: ", getExePath());
    // The run's own steps that decide nothing but what later steps see.
    setConfiguredEnvironment();
    setNativeLibraryPath();
    bool javaFound = checkJava();
    printOptions();
    wchar_t directory[textBufferSize];
    if (configuredWorkingDirectory(directory)) {
        sayLine("Working directory: ", Narrow(directory).c_str());
    } else {
        GetSystemDirectoryW(directory, textBufferSize);
        sayLine("Working directory: not set; the service runs in ", Narrow(directory).c_str(),
                ", /run in the folder it is started from");
    }
    printAccount();
    printHealthAndLogs();
    bool reachesMain = javaFound && missingEntries == 0;
    if (reachesMain) {
        say("Verdict: a start would reach main.\n");
    } else {
        say("Verdict: a start would fail: ");
        if (!javaFound) say(missingEntries ? "no Java fits (see the search above); " : "no Java fits (see the search above)");
        if (missingEntries) say("a required class path entry is missing");
        say(".\n");
    }
    std::fflush(stdout);
    return reachesMain ? 0 : 1;
}
