// The Java side of the stand-in: java.lang essentials and the runtime classes the
// launcher calls. What the runtime classes do is chosen by standin.* properties.
#include <winsock2.h>

#include <cstring>
#include <thread>

#include "vm.h"

namespace standin::jvm {

namespace {

// Looks the key up in the VM's property map. An absent key yields `fallback`, which defaults to
// empty, so callers using the default cannot tell an unset property from one set to an empty
// value.
std::string prop(const std::string& key, const std::string& fallback = {}) {
    auto it = vm().props.find(key);
    return it == vm().props.end() ? fallback : it->second;
}

// Splits at every separator and keeps empty fields: "a,,b" gives three fields, "" gives one empty
// field, and "a," gives "a" and "". The `pos <= size` condition is what yields the trailing empty
// field, so callers skip empty entries themselves.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// Parses a leading decimal number with strtol. The fallback is used only when no digit was
// consumed, so "12ms" gives 12 while "" or "x" gives `fallback`. Values beyond int range are
// narrowed by the cast.
int toInt(const std::string& text, int fallback) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? static_cast<int>(value) : fallback;
}

// Java's System.out and System.err: unbuffered, UTF-8, Windows line ends.
void println(DWORD stream, const std::string& utf8Text) { writeStd(stream, utf8Text + "\r\n"); }

// Step and property text goes through fromOptionText and then to UTF-8, the form the trace and the
// console lines use.
std::string optionUtf8(const std::string& ansi) { return utf8(fromOptionText(ansi)); }

// A Java thread: counted for DestroyJavaVM unless it is a daemon.
void startThread(bool daemon, const std::string& what, std::function<void()> body) {
    Vm& v = vm();
    // Names come from a VM-wide counter, so each started thread gets its own Thread-N in the
    // trace.
    std::string name = "Thread-" + std::to_string(v.nextThread++);
    // The count is raised under threadLock before the thread exists. A waiter on liveNonDaemon
    // therefore cannot see zero in the gap before the body starts.
    if (!daemon) {
        std::lock_guard<std::mutex> hold(v.threadLock);
        ++v.liveNonDaemon;
    }
    trace("thread", {{"name", name}, {"event", "start"}, {"daemon", daemon ? "true" : "false"}, {"what", what}});
    // The body is moved into the detached thread and nothing joins it. The end of a non-daemon
    // thread is signalled only through liveNonDaemon and threadsChanged.
    std::thread([name, daemon, body = std::move(body)] {
        body();
        trace("thread", {{"name", name}, {"event", "end"}});
        // Decrementing and notifying under the same lock lets a waiter on threadsChanged re-check
        // the count without missing the last thread's end.
        if (!daemon) {
            Vm& v = vm();
            std::lock_guard<std::mutex> hold(v.threadLock);
            --v.liveNonDaemon;
            v.threadsChanged.notify_all();
        }
    }).detach();
}

// Reads standard input line by line until a line "0" or the end of input; returns
// "zero" or "eof".
std::string readStdinUntilZero() {
    // Reads one byte per call, so nothing after the line that ends the wait is taken from the
    // handle.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    for (;;) {
        char c;
        DWORD got = 0;
        // A missing or invalid handle, a failed read or a zero-byte read are all treated as end of
        // input.
        bool ok = in && in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &got, nullptr) && got == 1;
        // A line ends at '\n' or at end of input. A trailing '\r' is dropped, so "0\r\n" also
        // counts as the zero line.
        if (!ok || c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A line ended by a newline is traced even when empty; at end of input only a
            // non-empty partial line is. Example: input "a\n0" traces "a", then traces "0" at end
            // of input and returns "zero".
            if (ok || !line.empty()) {
                trace("stdin", {{"line", optionUtf8(line)}});
                if (line == "0") return "zero";
            }
            if (!ok) return "eof";
            line.clear();
            continue;
        }
        line += c;
    }
}

