// The bridge's invocation interface: JNI_CreateJavaVM starts Debian's java under Wine with
// the launcher's options and waits for the agent to connect; DestroyJavaVM lets that JVM
// end the way the java launcher ends one.
#include <cstdio>

#include "bridgevm.h"
#include "jnishared.h"

namespace realjvm::vm {

using standin::jnishared::hexVersion;
using standin::jnishared::supportedVersion;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

struct VmStruct {
    const JNIInvokeInterface_* functions;
};
VmStruct javaVm;

// How long the Linux side may take to start a JVM and connect its agent.
constexpr DWORD kAgentTimeoutMs = 120000;


// What GetVersion answers for a Java specification version ("1.8", "17", "21").
jint jniVersionFor(const std::string& spec) {
    if (spec.rfind("1.", 0) == 0) return JNI_VERSION_1_8;
    int major = std::atoi(spec.c_str());
    if (major >= 21) return 0x00150000;
    if (major >= 20) return 0x00140000;
    if (major >= 19) return 0x00130000;
    if (major >= 10) return JNI_VERSION_10;
    if (major == 9) return JNI_VERSION_9;
    return JNI_VERSION_1_8;
}

void checkVm(JavaVM* p, const char* fn) {
    if (reinterpret_cast<VmStruct*>(p) != &javaVm || !bridge().created)
        violation(fn, "the JavaVM pointer was not handed out by this JVM");
    if (bridge().destroyed) violation(fn, "the JavaVM is used after DestroyJavaVM");
}

jint JNICALL DestroyJavaVM(JavaVM* p) {
    Bridge& b = bridge();
    {
        Lock hold(b.lock);
        checkVm(p, "DestroyJavaVM");
        if (GetCurrentThreadId() != b.mainThread)
            violation("DestroyJavaVM", "the real-JVM bridge destroys its JVM from the thread that created it only");
        EnvImpl* env = b.env.get();
        if (env->pending) {
            // The destroying thread ends like any Java thread: its exception is uncaught.
            int id = env->pending;
            env->pending = 0;
            Writer w(protocol::Describe);
            w.putInt(id);
            b.request(w);
            b.unuse(id);
        }
        trace("destroy", {{"phase", "begin"}});
        b.destroying = true;
        b.request(Writer(protocol::Destroy));
    }
    // The agent's main has returned: the java launcher's DestroyJavaVM waits for the
    // application's non-daemon threads and runs the shutdown hooks, then java ends.
    int code = b.java->waitExit();
    std::string how = b.ending();
    if (code != 0 || how == "exit") endProcess(code);  // System.exit while destroying ends the process
    Lock hold(b.lock);
    b.env->live = false;
    b.destroyed = true;
    trace("destroy", {{"phase", "end"}, {"result", "0"}});
    return JNI_OK;
}

jint attach(JavaVM* p, void** penv, const char* fn) {
    Lock hold(bridge().lock);
    checkVm(p, fn);
    if (!penv) violation(fn, "the JNIEnv result pointer is null");
    if (GetCurrentThreadId() != bridge().mainThread)
        violation(fn, "the real-JVM bridge runs JNI on the thread that created the JVM only");
    *penv = bridge().env.get();
    return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM* p, void** penv, void*) { return attach(p, penv, "AttachCurrentThread"); }

jint JNICALL AttachCurrentThreadAsDaemon(JavaVM* p, void** penv, void*) {
    return attach(p, penv, "AttachCurrentThreadAsDaemon");
}

jint JNICALL DetachCurrentThread(JavaVM* p) {
    Lock hold(bridge().lock);
    checkVm(p, "DetachCurrentThread");
    if (GetCurrentThreadId() != bridge().mainThread) return JNI_OK;  // never attached
    violation("DetachCurrentThread", "the real-JVM bridge keeps the creating thread attached until DestroyJavaVM");
}

jint JNICALL GetEnv(JavaVM* p, void** penv, jint version) {
    Lock hold(bridge().lock);
    checkVm(p, "GetEnv");
    if (!penv) violation("GetEnv", "the JNIEnv result pointer is null");
    if (!supportedVersion(version) && version != JNI_VERSION_1_1) {
        *penv = nullptr;
        return JNI_EVERSION;
    }
    if (GetCurrentThreadId() != bridge().mainThread) {
        *penv = nullptr;
        return JNI_EDETACHED;
    }
    *penv = bridge().env.get();
    return JNI_OK;
}

const JNIInvokeInterface_ invokeTable = {
    nullptr, nullptr, nullptr, DestroyJavaVM, AttachCurrentThread, DetachCurrentThread, GetEnv, AttachCurrentThreadAsDaemon,
};

// One option of a VM options file (-XX:VMOptionsFile): HotSpot splits the file at white
// space outside quotes and drops the quotes, so every option is quoted, a double quote
// inside single quotes.
std::string quoteForOptionsFile(const std::string& option) {
    if (option.find('"') == std::string::npos) return "\"" + option + "\"";
    if (option.find('\'') == std::string::npos) return "'" + option + "'";
    std::string out;
    std::string run;
    for (char c : option) {
        if (c == '"') {
            out += "\"" + run + "\"'\"'";
            run.clear();
        } else {
            run += c;
        }
    }
    return out + "\"" + run + "\"";
}

std::wstring tempDirectory() {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    std::wstring dir(path, n);
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return dir;
}

bool writeBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(h);
    return ok;
}

