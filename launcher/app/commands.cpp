#include "commands.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "config.h"
#include "servicecontrol.h"
#include "startcheck.h"
#include "statuscommand.h"
#include "useraccount.h"
#include "textbuf.h"

namespace {

DWORD installStartType() {
    return getConfigInt(LauncherType) == 4 ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
}

int install(const CommandWords& w) { return installService(installStartType(), w.interactive, w.allowUnsafeFolders); }
int installAuto(const CommandWords& w) { return installService(SERVICE_AUTO_START, w.interactive, w.allowUnsafeFolders); }
int installDemand(const CommandWords& w) {
    return installService(SERVICE_DEMAND_START, w.interactive, w.allowUnsafeFolders);
}
// A failed installation leaves nothing worth starting: its own code, and no start.
int installAndStart(const CommandWords& w) {
    int installed = install(w);
    return installed != 0 ? installed : startService(true);
}
int uninstall(const CommandWords&) { return uninstallService(true); }
int start(const CommandWords&) { return startService(true); }
int startNowait(const CommandWords&) { return startService(false); }
int restart(const CommandWords&) { return restartService(); }
int stop(const CommandWords&) { return stopService(true); }
int status(const CommandWords& w) { return printServiceStatus(w.json); }
int check(const CommandWords&) { return checkStart(); }
int newPassword(const CommandWords&) { return changePassword(); }
int accessOfPackage(const CommandWords&) { return configureAccess(); }
int help(const CommandWords&) {
    printHelp();
    return 0;
}

const Command commands[] = {
    {"install", "install the service: automatic start for a service launcher, otherwise on demand", install},
    {"install-auto", "install the service to start with Windows", installAuto},
    {"install-demand", "install the service to start on demand", installDemand},
    {"install-and-start", "install the service, then start it and wait like /start", installAndStart},
    {"uninstall", "stop the service and remove it", uninstall},
    {"start", "start the service and wait until it runs, or say why it does not", start},
    {"start-nowait", "start the service without waiting", startNowait},
    {"restart", "stop the service, then start it, waiting for each", restart},
    {"stop", "stop the service and wait until it has stopped", stop},
    {"status", "say whether the service runs and how it is doing (with json: as one JSON object)", status},
    {"check", "say what a start would do on this machine, without installing or starting anything", check},
    {"change-password", "give the service's user account its new password, without reinstalling", newPassword},
    {"configure-access", "grant the log-on right, controllers and token the descriptor names (the installer package runs it)",
     accessOfPackage},
    {"run", "run the application in this console; the words after it go to its main", nullptr},
    {"run-redirect", "the same, with its output in the redirect files", nullptr},
    {"help", "show this help (also /?)", help},
    {"?", nullptr, help},
};

// The executable's name without folder and extension.
void baseName(wchar_t* name, size_t size) {
    wchar_t path[textBufferSize];
    DWORD n = GetModuleFileNameW(nullptr, path, textBufferSize);
    path[n < textBufferSize ? n : textBufferSize - 1] = 0;
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') base = p + 1;
    copyTextW(name, size, base);
    if (wchar_t* dot = std::wcsrchr(name, L'.')) *dot = 0;
}

}  // namespace

const Command* findCommand(const char* word) {
    for (const Command& c : commands)
        if (!lstrcmpiA(word, c.word)) return &c;
    return nullptr;
}

void printUsage(std::FILE* stream) {
    wchar_t name[textBufferSize];
    baseName(name, textBufferSize);
    std::fputws(L"Usage: ", stream);
    std::fputws(name, stream);
    std::fputs(".exe", stream);
    const char* separator = " /";
    for (const Command& c : commands) {
        if (!c.help) continue;
        std::fputs(separator, stream);
        std::fputs(c.word, stream);
        separator = " | /";
    }
    std::fputs("\n", stream);
    std::fflush(stream);
}

void printHelp() {
    char configured[settingSize(ServiceName)];
    readSetting<ServiceName>(configured);
    printUsage(stdout);
    std::fputs("\nCommands:\n", stdout);
    // formatText, not printf: the C++ printf brings a formatter of its own into the executable.
    char line[textBufferSize + 200];
    for (const Command& c : commands)
        if (c.help && formatText(line, sizeof line, "  /%-19s %s\n", c.word, c.help)) std::fputs(line, stdout);
    std::fputs("\nWords after a service command:\n"
               "  non-interactive      install without access to the desktop\n",
               stdout);
    formatText(line, sizeof line, "  NAME                 act on the service NAME instead of '%s' (a second installation)\n",
               configured);
    std::fputs(line, stdout);
    std::fputs("  json                 after /status: the status as one JSON object\n"
               "  /allow-unsafe-folders  install although users may change folders the service trusts\n"
               "\nCommand words begin with /, - or -- and are matched regardless of case.\n"
               "\nExit codes: 0 done (/status: the service runs), 1 failed, 3 /status: the service does not run.\n",
               stdout);
    std::fflush(stdout);
}