// The service child's stop as the Java side plays it: reads standard input until a
// line "0" or its end, records exactly the bytes it read and whether the input then
// ended (an open pipe is given two seconds), takes `delayMs` to shut down, and ends the
// process with `code`.
void serviceStop(int code, int delayMs) {
    // Unlike readStdinUntilZero, this keeps every byte read, carriage returns included, so the
    // trace shows exactly what the parent wrote.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string bytes;
    bool zero = false;
    for (;;) {
        char c;
        DWORD got = 0;
        // A failed or zero-byte read ends the loop with `zero` still false, and `then` stays
        // "eof".
        if (!in || in == INVALID_HANDLE_VALUE || !ReadFile(in, &c, 1, &got, nullptr) || got == 0) break;
        bytes += c;
        // Finds the start of the last line by searching for a newline before the byte just added.
        // Example: "ab\n0\n" finds '\n' at index 2, so the last line "0\n" matches. For "10\n" no
        // earlier newline exists, and "10\n" does not match. Only a bare "0\n" line counts here.
        size_t start = bytes.rfind('\n', bytes.size() - 2);
        start = start == std::string::npos ? 0 : start + 1;
        if (c == '\n' && bytes.compare(start, std::string::npos, "0\n") == 0) {
            zero = true;
            break;
        }
    }
    std::string then = "eof";
    // After the zero line, polls the pipe every 20 ms, 100 times, for about two seconds.
    // PeekNamedPipe fails once the writing end is closed or when input is not a pipe, which gives
    // "eof". Bytes waiting give "more"; neither gives "open".
    if (zero) {
        then = "open";
        for (int waited = 0; waited < 2000; waited += 20) {
            DWORD available = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
                then = "eof";
                break;
            }
            if (available > 0) {
                then = "more";
                break;
            }
            Sleep(20);
        }
    }
    trace("service-stop", {{"read", bytes}, {"zero", zero ? "true" : "false"}, {"then", then}});
    // Runs on a non-daemon thread. systemExit ends the process with `code` after the delay,
    // whatever main is doing.
    Sleep(static_cast<DWORD>(delayMs));
    systemExit(code);
}

// How many times main has run with this trace, this run included: the children of a
// service, one after the other, share one trace.
int mainRuns() {
    // Opened with read and write sharing so the trace can be read while it is still open for
    // writing. If the trace file does not exist, the count is 0.
    HANDLE file = CreateFileW(traceFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    // Counts trace lines that begin with "main" and a tab: one at the very start of the file, plus
    // one after each newline. Since launcherMain traces its "main" line before running steps, a
    // service's second child sees 2.
    int runs = text.rfind("main\t", 0) == 0 ? 1 : 0;
    for (size_t at = text.find("\nmain\t"); at != std::string::npos; at = text.find("\nmain\t", at + 1)) ++runs;
    return runs;
}

// Writes `count` bytes to standard output and as many to standard error, in lines.
void writeOutput(long long count) {
    // Builds a 1024-line block once and writes it in slices. The last slice is cut to what is
    // left, so a count that is not a multiple of the line length ends mid-line.
    std::string chunk;
    for (int i = 0; i < 1024; ++i) chunk += "output line of the stand-in, sixty-three characters long ....\r\n";
    // Each stream gets the full count, so the process writes twice `count` bytes in total. A count
    // of zero or less writes nothing.
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        long long left = count;
        while (left > 0) {
            size_t n = left < static_cast<long long>(chunk.size()) ? static_cast<size_t>(left) : chunk.size();
            writeStd(stream, std::string_view(chunk.data(), n));
            left -= static_cast<long long>(n);
        }
    }
}

// A loopback server that plays the application's health end point: "tcp" accepts
// connections, "http503" and "httphang" answer "200 OK" to an HTTP request. When
// `degrade` is set it turns bad after `goodMs`: "tcp" stops listening, "http503"
// answers 503, "httphang" takes requests and never answers. Runs until the process ends.
void serveHealth(int port, const std::string& kind, int goodMs, bool degrade) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // The listener binds to loopback only. SO_REUSEADDR lets the bind succeed on a port that other
    // sockets still hold.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    // On a failed bind or listen, traces the Winsock error and returns. The thread ends and the
    // process carries on without a server.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) {
        trace("serve", {{"port", std::to_string(port)}, {"error", std::to_string(WSAGetLastError())}});
        closesocket(listener);
        return;
    }
    trace("serve", {{"port", std::to_string(port)}, {"kind", kind}});
    // Without `degrade`, `bad` is never true and the server stays good for the life of the
    // process.
    ULONGLONG badFrom = GetTickCount64() + static_cast<ULONGLONG>(goodMs);
    std::vector<SOCKET> hanging;
    for (;;) {
        // Re-checked on every pass. Because select waits at most 50 ms, the switch to bad happens
        // within about 50 ms of `goodMs` even when no client connects.
        bool bad = degrade && GetTickCount64() >= badFrom;
        // Closing the listener makes later connects to the port fail. Returning ends the daemon
        // thread.
        if (bad && kind == "tcp") {
            closesocket(listener);
            trace("serve", {{"port", std::to_string(port)}, {"degraded", kind}});
            return;
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval wait{0, 50000};
        // Both a timeout and a select error just go round again.
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        if (kind != "tcp") {
            char request[2048];
            // One recv of up to 2048 bytes, not parsed. Every request gets the same reply.
            recv(client, request, sizeof request, 0);
            // Hanging sockets stay open and unanswered until the process ends, so the client waits
            // on its own timeout.
            if (bad && kind == "httphang") {
                hanging.push_back(client);
                continue;
            }
            const char* reply = bad ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"
                                    : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            send(client, reply, static_cast<int>(std::strlen(reply)), 0);
        }
        // For "tcp" a connection is accepted and closed at once, with nothing sent.
        closesocket(client);
        // Each check answered well: a test waits for these rather than for a time.
        if (!bad) trace("answered", {{"pid", std::to_string(GetCurrentProcessId())}});
    }
}

