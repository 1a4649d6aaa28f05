// Fuzz driver for the launcher's parsing code. Each target runs in a worker process
// that feeds it mutated inputs from its seed corpus, thousands per second, in process.
// The supervisor watches the worker: an exit through the launcher's fatal path (exit
// code 1) is a valid outcome of a bad input and the worker starts again with the next
// one; a crash or an input that runs longer than the time bound is a finding, saved to
// a file of the findings folder, and the worker starts again too.
//
//   tarvo_fuzz --corpus DIR --findings DIR [--seconds N] [--timeout-ms N] [--seed N] [TARGET...]
//       runs each target (all without names) for N seconds; exit code 1 when anything
//       was found. The corpus holds one folder of seed files per target.
//   tarvo_fuzz --run TARGET FILE...
//       runs saved inputs once each in this process, to reproduce a finding.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config.h"
#include "process.h"
#include "targets.h"

namespace {

constexpr size_t maxInputSize = 65536;

// What the supervisor and its worker share: the input being run and the counts.
struct Shared {
    volatile LONG stop;        // the supervisor asks the worker to end
    volatile LONG running;     // 1 while `input` runs
    volatile ULONGLONG startTick;
    volatile LONG64 inputs;    // inputs finished by every worker of this target
    volatile LONG seedsRun;    // corpus files run unchanged so far
    volatile DWORD inputSize;
    volatile DWORD exceptionCode;
    volatile ULONGLONG slowestMs;  // the longest input that ended
    volatile DWORD slowestSize;
    unsigned char input[maxInputSize];
};

Shared* shared = nullptr;

// xorshift64*: reproducible from the seed on the command line.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

std::string readWhole(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0 && bytes.size() < maxInputSize)
        bytes.append(chunk, got);
    CloseHandle(file);
    if (bytes.size() > maxInputSize) bytes.resize(maxInputSize);
    return bytes;
}

bool writeWhole(const std::wstring& path, const void* data, size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

// Files of a folder, in name order, as its seeds.
std::vector<std::string> loadCorpus(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
        while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> corpus;
    for (const std::wstring& name : names) corpus.push_back(readWhole(directory + L"\\" + name));
    if (corpus.empty()) corpus.push_back({});
    return corpus;
}

std::string mutate(const std::vector<std::string>& corpus, const std::vector<std::string>& dictionary, Random& random) {
    static const unsigned char bytes[] = {0, 0xFF, 0x7F, 0x80, ' ', '"', '\\', ';', '$', '{', '}', '%', '\n', '\r', 0x1A};
    static const uint32_t words[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 1, 0xFFFF, 6000, 30000, 2000};
    std::string d = corpus[random.below(corpus.size())];
    for (size_t ops = 1 + random.below(4); ops > 0; --ops) {
        size_t at = random.below(d.size() + 1);
        const std::string& word = dictionary.empty() ? std::string(" ") : dictionary[random.below(dictionary.size())];
        switch (random.below(10)) {
        case 0:
            if (!d.empty()) d[random.below(d.size())] ^= static_cast<char>(1 << random.below(8));
            break;
        case 1:
            if (!d.empty()) d[random.below(d.size())] = static_cast<char>(bytes[random.below(sizeof bytes)]);
            break;
        case 2:
            if (d.size() >= 4) {
                uint32_t value = words[random.below(std::size(words))];
                std::memcpy(&d[random.below(d.size() - 3)], &value, 4);
            }
            break;
        case 3: d.insert(at, word); break;
        case 4: d.erase(at, 1 + random.below(16)); break;
        case 5: {
            size_t from = random.below(d.size() + 1);
            std::string piece = d.substr(from, 1 + random.below(64));
            for (size_t n = 1 + (random.below(8) == 0 ? random.below(500) : 0); n > 0; --n) d.insert(at, piece);
            break;
        }
        case 6: d.resize(at); break;
        case 7: {
            const std::string& other = corpus[random.below(corpus.size())];
            d = d.substr(0, at) + other.substr(random.below(other.size() + 1));
            break;
        }
        case 8:
            for (size_t n = 1 + random.below(8); n > 0; --n) d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(random.next()));
            break;
        case 9:  // long runs of one token now and then: the bounds of long texts
            for (size_t n = 1 + random.below(random.below(8) == 0 ? 1000 : 8); n > 0; --n) d.insert(at, word);
            break;
        }
        if (d.size() > maxInputSize) d.resize(maxInputSize);
    }
    return d;
}

std::wstring argumentAfter(const std::vector<std::wstring>& args, const wchar_t* name, const std::wstring& fallback) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return fallback;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A fresh folder for the files a target reads and writes.
std::wstring makeWorkDirectory(const std::string& target) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp) + L"tarvo-fuzz-" + widen(target) + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

