// The invocation interface: the three exports of jvm.dll and the JavaVM functions.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "jnienv.h"
#include "jnishared.h"

namespace standin::jvm {

using jnishared::hexVersion;
using jnishared::supportedVersion;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Its only member is the function-table pointer that a JavaVM* dereferences first, so the address
// of javaVm can be handed out as the JavaVM*.
struct VmStruct {
    const JNIInvokeInterface_* functions;
};
// The one VM of the process; its functions pointer is set only when JNI_CreateJavaVM succeeds.
VmStruct javaVm;


void checkVm(JavaVM* p, const char* fn) {
    // A pointer passes only if it is the address of javaVm and creation has succeeded; after
    // DestroyJavaVM, every call through it is reported as use after destroy.
    if (reinterpret_cast<VmStruct*>(p) != &javaVm || !vm().created)
        violation(fn, "the JavaVM pointer was not handed out by this JVM");
    if (vm().destroyed) violation(fn, "the JavaVM is used after DestroyJavaVM");
}

// vm().envs takes ownership; the raw pointer returned, bound to the calling thread's id, is what
// callers hand out as JNIEnv*.
EnvImpl* newEnv(const std::string& name, bool daemon) {
    auto env = std::make_unique<EnvImpl>();
    env->functions = envTable();
    env->thread = GetCurrentThreadId();
    env->threadName = name;
    env->daemon = daemon;
    EnvImpl* raw = env.get();
    vm().envs.push_back(std::move(env));
    return raw;
}

// Ends an environment: its local references die with it.
void retire(EnvImpl* env) {
    env->live = false;
    // Only this environment's non-global references are marked dead; global references outlive it.
    for (auto& [handle, ref] : vm().refs)
        if (!ref.global && ref.owner == env) ref.live = false;
}

// A native thread attached without the daemon flag keeps DestroyJavaVM waiting.
bool countsForDestroy(const EnvImpl* env) { return !env->daemon && env->threadName != "main"; }

void threadGone() {
    Vm& v = vm();
    std::lock_guard<std::mutex> hold(v.threadLock);
    --v.liveNonDaemon;
    // Wakes a DestroyJavaVM that is waiting for the count to reach zero.
    v.threadsChanged.notify_all();
}

// Works in two phases: checks and bookkeeping under vm().lock, then a wait on threadLock with
// vm().lock released. Attached threads can still take vm().lock to call DetachCurrentThread and
// lower the count; holding it through the wait would block both sides.
jint JNICALL DestroyJavaVM(JavaVM* p) {
    EnvImpl* env = nullptr;
    {
        Lock hold(vm().lock);
        checkVm(p, "DestroyJavaVM");
        env = vm().envOfCurrentThread();
        // An unattached caller gets a fresh, uncounted environment named DestroyJavaVM; a counted
        // caller takes itself off the count so that it does not wait for itself.
        if (!env) env = newEnv("DestroyJavaVM", false);
        else if (countsForDestroy(env)) threadGone();
        if (env->pending) {
            // The destroying thread ends like any Java thread: its exception is uncaught.
            Object* ex = env->pending;
            env->pending = nullptr;
            printUncaught(*env, ex);
        }
        int waiting;
        {
            std::lock_guard<std::mutex> threads(vm().threadLock);
            // Read only for the trace; the wait below checks the count itself.
            waiting = vm().liveNonDaemon;
        }
        trace("destroy", {{"phase", "begin"}, {"thread", env->threadName}, {"waitingFor", std::to_string(waiting)}});
    }
    {
        std::unique_lock<std::mutex> threads(vm().threadLock);
        // Returns at once when no counted thread is attached; with two attached, it wakes after
        // both have detached.
        vm().threadsChanged.wait(threads, [] { return vm().liveNonDaemon <= 0; });
    }
    Lock hold(vm().lock);
    // Every environment is retired after the wait, so all their local references die, and
    // destroyed blocks any further use of the JavaVM.
    for (auto& e : vm().envs) retire(e.get());
    vm().destroyed = true;
    trace("destroy", {{"phase", "end"}, {"result", "0"}});
    return JNI_OK;
}

jint attach(JavaVM* p, void** penv, void* args, bool daemon, const char* fn) {
    Lock hold(vm().lock);
    checkVm(p, fn);
    if (!penv) violation(fn, "the JNIEnv result pointer is null");
    // A thread that is already attached gets its existing environment back; args are neither
    // checked nor applied, and the thread is not counted twice.
    if (EnvImpl* existing = vm().envOfCurrentThread()) {
        *penv = existing;
        trace("call", {{"fn", fn}, {"result", "0"}, {"thread", existing->threadName}, {"already", "true"}});
        return JNI_OK;
    }
    // The default name takes the next number before args are read, so Thread-0, Thread-1 and so on
    // count every attempt, including refused and named ones.
    std::string name = "Thread-" + std::to_string(vm().nextThread++);
    if (args) {
        auto* a = static_cast<JavaVMAttachArgs*>(args);
        if (!supportedVersion(a->version)) {
            trace("call", {{"fn", fn}, {"version", hexVersion(a->version)}, {"result", "-3"}});
            return JNI_EVERSION;
        }
        if (a->name) name = a->name;
    }
    EnvImpl* env = newEnv(name, daemon);
    // Non-daemon threads raise liveNonDaemon, which DestroyJavaVM waits to see fall to zero.
    if (countsForDestroy(env)) {
        std::lock_guard<std::mutex> threads(vm().threadLock);
        ++vm().liveNonDaemon;
    }
    *penv = env;
    trace("call", {{"fn", fn}, {"result", "0"}, {"thread", name}, {"daemon", daemon ? "true" : "false"}});
    return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM* p, void** penv, void* args) {
    return attach(p, penv, args, false, "AttachCurrentThread");
}

jint JNICALL AttachCurrentThreadAsDaemon(JavaVM* p, void** penv, void* args) {
    return attach(p, penv, args, true, "AttachCurrentThreadAsDaemon");
}

jint JNICALL DetachCurrentThread(JavaVM* p) {
    Lock hold(vm().lock);
    checkVm(p, "DetachCurrentThread");
    EnvImpl* env = vm().envOfCurrentThread();
    // Detaching a thread that was never attached returns JNI_OK and only traces attached=false.
    if (!env) {
        trace("call", {{"fn", "DetachCurrentThread"}, {"result", "0"}, {"attached", "false"}});
        return JNI_OK;
    }
    // A pending exception is printed as uncaught before the environment is retired, as when a Java
    // thread ends.
    if (env->pending) {
        Object* ex = env->pending;
        env->pending = nullptr;
        printUncaught(*env, ex);
    }
    retire(env);
    if (countsForDestroy(env)) threadGone();
    trace("call", {{"fn", "DetachCurrentThread"}, {"result", "0"}, {"thread", env->threadName}});
    return JNI_OK;
}

jint JNICALL GetEnv(JavaVM* p, void** penv, jint version) {
    Lock hold(vm().lock);
    checkVm(p, "GetEnv");
    if (!penv) violation("GetEnv", "the JNIEnv result pointer is null");
    jint result = JNI_OK;
    EnvImpl* env = vm().envOfCurrentThread();
    // JNI_VERSION_1_1 is accepted here although supportedVersion leaves it out. An unsupported
    // version gives JNI_EVERSION and a null *penv even on an attached thread; an unattached thread
    // gets JNI_EDETACHED and null.
    if (!supportedVersion(version) && version != JNI_VERSION_1_1) {
        result = JNI_EVERSION;
        env = nullptr;
    } else if (!env) {
        result = JNI_EDETACHED;
    }
    *penv = env;
    trace("call", {{"fn", "GetEnv"}, {"version", hexVersion(version)}, {"result", std::to_string(result)}});
    return result;
}

// Slots follow the JNI invoke table: three reserved null entries, then DestroyJavaVM,
// AttachCurrentThread, DetachCurrentThread, GetEnv and AttachCurrentThreadAsDaemon.
const JNIInvokeInterface_ invokeTable = {
    nullptr, nullptr, nullptr, DestroyJavaVM, AttachCurrentThread, DetachCurrentThread, GetEnv, AttachCurrentThreadAsDaemon,
};

// --- options ---------------------------------------------------------------------------

bool isSize(const std::string& text) {
    // Digits, then at most one unit letter: "512m" and "1024" pass, while "", "m", "1gb" and
    // "1.5g" fail.
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0) return false;
    if (i == text.size()) return true;
    return i + 1 == text.size() && std::string_view("kKmMgGtT").find(text[i]) != std::string_view::npos;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

struct OptionVerdict {
    jint code = JNI_OK;  // JNI_OK: accepted or ignored
    bool ignored = false;
    std::string message;  // what HotSpot prints on a refusal
};

// Checks run in order (exact names, prefixes, sized options, -XX: flags, then the ignorable ones)
// and the first match decides; an empty verdict means accepted.
OptionVerdict judgeOption(const std::string& opt, bool ignoreUnrecognized) {
    static const char* const exact[] = {
        "-Xrs", "-Xint", "-Xmixed", "-Xcomp", "-Xbatch", "-Xcheck:jni", "-Xdebug", "-Xnoclassgc", "-Xnoagent",
        "-Xincgc", "-Xfuture", "-Xprof", "-Xconcurrentio", "-Xinternalversion", "-verbose", "-ea", "-da", "-esa",
        "-dsa", "-enableassertions", "-disableassertions", "-enablesystemassertions", "-disablesystemassertions",
        "--enable-preview", "vfprintf", "exit", "abort",
    };
    static const char* const prefixes[] = {
        "-D", "-verbose:", "-ea:", "-da:", "-enableassertions:", "-disableassertions:", "-javaagent:", "-agentlib:",
        "-agentpath:", "-Xrun", "-Xbootclasspath:", "-Xbootclasspath/a:", "-Xbootclasspath/p:", "-Xloggc:", "-Xlog",
        "-Xshare:", "-Xverify:", "--add-opens=", "--add-exports=", "--add-reads=", "--add-modules=",
        "--limit-modules=", "--patch-module=", "--illegal-access=", "--enable-native-access=",
    };
    for (const char* e : exact)
        if (opt == e) return {};
    for (const char* p : prefixes)
        if (startsWith(opt, p)) return {};
    static const std::pair<const char*, const char*> sized[] = {
        {"-Xmx", "Invalid maximum heap size: "},
        {"-Xms", "Invalid initial heap size: "},
        {"-Xmn", "Invalid maximum new generation size: "},
        {"-Xss", "Invalid thread stack size: "},
    };
    for (auto [prefix, complaint] : sized)
        if (startsWith(opt, prefix)) {
            // The value after the four-character prefix must be a size: -Xmx512m passes, while
            // -Xmx512mb gets JNI_EINVAL and "Invalid maximum heap size: -Xmx512mb".
            if (isSize(opt.substr(4))) return {};
            return {JNI_EINVAL, false, complaint + opt};
        }
    if (startsWith(opt, "-XX:")) {
        std::string flag = opt.substr(4);
        // A signed flag needs a name after its sign, and any other flag needs an '=': -XX:+UseG1GC
        // and -XX:MaxPermSize=256m pass, while -XX:+ and -XX:UseG1GC get JNI_EINVAL.
        if ((flag.size() > 1 && (flag[0] == '+' || flag[0] == '-')) || flag.find('=') != std::string::npos) return {};
        return {JNI_EINVAL, false, "Unrecognized VM option '" + flag + "'"};
    }
    // Only -X and underscore options can be ignored; any other unknown option fails with JNI_ERR
    // even when ignoreUnrecognized is set.
    if (ignoreUnrecognized && (startsWith(opt, "-X") || startsWith(opt, "_"))) return {JNI_OK, true, {}};
    return {JNI_ERR, false, "Unrecognized option: " + opt};
}

// Reads standin.outOfMemory ("NewString:3,NewObjectArray:1"); returns what is wrong with
// it, or nothing.
std::string parseOutOfMemory(const std::string& value, std::map<std::string, std::set<long>>& out) {
    size_t start = 0;
    // The loop runs while start is at most value.size(), so the last item is read without a
    // trailing comma; empty items from doubled or trailing commas are skipped.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string item = value.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) continue;
        size_t colon = item.find(':');
        std::string fn = item.substr(0, colon);
        std::string number = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        if (fn != "NewString" && fn != "NewObjectArray")
            return "standin.outOfMemory: unknown function '" + fn + "' in '" + item +
                   "' (only NewString and NewObjectArray can run out of memory)";
        // At most nine digits keep atol within range; a missing, non-numeric or zero count fails,
        // so "NewString" and "NewString:0" are both refused. "NewString:3,NewObjectArray:1" gives
        // NewString {3} and NewObjectArray {1}.
        bool digits = !number.empty() && number.size() <= 9;
        for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        long n = digits ? std::atol(number.c_str()) : 0;
        if (n < 1) return "standin.outOfMemory: '" + item + "' is not <Function>:<n> with n counting calls from 1";
        out[fn].insert(n);
    }
    return {};
}

