#include "entry.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "argquote.h"
#include "cmdline.h"
#include "config.h"
#include "dllsearch.h"
#include "environment.h"
#include "log.h"
#include "messages.h"
#include "process.h"
#include "runinprocess.h"
#include "servicecontrol.h"
#include "serviceruntime.h"
#include "servicestatus.h"
#include "startcheck.h"
#include "statuscommand.h"
#include "useraccount.h"

namespace {

void printUsage() {
    wchar_t path[textBufferSize];
    DWORD n = GetModuleFileNameW(nullptr, path, textBufferSize);
    path[n < textBufferSize ? n : textBufferSize - 1] = 0;
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\' || *p == L'/') base = p + 1;
    wchar_t name[textBufferSize];
    copyTextW(name, textBufferSize, base);
    if (wchar_t* dot = std::wcsrchr(name, L'.')) *dot = 0;
    std::fputws(L"Usage: ", stdout);
    std::fputws(name, stdout);
    std::fputws(L".exe /install | /uninstall | /stop | /start | /start-nowait | /restart | /status [json] | /check | /change-password | /run | /run-redirect\n", stdout);
    std::fflush(stdout);
}

DWORD installStartType() {
    return getConfigInt(LauncherType) == 4 ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
}

// Runs the command word; false when the word is not a command.
bool runCommand(const char* word, bool interactive, bool allowUnsafe, bool json, int& result) {
    if (!std::strcmp(word, "?") || !std::strcmp(word, "help")) {
        printUsage();
        result = 0;
    } else if (!std::strcmp(word, "install")) {
        result = installService(installStartType(), interactive, allowUnsafe);
    } else if (!std::strcmp(word, "install-and-start")) {
        installService(installStartType(), interactive, allowUnsafe);
        result = startService(false);
    } else if (!std::strcmp(word, "install-auto")) {
        result = installService(SERVICE_AUTO_START, interactive, allowUnsafe);
    } else if (!std::strcmp(word, "install-demand")) {
        result = installService(SERVICE_DEMAND_START, interactive, allowUnsafe);
    } else if (!std::strcmp(word, "uninstall")) {
        result = uninstallService(true);
    } else if (!std::strcmp(word, "stop")) {
        result = stopService(true);
    } else if (!std::strcmp(word, "start")) {
        result = startService(true);
    } else if (!std::strcmp(word, "start-nowait")) {
        result = startService(false);
    } else if (!std::strcmp(word, "restart")) {
        result = restartService();
    } else if (!std::strcmp(word, "status")) {
        result = printServiceStatus(json);
    } else if (!std::strcmp(word, "check")) {
        result = checkStart();
    } else if (!std::strcmp(word, "change-password")) {
        result = changePassword();
    } else if (!std::strcmp(word, "configure-access")) {
        result = configureAccess();
    } else {
        return false;
    }
    return true;
}

// "json" after /status asks for one JSON object; after any other word it stays a
// service name.
bool takeStatusFormat(char* command) {
    return !std::strncmp(command, "status ", 7) && takeCommandOption(command, "json");
}

bool isOneOf(const std::wstring& word, const wchar_t* a, const wchar_t* b, const wchar_t* c) {
    return word == a || word == b || word == c;
}

}  // namespace

int launcherEntry(HINSTANCE instance, const char* tail) {
    restrictDllSearch();
    javaRunsAsService = true;
    // Known before the configuration is read, since reading it may already fail.
    const wchar_t* fullLine = GetCommandLineW();
    wchar_t marker[sizeof restartMarker];
    widenBytes(marker, sizeof restartMarker, restartMarker);
    // The service writes the child's line with the runtime's quoting, which carries
    // every word; a line that does not end in the marker that way is read as typed.
    ArgumentVector arguments;
    splitQuotedCommandLine(fullLine, arguments);
    bool child = arguments.size() > 1 && arguments.back() == marker;
    if (!child) {
        arguments.clear();
        splitCommandLine(fullLine, arguments);
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    child = child || (!arguments.empty() && arguments.back() == marker);
    if (child)
        fatalAudience = FatalAudience::ServiceChild;
    else if (!tail[0])
        fatalAudience = FatalAudience::PossibleService;
    setServiceFailureReport(reportFatalToServiceManager);

    initEnvironment(instance);
    readSetting<ServiceName>(serviceName);

    if (tail[0] == '/' || tail[0] == '-') {
        const char* start = tail + 1;
        if (*start == '-') ++start;
        char command[textBufferSize];
        bool interactive = true;
        if (!copyText(command, sizeof command, start)) logError(L"command line cut to %d bytes", int(textBufferSize - 1));
        bool allowUnsafe = takeCommandOption(command, "/allow-unsafe-folders");
        bool json = takeStatusFormat(command);
        parseCommandWords(command, serviceName, sizeof serviceName, interactive);
        int result = 0;
        if (runCommand(command, interactive, allowUnsafe, json, result)) return result;
    }

    logMessage(L"command line2 %s", fullLine);
    if (child) {
        arguments.pop_back();
        runInProcess(arguments, true);
    } else if (!arguments.empty() && (isOneOf(arguments[0], L"/run", L"-run", L"--run") ||
                                      isOneOf(arguments[0], L"/run-redirect", L"-run-redirect", L"--run-redirect"))) {
        if (isOneOf(arguments[0], L"/run", L"-run", L"--run")) {
            logMessage(L"running service");
            noRedirection = true;
        } else {
            logMessage(L"running service with redirection");
        }
        javaRunsAsService = false;
        arguments.erase(arguments.begin());
        runInProcess(arguments, false);
    } else {
        SERVICE_TABLE_ENTRYA table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
        logMessage(L"calling StartServiceCtrlDispatcher");
        if (!StartServiceCtrlDispatcherA(table))
            logMessage(L"StartServiceCtrlDispatcher failed with error %d", static_cast<int>(GetLastError()));
        logMessage(L"StartServiceCtrlDispatcher returned");
        waitForServiceMain();
    }
    return 0;
}
