#include "childprocess.h"

#include <algorithm>
#include <cstring>

#include "argquote.h"
#include "cmdline.h"
#include "consolelog.h"
#include "log.h"
#include "outputtail.h"
#include "priorityclass.h"
#include "process.h"
#include "registryroot.h"
#include "startready.h"
#include "textbuf.h"

namespace {

constexpr size_t childCommandLineLimit = 11999;
constexpr DWORD progressIntervalMs = 1000;
constexpr DWORD endedChildWaitMs = 10000;
const char priorityKey[] = TARVO_REGISTRY_ROOT "priority";

// `parentEnd` is the end that stays with the service process: the child must not inherit it.
bool createPipe(UniqueHandle& read, UniqueHandle& write, const UniqueHandle& parentEnd, const wchar_t* createError,
                const wchar_t* inheritError) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read.out(), write.out(), &inherit, 0)) {
        logMessage(createError, static_cast<int>(GetLastError()));
        return false;
    }
    if (!SetHandleInformation(parentEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        logMessage(inheritError, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

DWORD readPriorityClass(const char* name) {
    DWORD priority = NORMAL_PRIORITY_CLASS;
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, priorityKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return priority;
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        size == sizeof value) {
        logMessage(L"using priority %d", static_cast<int>(value));
        // Only a class: other creation flags (breaking away from the job, a new
        // console) are not the registry's to choose.
        priority = priorityClassOf(value);
        if (priority != value) logError(L"priority %d is no priority class: normal priority", static_cast<int>(value));
    }
    return priority;
}

bool widenAnsi(const char* text, std::wstring& out, const wchar_t* what) {
    wchar_t buffer[textBufferSize];
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, textBufferSize) == 0) {
        logError(L"%s longer than %d characters refused", what, static_cast<int>(textBufferSize - 1));
        return false;
    }
    out = buffer;
    return true;
}

}  // namespace

bool buildChildCommandLine(const wchar_t* ownCommandLine, const char* name, DWORD argc, LPSTR* argv,
                           std::wstring& line) {
    ArgumentVector own;
    splitCommandLine(ownCommandLine, own);
    line.clear();
    std::wstring piece;
    if (!own.empty()) appendProgramWord(line, own[0]);
    if (!widenAnsi(name, piece, L"service name")) return false;
    appendQuotedWord(line, piece);
    for (size_t i = 1; i < own.size(); ++i) appendQuotedWord(line, own[i]);
    for (DWORD i = 1; i < argc; ++i) {
        if (!widenAnsi(argv[i], piece, L"start argument")) return false;
        appendQuotedWord(line, piece);
    }
    line += L' ';
    line.append(restartMarker, restartMarker + std::strlen(restartMarker));
    if (line.size() > childCommandLineLimit) {
        logError(L"child command line of %d characters refused (at most %d)", static_cast<int>(line.size()),
                 static_cast<int>(childCommandLineLimit));
        return false;
    }
    return true;
}

UniqueHandle createChildJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        logError(L"could not create the child's job (%d)", static_cast<int>(GetLastError()));
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        logError(L"could not set the child's job limits (%d)", static_cast<int>(GetLastError()));
        job.reset();
    }
    return job;
}