// Runs the steps of standin.main; false when a step threw (the exception is pending).
bool runMainSteps(EnvImpl& env, const ClassInfo* cls, const Object* args) {
    // standin.main holds steps separated by ';', each a name with an optional ':' and argument.
    // Steps run in order on the calling thread.
    std::string steps = prop("standin.main");
    if (steps.empty()) return true;
    for (const std::string& step : split(steps, ';')) {
        if (step.empty()) continue;
        // Only the first colon splits, so an argument may hold colons: "print:a:b" prints "a:b".
        size_t colon = step.find(':');
        std::string name = step.substr(0, colon);
        std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        trace("step", {{"name", name}, {"arg", optionUtf8(arg)}});
        if (name == "print") {
            println(STD_OUTPUT_HANDLE, optionUtf8(arg));
        } else if (name == "eprint") {
            println(STD_ERROR_HANDLE, optionUtf8(arg));
        } else if (name == "args") {
            for (size_t i = 0; i < args->elems.size(); ++i)
                println(STD_OUTPUT_HANDLE, "arg[" + std::to_string(i) + "]=" + describe(args->elems[i]));
        } else if (name == "prop") {
            // Prints the raw property value, or says the property is not set when the key is
            // absent.
            auto it = vm().props.find(arg);
            println(STD_OUTPUT_HANDLE,
                    optionUtf8(arg) + (it == vm().props.end() ? " is not set" : "=" + optionUtf8(it->second)));
        } else if (name == "env") {
            std::wstring value = envVar(fromAnsi(arg).c_str());
            println(STD_OUTPUT_HANDLE, optionUtf8(arg) + "=" + toUtf8(value));
        } else if (name == "cwd") {
            // If the directory needs more room than the buffer, GetCurrentDirectoryW returns the
            // size it needs. On failure it returns 0. In both cases "cwd=" is printed with an
            // empty path.
            wchar_t dir[MAX_PATH * 4];
            DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, dir);
            println(STD_OUTPUT_HANDLE, "cwd=" + toUtf8(std::wstring_view(dir, n < MAX_PATH * 4 ? n : 0)));
        } else if (name == "sleep") {
            // Blocks this thread, so later steps wait for the sleep.
            Sleep(static_cast<DWORD>(toInt(arg, 0)));
        } else if (name == "thread" || name == "daemon") {
            // "thread" starts a non-daemon thread, which keeps DestroyJavaVM waiting `ms`
            // milliseconds. "daemon" starts one that does not.
            int ms = toInt(arg, 0);
            startThread(name == "daemon", "sleep " + std::to_string(ms), [ms] { Sleep(static_cast<DWORD>(ms)); });
        } else if (name == "stdin") {
            // Blocks the steps until a "0" line or end of input.
            trace("stdin", {{"end", readStdinUntilZero()}});
        } else if (name == "watchstdin") {
            // Watches input on a non-daemon thread and ends the process with `code` when a "0"
            // line or end of input comes. Meanwhile the later steps go on.
            int code = toInt(arg, 0);
            startThread(false, "watch stdin", [code] {
                trace("stdin", {{"end", readStdinUntilZero()}});
                systemExit(code);
            });
        } else if (name == "servicestop") {
            // servicestop:<code>[,<delayMs>]. For example, "3" exits with 3 at once, and "3,500"
            // exits with 3 after 500 ms.
            size_t comma = arg.find(',');
            int code = toInt(arg.substr(0, comma), 0);
            int delayMs = comma == std::string::npos ? 0 : toInt(arg.substr(comma + 1), 0);
            startThread(false, "service stop", [code, delayMs] { serviceStop(code, delayMs); });
        } else if (name == "serve") {
            // serve:<port>,<kind>,<goodMs>: only the first run of main degrades.
            std::vector<std::string> parts = split(arg, ',');
            // A missing port parses as 0. A missing kind is "tcp". Degrading needs a third part,
            // so "8080,http503,3000" turns bad after 3 s, but only in the first run; "8080" never
            // degrades.
            int port = toInt(parts.size() > 0 ? parts[0] : "", 0);
            std::string kind = parts.size() > 1 ? parts[1] : "tcp";
            int goodMs = toInt(parts.size() > 2 ? parts[2] : "", 0);
            // mainRuns() is at most 1 only in a service's first child, or when there is no trace
            // file.
            bool degrade = parts.size() > 2 && mainRuns() <= 1;
            startThread(true, "serve " + arg, [port, kind, goodMs, degrade] { serveHealth(port, kind, goodMs, degrade); });
        } else if (name == "ready") {
            // TarvoService.ready(): the service's token back on the process's standard output;
            // what the step names follows the token on the line.
            std::string token = toUtf8(envVar(L"TARVO_READY_TOKEN"));
            // Traces only whether a token was given. Without one nothing is written, and `arg`
            // follows the token with no separator.
            trace("ready", {{"token", token.empty() ? "none" : "given"}});
            if (!token.empty()) writeStd(STD_OUTPUT_HANDLE, "tarvo-ready " + token + arg + "\r\n");
        } else if (name == "alive") {
            // alive:<count>,<everyMs>[,forged]: TarvoService.alive()'s line, from a thread of
            // its own; forged: with a token the service never gave.
            std::vector<std::string> parts = split(arg, ',');
            // The count defaults to 1 and the interval to 0. A third part of any content swaps in
            // a fixed token instead of the one from the environment.
            int count = toInt(parts.size() > 0 ? parts[0] : "", 1);
            int everyMs = toInt(parts.size() > 1 ? parts[1] : "", 0);
            std::string token = parts.size() > 2 ? "0123456789abcdef0123456789abcdef" : toUtf8(envVar(L"TARVO_ALIVE_TOKEN"));
            // The interval from the environment is only traced; the loop uses `everyMs` from the
            // step.
            trace("alive", {{"token", token.empty() ? "none" : "given"}, {"every", toUtf8(envVar(L"TARVO_ALIVE_EVERY_MS"))}});
            startThread(true, "alive " + arg, [count, everyMs, token] {
                // An empty token makes the thread write nothing.
                for (int i = 0; i < count && !token.empty(); ++i) {
                    writeStd(STD_OUTPUT_HANDLE, "tarvo-alive " + token + "\r\n");
                    Sleep(static_cast<DWORD>(everyMs));
                }
            });
        } else if (name == "commit") {
            // commit:<MB>: commits memory a megabyte at a time and uses it, as a growing
            // heap does, until it has that much or Windows refuses.
            int wanted = toInt(arg, 0), got = 0;
            // Allocates 1 MiB blocks and writes one byte per 4096-byte page so each page is really
            // used. The blocks are never freed. Example: commit:512 refused after 300 blocks
            // traces mb=300 and refused=true.
            for (; got < wanted; ++got) {
                auto* block = static_cast<char*>(VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
                if (!block) break;
                for (size_t at = 0; at < (1 << 20); at += 4096) block[at] = 1;
            }
            trace("commit", {{"mb", std::to_string(got)}, {"refused", got < wanted ? "true" : "false"}});
        } else if (name == "output") {
            // Text that is not a number parses as 0 and writes nothing. The trace records the
            // argument as written.
            writeOutput(std::strtoll(arg.c_str(), nullptr, 10));
            trace("output", {{"bytes", arg}});
        } else if (name == "throw") {
            // The RuntimeException carries one frame, main of the launcher class. Returning false
            // skips every later step, and the exception stays pending on env.
            std::u16string message = fromOptionText(arg);
            Object* ex = vm().newThrowable("java/lang/RuntimeException", &message, {javaFrame(cls, "main")});
            setPending(env, ex, "java");
            return false;
        } else if (name == "exit") {
            // Ends the process here, so no later step runs.
            systemExit(toInt(arg, 0));
        } else if (name == "exitfirst") {
            // exitfirst:<runs>[,<code>] exits with `code`, which defaults to 1, while this is
            // among the first `runs` runs. Example: "exitfirst:2,7" exits with 7 in runs 1 and 2;
            // the third run goes on.
            size_t comma = arg.find(',');
            int runs = toInt(arg.substr(0, comma), 0);
            int code = comma == std::string::npos ? 1 : toInt(arg.substr(comma + 1), 1);
            if (mainRuns() <= runs) systemExit(code);
        } else {
            // An unknown name stops the steps with a pending IllegalArgumentException that names
            // the step.
            std::u16string message = u"unknown standin.main step: " + fromOptionText(name);
            Object* ex = vm().newThrowable("java/lang/IllegalArgumentException", &message, {javaFrame(cls, "main")});
            setPending(env, ex, "java");
            return false;
        }
    }
    return true;
}

