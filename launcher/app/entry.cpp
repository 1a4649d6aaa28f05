#include "entry.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "argquote.h"
#include "cmdline.h"
#include "commands.h"
#include "config.h"
#include "dllsearch.h"
#include "environment.h"
#include "log.h"
#include "messages.h"
#include "process.h"
#include "runinprocess.h"
#include "serviceruntime.h"
#include "servicestatus.h"

namespace {

enum class RunWord { None, Run, RunRedirect };

// "/run" and "/run-redirect" after any of the prefixes, in any case.
RunWord runWord(const std::wstring& word) {
    const wchar_t* rest = word.c_str();
    if (*rest != L'/' && *rest != L'-') return RunWord::None;
    rest += rest[0] == L'-' && rest[1] == L'-' ? 2 : 1;
    if (!_wcsicmp(rest, L"run")) return RunWord::Run;
    if (!_wcsicmp(rest, L"run-redirect")) return RunWord::RunRedirect;
    return RunWord::None;
}

// A person or a script started this process: it has a console or standard handles. The
// Service Control Manager starts a service with neither.
bool startedByHand() {
    if (GetConsoleWindow()) return true;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        if (handle && handle != INVALID_HANDLE_VALUE) return true;
    }
    return false;
}

// "json" after /status asks for one JSON object; after any other word it stays a
// service name.
bool takeStatusFormat(char* command) {
    return !_strnicmp(command, "status ", 7) && takeCommandOption(command, "json");
}

// The command word as typed, prefix included ("/x", "--Instal").
void reportUnknownCommand(const char* tail) {
    char word[100];
    size_t n = 0;
    while (tail[n] && tail[n] != ' ' && n + 1 < sizeof word) ++n;
    std::memcpy(word, tail, n);
    word[n] = 0;
    std::fputs("Unknown command '", stderr);
    std::fputs(word, stderr);
    std::fputs("'.\n", stderr);
    printUsage(stderr);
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

    // The child's first word is the service name, whatever it looks like.
    if (!child && (tail[0] == '/' || tail[0] == '-')) {
        const char* start = tail + 1;
        if (*start == '-') ++start;
        char command[textBufferSize];
        CommandWords words;
        if (!copyText(command, sizeof command, start)) logError(L"command line cut to %d bytes", int(textBufferSize - 1));
        words.allowUnsafeFolders = takeCommandOption(command, "/allow-unsafe-folders");
        words.json = takeStatusFormat(command);
        parseCommandWords(command, serviceName, sizeof serviceName, words.interactive);
        const Command* found = findCommand(command);
        if (found && found->run) return found->run(words);
        // A typing error must not pass for success; the Service Control Manager may
        // still start a service whose registered command line carries such a word.
        if (!found && startedByHand()) {
            reportUnknownCommand(tail);
            return 1;
        }
    }

    logMessage(L"command line2 %s", fullLine);
    RunWord run = arguments.empty() ? RunWord::None : runWord(arguments[0]);
    if (child) {
        arguments.pop_back();
        // The service name leads the child's words; main sees it only when asked to.
        if (!mainSeesServiceName() && !arguments.empty()) {
            if (!WideCharToMultiByte(CP_ACP, 0, arguments[0].c_str(), -1, serviceName, sizeof serviceName, nullptr,
                                     nullptr))
                logError(L"service name %s does not fit", arguments[0].c_str());
            arguments.erase(arguments.begin());
        }
        runInProcess(arguments, true);
    } else if (run != RunWord::None) {
        if (run == RunWord::Run) {
            logMessage(L"running service");
            noRedirection = true;
        } else {
            logMessage(L"running service with redirection");
        }
        // Every word after the run word is main's, none a service name.
        if (!mainSeesServiceName()) readSetting<ServiceName>(serviceName);
        javaRunsAsService = false;
        arguments.erase(arguments.begin());
        runInProcess(arguments, false);
    } else {
        SERVICE_TABLE_ENTRYA table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
        logMessage(L"calling StartServiceCtrlDispatcher");
        BOOL dispatched = StartServiceCtrlDispatcherA(table);
        DWORD error = dispatched ? 0 : GetLastError();
        if (!dispatched) logMessage(L"StartServiceCtrlDispatcher failed with error %d", static_cast<int>(error));
        logMessage(L"StartServiceCtrlDispatcher returned");
        waitForServiceMain();
        // Started by hand without a command: the user needs to know what to type.
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT && startedByHand()) {
            printUsage(stderr);
            return 1;
        }
    }
    return 0;
}
