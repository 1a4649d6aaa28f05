// Resource limits on the child's job ([service.limits]), which hold for every process
// the application starts: committed memory, the share of the machine's processors and
// the number of processes. And the job's committed memory as the service process
// measures it, for the restart before the limit.
#pragma once
#include <windows.h>

struct JobLimits {
    unsigned long long memory = 0;         // bytes of committed memory; 0: no limit
    unsigned long long memoryRestart = 0;  // bytes above which the child is restarted; 0: never
    unsigned memoryRestartChecks = 3;      // checks in a row above memoryRestart
    unsigned cpuRate = 0;                  // percent of the machine, 1 to 100; 0: no cap
    unsigned processes = 0;                // active processes; 0: no limit
};

JobLimits readJobLimits();

// What applyJobLimits hands to Windows: the extended limits (with the end of the job
// with the service process, which the job has from its start) when memory or processes
// are limited, and the CPU rate control when the rate is.
struct JobLimitRecords {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
};
JobLimitRecords jobLimitRecords(const JobLimits& limits);
// Puts the limits on `job`; a limit Windows refuses is logged and the others stay.
// With a memory limit, Windows' notices about the job are watched from then on.
void applyJobLimits(HANDLE job, const JobLimits& limits);
// Whether a process of the job was refused memory for the limit since the last call.
bool jobHitMemoryLimit();
// The committed memory (private bytes) of all processes in `job`; false when it cannot
// be measured.
bool jobCommittedMemory(HANDLE job, unsigned long long& bytes);