// What tarvo-runtime.jar's WinLauncher throws for an argument array without its five
// launcher settings (a null array counts as none); the runtime's tests compare the texts.
void refuseTooFewSettings(EnvImpl& env, const ClassInfo* cls, size_t count) {
    // `count` is the argument count received. A null array is reported as 0.
    std::string text = "WinLauncher expects 5 launcher settings "
                       "(GUI flag, main class, error file, output file, append flag)"
                       " before the application's arguments, but got " +
                       std::to_string(count) + " argument(s)";
    std::u16string message = utf16(fromUtf8(text));
    setPending(env, vm().newThrowable("java/lang/IllegalArgumentException", &message, {javaFrame(cls, "main")}),
               "java");
}

Value launcherMain(EnvImpl& env, const ClassInfo* cls, const std::vector<Value>& args) {
    // args[0] is main's String[] argument, which may be null.
    const Object* array = args[0].obj;
    if (!array) {
        trace("main", {{"class", cls->name}, {"count", "null"}});
        refuseTooFewSettings(env, cls, 0);
        return {};
    }
    // The process id and tick let a test tell the runs apart when several children of one service
    // share the trace.
    trace("main", {{"class", cls->name},
                   {"count", std::to_string(array->elems.size())},
                   {"pid", std::to_string(GetCurrentProcessId())},
                   {"tick", tickNow()}});
    for (size_t i = 0; i < array->elems.size(); ++i) {
        const Object* element = array->elems[i];
        // A null element is traced as such rather than as text.
        if (element)
            trace("main-arg", {{"i", std::to_string(i)}, {"text", utf8(element->chars)}});
        else
            trace("main-arg", {{"i", std::to_string(i)}, {"null", "true"}});
    }
    // The runtime reads its five launcher settings first.
    if (array->elems.size() < 5) {
        refuseTooFewSettings(env, cls, array->elems.size());
        return {};
    }
    // The result is ignored. If a step threw, the exception stays pending on env and main returns
    // normally.
    runMainSteps(env, cls, array);
    return {};
}

}  // namespace