jint refuse(jint code, const std::string& reason, const std::string& stderrText) {
    if (!stderrText.empty()) standin::writeStd(STD_ERROR_HANDLE, stderrText);
    trace("create", {{"result", std::to_string(code)}, {"reason", reason}});
    return code;
}

}  // namespace

JavaVM* theJavaVM() { return reinterpret_cast<JavaVM*>(&javaVm); }

}  // namespace realjvm::vm

using namespace realjvm;
using namespace realjvm::vm;

extern "C" JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    if (!args) violation("JNI_GetDefaultJavaVMInitArgs", "the argument pointer is null");
    return supportedVersion(static_cast<JavaVMInitArgs*>(args)->version) ? JNI_OK : JNI_EVERSION;
}

extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** buffer, jsize length, jsize* count) {
    Lock hold(bridge().lock);
    bool alive = bridge().created && !bridge().destroyed;
    if (count) *count = alive ? 1 : 0;
    if (alive && buffer && length > 0) buffer[0] = theJavaVM();
    return JNI_OK;
}

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* vmArgs) {
    const char* fn = "JNI_CreateJavaVM";
    Bridge& b = bridge();
    Lock hold(b.lock);
    if (!pvm || !penv) violation(fn, "the JavaVM or JNIEnv result pointer is null");
    if (!vmArgs) violation(fn, "the JavaVMInitArgs pointer is null");
    auto* args = static_cast<JavaVMInitArgs*>(vmArgs);
    *pvm = nullptr;
    *penv = nullptr;
    trace("init", {{"version", hexVersion(args->version)},
                   {"nOptions", std::to_string(args->nOptions)},
                   {"ignoreUnrecognized", args->ignoreUnrecognized ? "true" : "false"}});
    if (!supportedVersion(args->version)) return refuse(JNI_EVERSION, "unsupported JNI version " + hexVersion(args->version), {});
    if (args->nOptions < 0) violation(fn, "nOptions is negative (" + std::to_string(args->nOptions) + ")");
    if (args->nOptions > 0 && !args->options) violation(fn, "options is null with nOptions " + std::to_string(args->nOptions));
    if (b.destroyed) return refuse(JNI_ERR, "the JVM was destroyed and cannot be created again", {});
    if (b.created) return refuse(JNI_EEXIST, "a JVM exists already", {});

    // The options as the JVM gets them: Windows paths as Linux paths, the hooks kept here.
    std::vector<std::string> forwarded;
    std::vector<std::pair<std::string, std::string>> properties;
    for (jint i = 0; i < args->nOptions; ++i) {
        const JavaVMOption& o = args->options[i];
        if (!o.optionString) violation(fn, "option " + std::to_string(i) + " has a null optionString");
        std::string text = standin::toUtf8(standin::fromAnsi(o.optionString));
        trace("option", {{"i", std::to_string(i)}, {"text", text}});
        if (text == "exit") {
            b.exitHook = reinterpret_cast<void(JNICALL*)(jint)>(o.extraInfo);
            continue;
        }
        if (text == "abort") {
            b.abortHook = reinterpret_cast<void(JNICALL*)()>(o.extraInfo);
            continue;
        }
        if (text == "vfprintf") continue;  // the JVM's own messages reach standard error
        std::string converted = convertOption(text);
        if (converted != text) trace("option-converted", {{"i", std::to_string(i)}, {"text", converted}});
        forwarded.push_back(converted);
        if (converted.rfind("-D", 0) == 0) {
            size_t eq = converted.find('=');
            properties.emplace_back(converted.substr(2, eq == std::string::npos ? std::string::npos : eq - 2),
                                    eq == std::string::npos ? std::string() : converted.substr(eq + 1));
        }
    }

    std::wstring home = javaHomeOf(standin::thisModule());
    std::wstring agentJar = home + L"\\lib\\realjvm\\realjvm-agent.jar";
    if (GetFileAttributesW(agentJar.c_str()) == INVALID_FILE_ATTRIBUTES)
        return refuse(JNI_ERR, "no agent", "realjvm: the agent " + utf8(agentJar) + " is missing\r\n");

    // An earlier attempt's threads may still use theirs: it is kept, never destroyed.
    if (b.java) (void)b.java.release();
    b.java = std::make_unique<LinuxJava>();
    b.java->log = [](const std::string& line) { trace("stream", {{"event", line}}); };
    std::wstring optionsFile = tempDirectory() + L"\\realjvm-" + b.java->token() + L".vmoptions";
    std::string fileText;
    for (const std::string& option : forwarded) fileText += quoteForOptionsFile(option) + "\n";
    if (!writeBytes(optionsFile, fileText))
        return refuse(JNI_ERR, "options file", "realjvm: cannot write " + utf8(optionsFile) + "\r\n");

    // A JVM in a Windows process takes its temporary folder from the process; the
    // launcher's own options come later and win.
    std::vector<std::string> command{"-Xbootclasspath/a:" + unixPath(agentJar),
                                     "-Djava.io.tmpdir=" + unixPath(tempDirectory())};
    if (args->ignoreUnrecognized) command.push_back("-XX:+IgnoreUnrecognizedVMOptions");
    command.push_back("-XX:VMOptionsFile=" + unixPath(optionsFile));
    // The java launcher sets java.class.path after every option it was given ("." without
    // -cp): the class path the launcher assembled goes to it as -cp, empty when there is
    // none (a JVM in a process then has no class path).
    std::string classPath;
    for (const auto& [name, value] : properties)
        if (name == "java.class.path") classPath = value;
    command.push_back("-cp");
    command.push_back(classPath);
    command.push_back("tarvo.realjvm.Agent");
    for (size_t i = 0; i < forwarded.size(); ++i) trace("forward", {{"i", std::to_string(i)}, {"text", forwarded[i]}});

    std::string error;
    if (!b.java->start(home, command, true, true, error)) {
        DeleteFileW(optionsFile.c_str());
        return refuse(JNI_ERR, error, "realjvm: " + error + "\r\n");
    }
    trace("linux", {{"pid", std::to_string(b.java->javaPid())}});

    SOCKET agent = b.java->waitAgent(kAgentTimeoutMs);
    DeleteFileW(optionsFile.c_str());
    if (agent == INVALID_SOCKET) {
        if (!b.java->ended()) {
            b.java->releaseStderr(false);
            return refuse(JNI_ERR, "no agent", "realjvm: the JVM did not start within " +
                                                   std::to_string(kAgentTimeoutMs / 1000) + " seconds\r\n");
        }
        // The JVM refused to start: what it said comes out, as a JVM in a process says it.
        int code = b.java->waitExit();
        b.java->releaseStderr(true);
        return refuse(JNI_ERR, "java ended with exit code " + std::to_string(code), {});
    }

    b.agent = agent;
    std::string hello(4, '\0');
    if (!recvAll(agent, hello.data(), 4)) {
        b.java->releaseStderr(false);
        return refuse(JNI_ERR, "no hello", "realjvm: the agent did not say hello\r\n");
    }
    Reader version(hello);
    if (version.getInt() != protocol::kVersion) {
        b.java->releaseStderr(false);
        return refuse(JNI_ERR, "protocol", "realjvm: the agent speaks another protocol version\r\n");
    }
    auto readText = [&]() {
        std::string count(4, '\0');
        recvAll(agent, count.data(), 4);
        Reader c(count);
        int n = c.getInt();
        std::string raw(static_cast<size_t>(n) * 2, '\0');
        if (n > 0) recvAll(agent, raw.data(), raw.size());
        std::u16string text;
        Reader r(raw);
        for (int i = 0; i < n; ++i) text += static_cast<char16_t>(r.getShort());
        return utf8(text);
    };
    b.javaVersion = readText();
    b.jniVersion = jniVersionFor(readText());
    std::string pidBytes(8, '\0');
    recvAll(agent, pidBytes.data(), 8);
    Reader pidReader(pidBytes);
    b.javaPid = pidReader.getLong();
    b.startReader();

    auto env = std::make_unique<EnvImpl>();
    env->functions = envTable();
    env->thread = GetCurrentThreadId();
    b.mainThread = env->thread;
    b.env = std::move(env);

    Writer props(protocol::SetProperties);
    props.putInt(static_cast<int32_t>(properties.size()));
    for (const auto& [name, value] : properties) {
        props.putChars(utf16(wide(name)));
        props.putChars(utf16(wide(value)));
    }
    b.request(props);
    b.java->releaseStderr(false);

    // From now on the JVM's end is this process's end, unless DestroyJavaVM waits for it.
    b.java->onExit([](int code) {
        Bridge& br = bridge();
        if (br.destroying && code == 0 && br.ending() != "exit") return;
        endProcess(code);
    });

    javaVm.functions = &invokeTable;
    b.created = true;
    *pvm = theJavaVM();
    *penv = b.env.get();
    trace("create", {{"result", "0"}, {"java", b.javaVersion}, {"pid", std::to_string(b.javaPid)}});
    return JNI_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) trace("load", {{"path", standin::toUtf8(standin::modulePath(module))}});
    return TRUE;
}
