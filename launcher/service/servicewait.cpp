#include "servicewait.h"

#include "log.h"
#include "owners.h"

namespace {

constexpr DWORD pollMs = 50;
// With a notification asked for, the status is still read now and then: a wait hint
// runs out and a checkpoint advances without any notification.
constexpr DWORD notifiedRecheckMs = 500;
constexpr DWORD allStates = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING |
                            SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING |
                            SERVICE_NOTIFY_PAUSED;

using NotifyFunction = DWORD(WINAPI*)(SC_HANDLE, DWORD, PSERVICE_NOTIFYW);

// Looked up, not imported: the executable imports nothing beyond kernel32 and the C
// runtime, and a system without the function polls. advapi32.dll is loaded by then
// (the handle came from it through the delay-load library).
NotifyFunction notifyFunction() {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    return advapi ? reinterpret_cast<NotifyFunction>(
                        reinterpret_cast<void*>(GetProcAddress(advapi, "NotifyServiceStatusChangeW")))
                  : nullptr;
}

// One request for a notification. The service manager writes into the record and
// queues the callback for this thread until the request fires or the service handle is
// closed; a request still open when the wait ends is therefore left to the handle
// (a few bytes, once per wait) instead of freed under the manager's hands.
struct Request {
    SERVICE_NOTIFYW record{};
    volatile bool fired = false;
};

void CALLBACK notified(void* context) { static_cast<Request*>(context)->fired = true; }

class Waker {
public:
    Waker(SC_HANDLE service, DWORD pending) : service_(service), notify_(notifyFunction()) {
        mask_ = allStates & ~(1u << (pending - 1));
        ask();
        logMessage(request_ ? L"waiting for the service's status notification" : L"polling the service's status");
    }
    ~Waker() {
        if (request_ && request_->fired) delete request_;
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Until the service may have changed: its notification (alertable, so the callback
    // runs here) or the recheck time; a plain poll without a notification.
    void wait() {
        if (!request_) {
            Sleep(pollMs);
            return;
        }
        if (!request_->fired) SleepEx(notifiedRecheckMs, TRUE);
        if (request_->fired) ask();
    }

private:
    void ask() {
        if (request_ && !request_->fired) return;
        delete request_;
        request_ = nullptr;
        if (!notify_) return;
        auto* request = new Request;
        request->record.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        request->record.pfnNotifyCallback = notified;
        request->record.pContext = request;
        DWORD error = notify_(service_, mask_, &request->record);
        if (error == ERROR_SUCCESS) {
            request_ = request;
            return;
        }
        delete request;
        notify_ = nullptr;
        logMessage(L"status notification refused (%d): polling", static_cast<int>(error));
    }

    SC_HANDLE service_;
    NotifyFunction notify_;
    DWORD mask_ = 0;
    Request* request_ = nullptr;
};

}  // namespace

bool processEnded(DWORD processId) {
    if (!processId) return false;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

bool waitWhilePending(SC_HANDLE service, DWORD pending, bool watchProcess, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    auto query = [&] {
        return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                    &needed) != FALSE;
    };
    if (!query()) return false;
    if (status.dwCurrentState != pending) return true;
    ULONGLONG since = GetTickCount64();
    DWORD checkPoint = status.dwCheckPoint;
    Waker waker(service, pending);
    while (status.dwCurrentState == pending && !(watchProcess && processEnded(status.dwProcessId))) {
        waker.wait();
        if (!query()) return false;
        if (status.dwCheckPoint > checkPoint) {
            since = GetTickCount64();
            checkPoint = status.dwCheckPoint;
        } else if (GetTickCount64() - since > status.dwWaitHint) {
            break;
        }
    }
    return true;
}