void defineJavaSide(Vm& v) {
    // Object and Class come first because the mirror objects need Class to exist. These two get
    // their mirrors here, each pointing back to its class.
    ClassInfo* object = v.defineClass("java/lang/Object", nullptr);
    ClassInfo* classClass = v.defineClass("java/lang/Class", object);
    for (ClassInfo* c : {object, classClass}) {
        c->mirror = v.newObject(classClass);
        c->mirror->mirrorOf = c;
    }
    ClassInfo* string = v.defineClass("java/lang/String", object);

    v.defineMethod(object, "<init>", "()V", false, [](EnvImpl&, Object*, const std::vector<Value>&) { return Value{}; });
    v.defineMethod(object, "toString", "()Ljava/lang/String;", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        return objValue(vm().newString(utf16(fromUtf8(describe(self)))));
    });
    // hashCode returns the object's stored hash, not one computed from its content.
    v.defineMethod(object, "hashCode", "()I", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        Value r;
        r.type = 'I';
        r.prim.i = self->hash;
        return r;
    });
    v.defineMethod(object, "getClass", "()Ljava/lang/Class;", false,
                   [](EnvImpl&, Object* self, const std::vector<Value>&) { return objValue(self->cls->mirror); });
    // getName reads the class the mirror stands for and gives its dotted name.
    v.defineMethod(classClass, "getName", "()Ljava/lang/String;", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        return objValue(vm().newString(utf16(fromUtf8(self->mirrorOf->dotted()))));
    });
    v.defineMethod(string, "toString", "()Ljava/lang/String;", false,
                   [](EnvImpl&, Object* self, const std::vector<Value>&) { return objValue(self); });
    v.defineMethod(string, "length", "()I", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        Value r;
        r.type = 'I';
        r.prim.i = static_cast<jint>(self->chars.size());
        return r;
    });

    ClassInfo* throwable = v.defineClass("java/lang/Throwable", object);
    v.defineMethod(throwable, "getMessage", "()Ljava/lang/String;", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        // Returns null when no message was set, which keeps a null message apart from an empty
        // one.
        return objValue(self->hasMessage ? vm().newString(self->message) : nullptr);
    });
    v.defineMethod(throwable, "toString", "()Ljava/lang/String;", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        return objValue(vm().newString(utf16(fromUtf8(throwableText(self)))));
    });
    v.defineMethod(throwable, "printStackTrace", "()V", false, [](EnvImpl&, Object* self, const std::vector<Value>&) {
        writeStd(STD_ERROR_HANDLE, stackTraceText(self));
        return Value{};
    });
    // Each class is defined under its java.lang superclass, so a check against a parent such as
    // RuntimeException or LinkageError matches its subclasses as it would in Java.
    ClassInfo* exception = v.defineClass("java/lang/Exception", throwable);
    ClassInfo* error = v.defineClass("java/lang/Error", throwable);
    ClassInfo* runtime = v.defineClass("java/lang/RuntimeException", exception);
    ClassInfo* linkage = v.defineClass("java/lang/LinkageError", error);
    // The inner defineClass returns the class it defines, which then serves as the parent.
    v.defineClass("java/lang/OutOfMemoryError", v.defineClass("java/lang/VirtualMachineError", error));
    v.defineClass("java/lang/NoClassDefFoundError", linkage);
    v.defineClass("java/lang/UnsatisfiedLinkError", linkage);
    ClassInfo* incompatible = v.defineClass("java/lang/IncompatibleClassChangeError", linkage);
    v.defineClass("java/lang/NoSuchMethodError", incompatible);
    v.defineClass("java/lang/ClassNotFoundException", v.defineClass("java/lang/ReflectiveOperationException", exception));
    ClassInfo* bounds = v.defineClass("java/lang/IndexOutOfBoundsException", runtime);
    v.defineClass("java/lang/ArrayIndexOutOfBoundsException", bounds);
    v.defineClass("java/lang/ArrayStoreException", runtime);
    v.defineClass("java/lang/NegativeArraySizeException", runtime);
    v.defineClass("java/lang/NullPointerException", runtime);
    v.defineClass("java/lang/IllegalArgumentException", runtime);

    const char* mainSig = "([Ljava/lang/String;)V";
    ClassInfo* winLauncher = v.defineClass("com/tarvo/runtime/WinLauncher", object);
    // Each launcher class captures its own ClassInfo, so launcherMain's trace and exception frames
    // name the class actually called.
    v.defineMethod(winLauncher, "main", mainSig, true, [winLauncher](EnvImpl& env, Object*, const std::vector<Value>& a) {
        return launcherMain(env, winLauncher, a);
    });
    // Accepts the splash settings and does nothing with them.
    v.defineMethod(winLauncher, "initAwtSplashConfig",
                   "(ZZLjava/lang/String;IILjava/lang/String;IILjava/lang/String;IILjava/lang/String;II)V", true,
                   [](EnvImpl&, Object*, const std::vector<Value>&) { return Value{}; });

    // A second launcher class under another package shares launcherMain and behaves the same.
    ClassInfo* zLauncher = v.defineClass("com/zandorium/runtime/launcher/WinLauncher", object);
    v.defineMethod(zLauncher, "main", mainSig, true, [zLauncher](EnvImpl& env, Object*, const std::vector<Value>& a) {
        return launcherMain(env, zLauncher, a);
    });

    ClassInfo* firstRun = v.defineClass("com/zandorium/runtime/launcher/FirstRun", object);
    // standin.firstRun=throw reaches it through standin.throwIn (applyThrowIn).
    v.defineMethod(firstRun, "firstRun", "()Z", true, [](EnvImpl&, Object*, const std::vector<Value>&) {
        // Any value other than exactly "false" gives true, "throw" included. The throw itself
        // comes from the throwIn table.
        return boolValue(prop("standin.firstRun", "true") != "false");
    });

    ClassInfo* common = v.defineClass("com/zandorium/runtime/installer/platform/win32/Common", object);
    // A no-op, so launcher start-up code that calls it succeeds.
    v.defineMethod(common, "initFromLauncher", "(Z)V", true,
                   [](EnvImpl&, Object*, const std::vector<Value>&) { return Value{}; });
    // The natives the helper library registers.
    v.defineMethod(common, "isAdmin", "()Z", true, nullptr, true);
    // Defined without a body here, like isAdmin above.
    v.defineMethod(common, "getProcessId", "()I", true, nullptr, true);
}