void removeWorkDirectory(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path + L"\\" + entry.cFileName).c_str());
        while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// ---- worker ----

constexpr DWORD crashExitCode = 0xC0DEFA11;

LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    shared->exceptionCode = exception->ExceptionRecord->ExceptionCode;
    TerminateProcess(GetCurrentProcess(), crashExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The launcher's code must behave as it does in a service: no message boxes, no log.
void quietProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    guiErrorMode = false;
    SetEnvironmentVariableW(L"TARVO_LOG", nullptr);
    SetEnvironmentVariableW(L"ZANDORIUM_LOG", nullptr);
}

int worker(const std::vector<std::wstring>& args) {
    const FuzzTarget* target = findFuzzTarget(narrow(argumentAfter(args, L"--worker", L"")));
    HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(argumentAfter(args, L"--shared", L"0"))));
    shared = static_cast<Shared*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
    if (!target || !shared) return 2;
    quietProcess();
    SetUnhandledExceptionFilter(onCrash);
    std::vector<std::string> corpus = loadCorpus(argumentAfter(args, L"--corpus", L".") + L"\\" + widen(target->name));
    target->prepare(argumentAfter(args, L"--work", L"."));
    Random random{std::stoull(argumentAfter(args, L"--seed", L"1")) | 1};

    while (!shared->stop) {
        std::string input = static_cast<size_t>(shared->seedsRun) < corpus.size()
                                ? corpus[static_cast<size_t>(InterlockedIncrement(&shared->seedsRun) - 1)]
                                : mutate(corpus, target->dictionary, random);
        std::memcpy(shared->input, input.data(), input.size());
        shared->inputSize = static_cast<DWORD>(input.size());
        shared->startTick = GetTickCount64();
        MemoryBarrier();
        shared->running = 1;
        target->run(reinterpret_cast<const unsigned char*>(input.data()), input.size());
        shared->running = 0;
        if (ULONGLONG took = GetTickCount64() - shared->startTick; took > shared->slowestMs) {
            shared->slowestMs = took;
            shared->slowestSize = static_cast<DWORD>(input.size());
        }
        InterlockedIncrement64(&shared->inputs);
    }
    return 0;
}

// ---- supervisor ----

struct Outcome {
    long long inputs = 0;
    unsigned long long slowestMs = 0;
    unsigned long slowestSize = 0;
    long long fatalExits = 0;
    int findings = 0;
    double seconds = 0;
};

HANDLE startWorker(const std::wstring& self, const FuzzTarget& target, HANDLE mapping, uint64_t seed,
                   const std::wstring& corpus, const std::wstring& work) {
    std::wstring line = L"\"" + self + L"\" --worker " + widen(target.name) + L" --shared " +
                        std::to_wstring(reinterpret_cast<uintptr_t>(mapping)) + L" --seed " + std::to_wstring(seed) +
                        L" --corpus \"" + corpus + L"\" --work \"" + work + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The fatal path writes its message to standard error; nobody needs to read it here.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  work.c_str(), &startup, &process);
    CloseHandle(nul);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