bool startChild(std::wstring& commandLine, HANDLE job, ProcessHandles& child, UniqueHandle& drain) {
    UniqueHandle outRead, outWrite, inRead, inWrite;
    if (!createPipe(outRead, outWrite, outRead, L"CreatePipe error (%d)", L"SetHandleInformation error (%d)") ||
        !createPipe(inRead, inWrite, inWrite, L"CreatePipe error 2 (%d)", L"SetHandleInformation error 2 (%d)"))
        return false;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = outWrite.get();

    DWORD priorityClass = readPriorityClass(serviceName);
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        priorityClass | DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
        logMessage(L"could not start process %s (%d)", commandLine.c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    child = ownProcess(started);
    logMessage(L"child process %d started", static_cast<int>(child.id));
    if (job && !AssignProcessToJobObject(job, child.process.get()))
        logError(L"could not put the child into its job (%d)", static_cast<int>(GetLastError()));
    ResumeThread(child.thread.get());

    outWrite.reset();
    inRead.reset();
    drain.reset(CreateThread(nullptr, 0, childOutputConsumer, outRead.release(), 0, nullptr));
    ServiceAccess s = lockServiceState();
    s->shutdownPipe = inWrite.release();
    s->childRunning = true;
    s->requestSent = false;
    // A service that waits for its child to be ready stays start-pending.
    if (s->status.dwCurrentState == SERVICE_START_PENDING) {
        ++s->status.dwCheckPoint;
        reportStatus(s);
    } else if (s->status.dwCurrentState != SERVICE_STOP_PENDING) {
        s->status.dwCurrentState = SERVICE_RUNNING;
        reportStatus(s);
    }
    if (s->requestWaiting) deliverRequest(s);
    return true;
}

DWORD WINAPI childOutputConsumer(void* readHandle) {
    logMessage(L"consuming output");
    UniqueHandle pipe(static_cast<HANDLE>(readHandle));
    ReadyLineScanner ready;
    char buffer[6000];
    DWORD got = 0;
    while (ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        ready.feed(buffer, got);
        keepConsoleOutput(buffer, got);
        keepOutputTail(buffer, got);
    }
    pipe.reset();
    logMessage(L"consuming output done");
    return 0;
}

void deliverRequest(const ServiceAccess& s) {
    if (s->childRunning) {
        s->requestWaiting = false;
        sendShutdownRequest(s, 0);
    } else {
        s->requestWaiting = true;
        logMessage(L"stop request kept until the child runs");
    }
}

void sendShutdownRequest(const ServiceAccess& s, unsigned char code) {
    logMessage(L"sending shutdown1 %d", static_cast<int>(code));
    s->requestSent = true;
    char line[8];
    formatText(line, sizeof line, "%d\n", static_cast<int>(code));
    HANDLE& pipe = s->shutdownPipe;
    DWORD written = 0;
    if (!pipe || !WriteFile(pipe, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr)) {
        DWORD error = pipe ? GetLastError() : ERROR_INVALID_HANDLE;
        logMessage(L"sending shutdown failed");
        logMessage(L"error code %d", static_cast<int>(error));
    }
    // A later request finds no pipe and is logged as a failed send.
    UniqueHandle closed(pipe);
    pipe = nullptr;
    logMessage(L"shutdown sent");
}

bool stopChild(const ProcessHandles& child, HANDLE job, unsigned long long timeoutMs) {
    {
        ServiceAccess s = lockServiceState();
        if (!s->requestSent) deliverRequest(s);
    }
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        unsigned long long left = deadline > now ? deadline - now : 0;
        reportStopProgress(left);
        DWORD wait = static_cast<DWORD>(std::min<unsigned long long>(left, progressIntervalMs));
        if (WaitForSingleObject(child.process.get(), wait) == WAIT_OBJECT_0) return true;
        if (left == 0) break;
    }
    logError(L"no stop within %I64d s: ending the child through its job", static_cast<long long>(timeoutMs / 1000));
    if (!job || !TerminateJobObject(job, 1)) {
        logError(L"could not end the child's job (%d)", static_cast<int>(GetLastError()));
        TerminateProcess(child.process.get(), 1);
    }
    if (WaitForSingleObject(child.process.get(), endedChildWaitMs) != WAIT_OBJECT_0)
        logError(L"the child has not ended %d ms later", static_cast<int>(endedChildWaitMs));
    return false;
}

bool takeChildEnd() {
    ServiceAccess s = lockServiceState();
    s->childRunning = false;
    UniqueHandle unused(s->shutdownPipe);
    s->shutdownPipe = nullptr;
    return s->status.dwCurrentState == SERVICE_STOP_PENDING;
}