// Writes HotSpot's message to stderr, traces the refusal and returns code, so callers can return
// it directly.
jint refuse(jint code, const std::string& reason, const std::string& stderrText) {
    if (!stderrText.empty()) writeStd(STD_ERROR_HANDLE, stderrText);
    trace("create", {{"result", std::to_string(code)}, {"reason", reason}});
    return code;
}

}  // namespace

JavaVM* theJavaVM() { return reinterpret_cast<JavaVM*>(&javaVm); }

}  // namespace standin::jvm

using namespace standin;
using namespace standin::jvm;

extern "C" JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    if (!args) violation("JNI_GetDefaultJavaVMInitArgs", "the argument pointer is null");
    jint version = static_cast<JavaVMInitArgs*>(args)->version;
    jint result = supportedVersion(version) ? JNI_OK : JNI_EVERSION;
    trace("call", {{"fn", "JNI_GetDefaultJavaVMInitArgs"}, {"version", hexVersion(version)}, {"result", std::to_string(result)}});
    return result;
}

// Always returns JNI_OK; count is 1 only between a successful create and DestroyJavaVM, and buffer
// is written only then, and only when length is positive.
extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** buffer, jsize length, jsize* count) {
    Lock hold(vm().lock);
    bool alive = vm().created && !vm().destroyed;
    if (count) *count = alive ? 1 : 0;
    if (alive && buffer && length > 0) buffer[0] = theJavaVM();
    trace("call", {{"fn", "JNI_GetCreatedJavaVMs"}, {"result", alive ? "1" : "0"}});
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* vmArgs) {
    const char* fn = "JNI_CreateJavaVM";
    Lock hold(vm().lock);
    if (!pvm || !penv) violation(fn, "the JavaVM or JNIEnv result pointer is null");
    if (!vmArgs) violation(fn, "the JavaVMInitArgs pointer is null");
    auto* args = static_cast<JavaVMInitArgs*>(vmArgs);
    *pvm = nullptr;
    *penv = nullptr;
    // Any nonzero value other than JNI_TRUE is traced as its number; the option check below treats
    // every value except JNI_FALSE as true.
    std::string ignore = args->ignoreUnrecognized == JNI_TRUE    ? "true"
                         : args->ignoreUnrecognized == JNI_FALSE ? "false"
                                                                 : std::to_string(args->ignoreUnrecognized);
    trace("init", {{"version", hexVersion(args->version)},
                   {"nOptions", std::to_string(args->nOptions)},
                   {"ignoreUnrecognized", ignore}});
    // The version is checked before the options, so a bad version is refused without any option
    // traces.
    if (!supportedVersion(args->version))
        return refuse(JNI_EVERSION, "unsupported JNI version " + hexVersion(args->version), {});
    if (args->nOptions < 0) violation(fn, "nOptions is negative (" + std::to_string(args->nOptions) + ")");
    if (args->nOptions > 0 && !args->options) violation(fn, "options is null with nOptions " + std::to_string(args->nOptions));
    // Every option is traced before the state checks, so a refused second create still records its
    // options.
    for (jint i = 0; i < args->nOptions; ++i) {
        const JavaVMOption& o = args->options[i];
        if (!o.optionString) violation(fn, "option " + std::to_string(i) + " has a null optionString");
        std::vector<Field> fields{{"i", std::to_string(i)}, {"text", toUtf8(fromAnsi(o.optionString))}};
        if (o.extraInfo) {
            char text[32];
            std::snprintf(text, sizeof text, "%p", o.extraInfo);
            fields.push_back({"extraInfo", text});
        }
        trace("option", fields);
    }

    Vm& v = vm();
    // A destroyed VM cannot be created again (JNI_ERR), and a live one gives JNI_EEXIST.
    if (v.destroyed) return refuse(JNI_ERR, "the JVM was destroyed and cannot be created again", {});
    if (v.created) return refuse(JNI_EEXIST, "a JVM exists already", {});

    std::map<std::string, std::string> props;
    for (jint i = 0; i < args->nOptions; ++i) {
        std::string opt = args->options[i].optionString;
        OptionVerdict verdict = judgeOption(opt, args->ignoreUnrecognized != JNI_FALSE);
        // The first refused option ends the call; the options after it are not judged.
        if (verdict.code != JNI_OK)
            return refuse(verdict.code, verdict.message,
                          verdict.message + "\r\nError: Could not create the Java Virtual Machine.\r\n"
                                            "Error: A fatal exception has occurred. Program will exit.\r\n");
        if (verdict.ignored) trace("option-ignored", {{"i", std::to_string(i)}, {"text", toUtf8(fromAnsi(opt))}});
        // HotSpot 8 accepts the permanent generation's options of Java 7 with a warning.
        for (const char* removed : {"-XX:MaxPermSize=", "-XX:PermSize="})
            if (startsWith(opt, removed))
                writeStd(STD_ERROR_HANDLE, "Java HotSpot(TM) 64-Bit Server VM warning: ignoring option " + opt.substr(4) +
                                               "; support was removed in 8.0\r\n");
        // A later -D for the same name overwrites an earlier one; "-Dx" gives x an empty value,
        // and "-Dx=a=b" gives "a=b".
        if (startsWith(opt, "-D")) {
            size_t eq = opt.find('=');
            if (eq == std::string::npos) props[opt.substr(2)] = "";
            else props[opt.substr(2, eq - 2)] = opt.substr(eq + 1);
        }
    }
    auto fails = props.find("standin.createFails");
    // "false" means no failure; "true" or an empty value fails with JNI_ERR, and any other value
    // is read by atoi as the code, so standin.createFails=-4 returns -4.
    if (fails != props.end() && fails->second != "false") {
        jint code = JNI_ERR;
        if (fails->second != "true" && !fails->second.empty()) code = std::atoi(fails->second.c_str());
        return refuse(code, "standin.createFails",
                      "Error occurred during initialization of VM\r\nCould not reserve enough space for object heap\r\n");
    }

    std::map<std::string, std::set<long>> outOfMemoryAt;
    auto oom = props.find("standin.outOfMemory");
    if (oom != props.end()) {
        std::string wrong = parseOutOfMemory(oom->second, outOfMemoryAt);
        if (!wrong.empty())
            return refuse(JNI_ERR, wrong,
                          wrong + "\r\nError: Could not create the Java Virtual Machine.\r\n"
                                  "Error: A fatal exception has occurred. Program will exit.\r\n");
    }

    // VM state changes only here, after every option check has passed, so an earlier refusal
    // leaves nothing behind.
    v.outOfMemoryAt = std::move(outOfMemoryAt);
    v.props = std::move(props);
    defineJavaSide(v);
    std::string wrongThrowIn = applyThrowIn(v);
    if (!wrongThrowIn.empty()) {
        // Back to nothing defined, as before this attempt.
        v.throwIn.clear();
        v.methodIds.clear();
        v.classes.clear();
        v.props.clear();
        return refuse(JNI_ERR, wrongThrowIn,
                      wrongThrowIn + "\r\nError: Could not create the Java Virtual Machine.\r\n"
                                     "Error: A fatal exception has occurred. Program will exit.\r\n");
    }
    applyAbsent(v);
    // The table is set and created is raised just before success, so checkVm accepts the pointer
    // only from here on.
    javaVm.functions = &invokeTable;
    v.created = true;
    // The creating thread becomes "main", which countsForDestroy never counts, so DestroyJavaVM
    // never waits for it.
    EnvImpl* env = newEnv("main", false);
    *pvm = theJavaVM();
    *penv = env;
    trace("create", {{"result", "0"}, {"thread", "main"}});
    return JNI_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Traces this DLL's path when a process loads it; other reasons only return TRUE.
    if (reason == DLL_PROCESS_ATTACH) trace("load", {{"path", toUtf8(modulePath(module))}});
    return TRUE;
}
