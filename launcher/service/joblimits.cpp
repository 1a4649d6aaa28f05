/*
 * Reads the [service.limits] settings, applies them to the child's job, and measures the job's
 * memory. applyJobLimits builds the Windows records with jobLimitRecords; with a memory limit it
 * also ties a completion port to the job, which jobHitMemoryLimit later drains without waiting.
 * jobCommittedMemory sums the commit charge of each process in the job, and checkMemory in the
 * health monitor compares that sum with memory-restart.
 */
#include "joblimits.h"

#include <psapi.h>

#include <cstddef>
#include <utility>

#include "config.h"
#include "log.h"
#include "owners.h"

namespace {

// The number of extra process ids that jobCommittedMemory's query buffer has room for.
constexpr size_t mostProcesses = 512;

// The port Windows posts the job's notices to: the memory limit's among them.
UniqueHandle& jobNotices() {
    static UniqueHandle port;
    return port;
}

void watchJobNotices(HANDLE job) {
    UniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port.get()};
    // Only a successful association is kept; without it jobHitMemoryLimit finds no port and
    // returns false.
    if (port && SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association))
        jobNotices() = std::move(port);
    else
        logError(L"the job's notices cannot be watched (%d): a refused allocation is not reported",
                 static_cast<int>(GetLastError()));
}

unsigned long long sizeSetting(ConfigKey key) {
    long long bytes = getConfigNumber(key, 0);
    // Zero and negative values both mean the limit is off.
    return bytes > 0 ? static_cast<unsigned long long>(bytes) : 0;
}

}  // namespace

JobLimits readJobLimits() {
    JobLimits limits;
    limits.memory = sizeSetting(LimitMemory);
    limits.memoryRestart = sizeSetting(LimitMemoryRestart);
    long long checks = getConfigNumber(LimitMemoryRestartChecks, 3);
    limits.memoryRestartChecks = checks > 0 && checks <= 1000000 ? static_cast<unsigned>(checks) : 3;
    long long rate = getConfigNumber(LimitCpuRate, 0);
    // Any value outside 1 to 100 means no cap, so 150 gives none.
    limits.cpuRate = rate >= 1 && rate <= 100 ? static_cast<unsigned>(rate) : 0;
    long long processes = getConfigNumber(LimitProcesses, 0);
    limits.processes = processes > 0 && processes <= 0x7FFFFFFF ? static_cast<unsigned>(processes) : 0;
    return limits;
}

JobLimitRecords jobLimitRecords(const JobLimits& limits) {
    JobLimitRecords records;
    JOBOBJECT_BASIC_LIMIT_INFORMATION& basic = records.extended.BasicLimitInformation;
    // Kill-on-close is always in the record, so writing the extended record keeps it on the job.
    basic.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (limits.memory) {
        basic.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
        records.extended.JobMemoryLimit = static_cast<SIZE_T>(limits.memory);
    }
    if (limits.processes) {
        basic.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
        basic.ActiveProcessLimit = limits.processes;
    }
    if (limits.cpuRate) {
        records.rate.ControlFlags = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
        // 25 percent becomes 2500.
        records.rate.CpuRate = limits.cpuRate * 100;  // in hundredths of a percent
    }
    return records;
}

void applyJobLimits(HANDLE job, const JobLimits& limits) {
    if (!job) return;
    JobLimitRecords records = jobLimitRecords(limits);
    // The port is associated before the memory limit is set.
    if (limits.memory) watchJobNotices(job);
    // The extended record is written only when memory or processes are limited; otherwise the job
    // keeps the limits it has.
    if (limits.memory || limits.processes) {
        if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &records.extended, sizeof records.extended))
            logMessage(L"job limits: %I64d bytes of memory, %d processes (0: none)", static_cast<long long>(limits.memory),
                       static_cast<int>(limits.processes));
        else
            logError(L"job limits of %I64d bytes and %d processes refused (%d)", static_cast<long long>(limits.memory),
                     static_cast<int>(limits.processes), static_cast<int>(GetLastError()));
    }
    if (limits.cpuRate) {
        if (SetInformationJobObject(job, JobObjectCpuRateControlInformation, &records.rate, sizeof records.rate))
            logMessage(L"job limits: %d%% of the processors", static_cast<int>(limits.cpuRate));
        else
            logError(L"job limit of %d%% of the processors refused (%d)", static_cast<int>(limits.cpuRate),
                     static_cast<int>(GetLastError()));
    }
}

bool jobHitMemoryLimit() {
    HANDLE port = jobNotices().get();
    bool hit = false;
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* detail = nullptr;
    // With a zero timeout this drains every queued notice and stops once the queue is empty. Each
    // call therefore reports only the notices since the last call, and leaves none behind.
    while (port && GetQueuedCompletionStatus(port, &message, &key, &detail, 0))
        hit = hit || message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT;
    return hit;
}

bool jobCommittedMemory(HANDLE job, unsigned long long& bytes) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[mostProcesses];
    } ids{};
    ids.list.NumberOfAssignedProcesses = mostProcesses + 1;
    // The `more` array follows the list, so ProcessIdList can run on into it; sizeof ids tells
    // Windows how much room there is.
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return false;
    bytes = 0;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        // A process that has ended or cannot be opened adds nothing, and the sum still succeeds.
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(ids.list.ProcessIdList[i])));
        // The commit charge: the private memory committed for the process. (Wine gives
        // it here only, and 0 as PrivateUsage.)
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (process && K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
            bytes += counters.PagefileUsage;
    }
    return true;
}