// standin.absent holds comma-separated entries. An entry with a slash and a dot after the last
// slash removes a method; any other entry hides a class.
void applyAbsent(Vm& v) {
    for (std::string entry : split(prop("standin.absent"), ',')) {
        if (entry.empty()) continue;
        // Searching for the dot only after the last slash keeps dots in earlier path parts from
        // being taken for the method separator.
        size_t slash = entry.rfind('/');
        size_t dot = entry.find('.', slash == std::string::npos ? 0 : slash);
        if (slash != std::string::npos && dot != std::string::npos) {
            // com/foo/Bar.method: the class stays, the method goes.
            if (ClassInfo* cls = v.lookupClass(entry.substr(0, dot))) {
                std::string method = entry.substr(dot + 1);
                auto& ms = cls->methods;
                for (auto it = ms.begin(); it != ms.end();) {
                    if ((*it)->name == method) {
                        // Every overload with the name goes. Its id is erased first, while the
                        // list entry still owns the method.
                        v.methodIds.erase(it->get());
                        it = ms.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // A method entry naming an unknown class is ignored.
            continue;
        }
        // An entry without a slash, such as "com.foo.Bar", is turned into "com/foo/Bar" and that
        // class is hidden. An unknown class is ignored.
        for (char& c : entry)
            if (c == '.') c = '/';
        if (ClassInfo* cls = v.lookupClass(entry)) cls->hidden = true;
    }
}

// Fills v.throwIn from standin.throwIn. It returns an error text for the first bad item, or empty
// when all items are good; items before a bad one stay recorded.
std::string applyThrowIn(Vm& v) {
    const std::string firstRunKey = "com/zandorium/runtime/launcher/FirstRun.firstRun";
    for (const std::string& item : split(prop("standin.throwIn"), ',')) {
        if (item.empty()) continue;
        size_t colon = item.find(':');
        std::string target = item.substr(0, colon);
        size_t dot = target.rfind('.');
        // The target needs a dot with text on both sides. "Bar." and ".run" are refused.
        if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
            return "standin.throwIn: '" + item + "' is not <class>.<method>[:<message>]";
        std::string className = target.substr(0, dot);
        std::string method = target.substr(dot + 1);
        for (char& c : className)
            if (c == '.') c = '/';
        ClassInfo* cls = v.lookupClass(className);
        // Array classes are refused even when the lookup finds them.
        if (!cls || cls->isArray()) return "standin.throwIn: unknown class '" + className + "' in '" + item + "'";
        bool found = false;
        // Only a static method with Java code counts, not a native one.
        for (const auto& m : cls->methods) found = found || (m->name == method && m->isStatic && !m->isNative);
        if (!found)
            return "standin.throwIn: unknown method '" + method + "' in '" + item + "' (" + className +
                   " has no static method of that name with Java code)";
        // Without a message the text is "<method> failed". A later item for the same method
        // replaces an earlier one.
        v.throwIn[className + "." + method] =
            colon == std::string::npos ? fromOptionText(method + " failed") : fromOptionText(item.substr(colon + 1));
    }
    // The older way to make firstRun throw; a standin.throwIn item for it wins.
    std::string mode = prop("standin.firstRun");
    // Applied only when no throwIn item already names firstRun.
    if ((mode == "throw" || mode.rfind("throw:", 0) == 0) && !v.throwIn.count(firstRunKey))
        v.throwIn[firstRunKey] = mode == "throw" ? u"firstRun failed" : fromOptionText(mode.substr(6));
    return {};
}

}  // namespace standin::jvm