std::string hexPrefix(const unsigned char* data, size_t size) {
    std::string out;
    char byte[4];
    for (size_t i = 0; i < size && i < 64; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    return out + (size > 64 ? "..." : "");
}

void saveFinding(const FuzzTarget& target, const std::wstring& findings, const char* kind, const std::string& detail,
                 Outcome& outcome) {
    CreateDirectoryW(findings.c_str(), nullptr);
    std::wstring path = findings + L"\\" + widen(target.name) + L"-" + widen(kind) + L"-" +
                        std::to_wstring(GetTickCount64()) + L".bin";
    size_t size = shared->inputSize;
    bool saved = writeWhole(path, shared->input, size);
    std::printf("FINDING %s %s (%s): %zu bytes %s %ls\n  input: %s\n", target.name, kind, detail.c_str(), size,
                saved ? "saved to" : "NOT saved to", path.c_str(), hexPrefix(shared->input, size).c_str());
    std::fflush(stdout);
    ++outcome.findings;
}

Outcome fuzzTarget(const std::wstring& self, const FuzzTarget& target, const std::wstring& corpus,
                   const std::wstring& findings, DWORD seconds, DWORD timeoutMs, uint64_t seed) {
    Outcome outcome;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(Shared), nullptr);
    shared = static_cast<Shared*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
    std::wstring work = makeWorkDirectory(target.name);
    ULONGLONG start = GetTickCount64();
    ULONGLONG deadline = start + seconds * 1000ULL;
    for (uint64_t restart = 0; !shared->stop; ++restart) {
        HANDLE process = startWorker(self, target, mapping, seed + restart * 7919, corpus, work);
        if (!process) {
            std::printf("could not start a worker for %s (%lu)\n", target.name, GetLastError());
            ++outcome.findings;
            break;
        }
        for (;;) {
            if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(process, &code);
                if (code == 1) {
                    ++outcome.fatalExits;
                    InterlockedIncrement64(&shared->inputs);
                } else if (code != 0) {
                    char detail[64];
                    std::snprintf(detail, sizeof detail, "exit code 0x%08lx, exception 0x%08lx", code,
                                  static_cast<unsigned long>(shared->exceptionCode));
                    saveFinding(target, findings, "crash", detail, outcome);
                    InterlockedIncrement64(&shared->inputs);
                }
                break;
            }
            ULONGLONG now = GetTickCount64();
            if (shared->running && now - shared->startTick > timeoutMs) {
                TerminateProcess(process, 0xDEAD);
                WaitForSingleObject(process, INFINITE);
                saveFinding(target, findings, "slow", "longer than " + std::to_string(timeoutMs) + " ms", outcome);
                InterlockedIncrement64(&shared->inputs);
                break;
            }
            if (now >= deadline) shared->stop = 1;
        }
        CloseHandle(process);
        shared->exceptionCode = 0;
        shared->running = 0;
    }
    outcome.seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    outcome.inputs = shared->inputs;
    outcome.slowestMs = shared->slowestMs;
    outcome.slowestSize = shared->slowestSize;
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
    removeWorkDirectory(work);
    return outcome;
}

int supervise(const std::vector<std::wstring>& args) {
    std::wstring corpus = argumentAfter(args, L"--corpus", L"");
    std::wstring findings = argumentAfter(args, L"--findings", L"fuzz-findings");
    DWORD seconds = static_cast<DWORD>(std::stoul(argumentAfter(args, L"--seconds", L"10")));
    DWORD timeoutMs = static_cast<DWORD>(std::stoul(argumentAfter(args, L"--timeout-ms", L"3000")));
    uint64_t seed = std::stoull(argumentAfter(args, L"--seed", std::to_wstring(GetTickCount64())));
    std::vector<const FuzzTarget*> targets;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind(L"--", 0) == 0) {
            ++i;
            continue;
        }
        const FuzzTarget* target = findFuzzTarget(narrow(args[i]));
        if (!target) {
            std::printf("unknown target %ls\n", args[i].c_str());
            return 2;
        }
        targets.push_back(target);
    }
    if (targets.empty())
        for (const FuzzTarget& target : fuzzTargets()) targets.push_back(&target);
    if (corpus.empty()) {
        std::printf("--corpus is needed\n");
        return 2;
    }
    wchar_t self[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);

    std::printf("seed %llu, %lu s per target, inputs slower than %lu ms are findings\n",
                static_cast<unsigned long long>(seed), seconds, timeoutMs);
    int findingsTotal = 0;
    for (const FuzzTarget* target : targets) {
        Outcome o = fuzzTarget(self, *target, corpus, findings, seconds, timeoutMs, seed);
        std::printf("%-12s %9lld inputs in %5.1f s: %7.0f per second, %lld ended through the fatal path, slowest "
                    "%llu ms (%lu bytes), %d findings\n",
                    target->name, o.inputs, o.seconds, o.seconds > 0 ? static_cast<double>(o.inputs) / o.seconds : 0.0,
                    o.fatalExits, o.slowestMs, o.slowestSize, o.findings);
        std::fflush(stdout);
        findingsTotal += o.findings;
    }
    return findingsTotal ? 1 : 0;
}

int runSaved(const std::vector<std::wstring>& args) {
    const FuzzTarget* target = args.size() > 2 ? findFuzzTarget(narrow(args[2])) : nullptr;
    if (!target) {
        std::printf("usage: tarvo_fuzz --run TARGET FILE...\n");
        return 2;
    }
    quietProcess();
    std::wstring work = makeWorkDirectory(target->name);
    target->prepare(work);
    for (size_t i = 3; i < args.size(); ++i) {
        std::string input = readWhole(args[i]);
        std::printf("running %ls (%zu bytes)", args[i].c_str(), input.size());
        std::fflush(stdout);
        ULONGLONG start = GetTickCount64();
        target->run(reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::printf(": %llu ms\n", GetTickCount64() - start);
    }
    removeWorkDirectory(work);
    std::printf("done\n");
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == L"--worker") return worker(args);
    if (args.size() > 1 && args[1] == L"--run") return runSaved(args);
    return supervise(args);
}
