// The bridge's JNIEnv: every call the launcher makes becomes a request to the agent in
// Debian's JVM, which performs it with reflection. Before a request leaves, the caller is
// checked as strictly as the stand-in checks it (a misuse ends the process with exit
// code 86); the agent checks what only the JVM can see (the class of an argument, the
// class a method ID belongs to). Functions the bridge does not carry are violations too.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bridgevm.h"
#include "jnishared.h"
#include "jnislots.h"

namespace realjvm::vm {

namespace jni = standin::jni;
namespace jnishared = standin::jnishared;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using protocol::Op;

// Checks a JNIEnv call in a fixed order. The pointer must be the one EnvImpl the bridge created,
// not yet retired by DestroyJavaVM, and used on the thread that created the JVM. Unless the
// function is one JNI allows while an exception is pending, no exception may be pending. Any
// failure ends the process through violation, so a returned pointer can be used directly. The
// caller takes the bridge lock first, as the ENTER macros arrange.
EnvImpl* enter(JNIEnv* jenv, const char* fn, bool exceptionSafe) {
    Bridge& b = bridge();
    EnvImpl* env = reinterpret_cast<EnvImpl*>(jenv);
    // b.env stays empty until JNI_CreateJavaVM has finished, so a JNIEnv used before creation is
    // reported here instead of being dereferenced.
    if (!b.env || env != b.env.get()) violation(fn, "the JNIEnv pointer was not handed out by this JVM");
    if (!env->live) violation(fn, "the JNIEnv is used after DestroyJavaVM");
    if (env->thread != GetCurrentThreadId())
        violation(fn, "the JNIEnv of thread \"main\" (id " + std::to_string(env->thread) + ") is used on another thread (id " +
                          std::to_string(GetCurrentThreadId()) + ")");
    // exceptionSafe is true only for the functions that go through ENTER_SAFE. Every other entry
    // point refuses to run while an exception is pending.
    if (!exceptionSafe && env->pending) violation(fn, "called while an exception is pending");
    return env;
}

// Declares the lock guard and the EnvImpl pointer e in the calling function's own scope, so it can
// appear only once per function and must come first. The lock is then held for the whole call,
// including the round trip to the agent. The mutex is recursive, so helpers that take it again
// still work inside the call.
#define ENTER(fn)        \
    Lock hold(bridge().lock); \
    EnvImpl* e = enter(env, fn, false)
// Like ENTER, but lets the call through while an exception is pending.
#define ENTER_SAFE(fn)   \
    Lock hold(bridge().lock); \
    EnvImpl* e = enter(env, fn, true)

// Formats a handle or buffer address for violation messages; a handle with the value 42 becomes
// "0x2a". Thirty-two bytes hold "0x", sixteen hex digits and the terminating zero.
std::string hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Looks up a handle in the bridge's reference table. A deleted reference keeps its entry with live
// set to false, so a stale handle is reported as deleted, not as unknown. A handle that was never
// handed out is reported as foreign.
Ref& refOf(const char* fn, jobject handle, const std::string& what) {
    auto it = bridge().refs.find(reinterpret_cast<uintptr_t>(handle));
    if (it == bridge().refs.end()) violation(fn, what + " (" + hex(handle) + ") is not a reference this JVM handed out");
    if (!it->second.live)
        violation(fn, what + " (" + hex(handle) + ") is a deleted " + (it->second.global ? "global" : "local") + " reference");
    return it->second;
}

// The agent's ID of the object a reference stands for (0 for an allowed null).
int idOf(const char* fn, jobject handle, const std::string& what, bool allowNull) {
    // A null handle maps to ID 0, which the protocol uses for null. The what text names the
    // argument the way JNI's parameter names do, such as "argument obj".
    if (!handle) {
        if (allowNull) return 0;
        violation(fn, what + " is null");
    }
    return refOf(fn, handle, what).id;
}

// Every object the agent returns reaches the caller through this helper, as a new local reference
// to the agent's ID.
jobject local(int id) { return bridge().newRef(id, false); }

// Sends a request; a violation that the agent saw ends the process, an exception becomes
// the pending one. Returns the payload of a successful reply (empty after an exception).
std::string send(EnvImpl* e, const char* fn, const Writer& w, bool* threw = nullptr) {
    // A reply has three outcomes. A Violation reply carries the agent's message and ends the
    // process. An Exception reply carries the thrown object's ID, which becomes the pending
    // exception. Ok hands back the payload.
    Reply r = bridge().request(w);
    if (threw) *threw = false;
    if (r.status == protocol::Violation) {
        Reader reader(r.payload);
        violation(fn, utf8(reader.getChars()));
    }
    if (r.status == protocol::Exception) {
        Reader reader(r.payload);
        int id = reader.getInt();
        // The pending exception counts as one use of its ID, separate from any reference. The ID
        // therefore stays in use after the caller deletes every reference to the object;
        // clearPending or ExceptionDescribe gives that use back.
        e->pending = id;
        bridge().use(id);
        if (threw) *threw = true;
        // Only while tracing, a second request asks the agent for the exception's text, and the
        // trace shows "?" if that request fails. This request goes through request directly, not
        // send, so its outcome never changes the pending exception.
        if (tracing()) {
            Writer text(Op::TextOf);
            text.putInt(id);
            Reply described = bridge().request(text);
            Reader t(described.payload);
            trace("exception", {{"fn", fn}, {"text", described.status == protocol::Ok ? utf8(t.getChars()) : "?"}});
        }
        // A caller that passes no threw flag gets an empty payload after an exception. A Reader
        // over it yields 0 for every number, so that caller returns zero or null without checking.
        return {};
    }
    return r.payload;
}

// A method ID is the address of a MethodInfo made by lookupMethod. It is accepted only if that
// address is in the bridge's set, so an invented pointer is reported before it is dereferenced.
// Nothing here erases or frees these objects, so an accepted ID stays valid for the life of the
// process.
MethodInfo* checkMethodId(const char* fn, jmethodID id) {
    if (!id) violation(fn, "the method ID is null");
    auto* m = reinterpret_cast<MethodInfo*>(id);
    if (!bridge().methods.count(m)) violation(fn, "the method ID (" + hex(id) + ") was not handed out by this JVM");
    return m;
}

// Field IDs are checked the same way, against the FieldInfo addresses that lookupField recorded.
FieldInfo* checkFieldId(const char* fn, jfieldID id) {
    if (!id) violation(fn, "the field ID is null");
    auto* f = reinterpret_cast<FieldInfo*>(id);
    if (!bridge().fields.count(f)) violation(fn, "the field ID (" + hex(id) + ") was not handed out by this JVM");
    return f;
}


// Turns a descriptor into its Java spelling for messages. "I" gives "int". "[Ljava/lang/String;"
// recurses on the element type and gives "java.lang.String[]". "Ljava/util/List;" loses the L and
// the semicolon and its slashes become dots, giving "java.util.List". Any descriptor that is not
// primitive or an array is handled as an L...; form.
std::string javaTypeName(const std::string& descriptor) {
    switch (descriptor[0]) {
    case 'Z': return "boolean";
    case 'B': return "byte";
    case 'C': return "char";
    case 'S': return "short";
    case 'I': return "int";
    case 'J': return "long";
    case 'F': return "float";
    case 'D': return "double";
    case 'V': return "void";
    case '[': return javaTypeName(descriptor.substr(1)) + "[]";
    default: {
        std::string name = descriptor.substr(1, descriptor.size() - 2);
        for (char& c : name)
            if (c == '/') c = '.';
        return name;
    }
    }
}

// --- values ------------------------------------------------------------------------

// The arguments of a Call<Type>Method, from a va_list or a jvalue array.
struct ArgSource {
    // Exactly one source is set: ap for the ... and V forms, array for the A form. index counts
    // the jvalues already taken from the array.
    va_list* ap = nullptr;
    const jvalue* array = nullptr;
    size_t index = 0;

    // Reads the next argument for a descriptor type. From an array the jvalue is copied whole,
    // whatever the type. From a va_list the C default promotions apply: boolean, byte, char and
    // short arrive as int, and float arrives as double. Each is therefore read at its promoted
    // type and then narrowed; reading it at its own width would misalign every later argument.
    // Arrays and objects both come in as 'L' and are read as jobject.
    jvalue next(char type) {
        if (array) return array[index++];
        jvalue out{};
        switch (type) {
        case 'Z': out.z = static_cast<jboolean>(va_arg(*ap, int)); break;
        case 'B': out.b = static_cast<jbyte>(va_arg(*ap, int)); break;
        case 'C': out.c = static_cast<jchar>(va_arg(*ap, int)); break;
        case 'S': out.s = static_cast<jshort>(va_arg(*ap, int)); break;
        case 'I': out.i = va_arg(*ap, jint); break;
        case 'J': out.j = va_arg(*ap, jlong); break;
        case 'F': out.f = static_cast<jfloat>(va_arg(*ap, double)); break;
        case 'D': out.d = va_arg(*ap, double); break;
        default: out.l = va_arg(*ap, jobject); break;
        }
        return out;
    }
};

// Writes one value as a type tag byte followed by its big-endian bytes. Floats and doubles are
// sent as their raw bit patterns, so NaN payloads and negative zero reach the JVM unchanged. An
// object is sent as the agent ID the caller already resolved, 0 for null; its jvalue is not read.
void putValue(Writer& w, char type, const jvalue& v, int objectId) {
    w.putByte(static_cast<unsigned char>(type));
    switch (type) {
    case 'Z': w.putBool(v.z != JNI_FALSE); break;
    case 'B': w.putByte(static_cast<unsigned char>(v.b)); break;
    case 'C': w.putShort(v.c); break;
    case 'S': w.putShort(static_cast<uint16_t>(v.s)); break;
    case 'I': w.putInt(v.i); break;
    case 'J': w.putLong(v.j); break;
    case 'F': {
        uint32_t bits;
        std::memcpy(&bits, &v.f, 4);
        w.putInt(static_cast<int32_t>(bits));
        break;
    }
    case 'D': {
        uint64_t bits;
        std::memcpy(&bits, &v.d, 8);
        w.putLong(static_cast<int64_t>(bits));
        break;
    }
    default: w.putInt(objectId); break;
    }
}

// A returned value; an object becomes a new local reference.
jvalue getValue(Reader& r) {
    // The type comes from the tag the agent sent, not from what the caller asked for. invoke and
    // fieldValue have already checked the declared type against the function family.
    jvalue v{};
    char type = static_cast<char>(r.getByte());
    switch (type) {
    case 'Z': v.z = r.getBool() ? JNI_TRUE : JNI_FALSE; break;
    case 'B': v.b = static_cast<jbyte>(r.getByte()); break;
    case 'C': v.c = r.getShort(); break;
    case 'S': v.s = static_cast<jshort>(r.getShort()); break;
    case 'I': v.i = r.getInt(); break;
    case 'J': v.j = r.getLong(); break;
    case 'F': {
        uint32_t bits = static_cast<uint32_t>(r.getInt());
        std::memcpy(&v.f, &bits, 4);
        break;
    }
    case 'D': {
        uint64_t bits = static_cast<uint64_t>(r.getLong());
        std::memcpy(&v.d, &bits, 8);
        break;
    }
    case 'L': v.l = local(r.getInt()); break;
    // A 'V' tag from a void method, or the tag 0 read from an empty payload, leaves the zeroed
    // jvalue. The typed wrappers turn that into 0, false or null.
    default: break;
    }
    return v;
}

// --- the launcher's redirect settings ----------------------------------------------------

bool isLauncherMain(const MethodInfo* m) {
    // holder is the name the caller passed to FindClass. A class obtained any other way leaves
    // holder empty, and then no redirect conversion happens. Only the static main(String[]) of
    // these two class names qualifies.
    return m->isStatic && m->name == "main" && m->sig == "([Ljava/lang/String;)V" &&
           (m->holder == "com/tarvo/runtime/WinLauncher" || m->holder == "com/zandorium/runtime/launcher/WinLauncher");
}

// The launcher hands WinLauncher.main the error and output files as absolute Windows
// paths (settings 3 and 4); a Linux JVM gets them as Linux paths, the way the option
// texts reach it.
void convertRedirectSettings(EnvImpl* e, int arrayId) {
    // Works only on arrays the bridge made through NewObjectArray and mirrors in arrays. An
    // unknown array, or one with fewer than five settings, is left as it is.
    Bridge& b = bridge();
    auto it = b.arrays.find(arrayId);
    if (it == b.arrays.end() || it->second.size() < 5) return;
    // Indexes 2 and 3 are the zero-based positions of settings 3 and 4. A text that is not a drive
    // path is skipped, and so is one for which unixPath gives an empty result.
    for (int index : {2, 3}) {
        std::u16string text = it->second[static_cast<size_t>(index)];
        std::wstring windows(text.begin(), text.end());
        if (!isDrivePath(windows)) continue;
        std::string unix = unixPath(windows);
        if (unix.empty()) continue;
        std::wstring converted = wide(unix);
        // The Linux path becomes a new string on the agent's side and is stored into the array
        // there, so the JVM sees it without any call from the caller. The function names passed to
        // send are the JNI functions a caller would have used, so any report reads like theirs.
        Writer make(Op::NewString);
        make.putChars(utf16(converted));
        Reader r1(send(e, "NewString", make));
        int id = r1.getInt();
        Writer store(Op::SetElement);
        store.putInt(arrayId);
        store.putInt(index);
        store.putInt(id);
        send(e, "SetObjectArrayElement", store);
        // No reference was made for the new string, so its ID joins the IDs that nothing uses. The
        // array element still holds the string on the Java side.
        b.unused.push_back(id);
        // Updating the mirror means a second call with the same array finds a Linux path there.
        // isDrivePath rejects that path, so each path is converted only once.
        it->second[static_cast<size_t>(index)] = utf16(converted);
        trace("redirect-path", {{"i", std::to_string(index)}, {"windows", utf8(text)}, {"linux", unix}});
    }
}

// fn is the family name (CallStaticVoidMethod); form tells the V and A variants apart.
jvalue invoke(EnvImpl* e, const char* fn, char want, bool isStatic, jobject target, jmethodID id, ArgSource src) {
    // The checks run in this order: a valid method ID, the static or instance kind matching the
    // family, the declared return type matching want, a live target, then an argument source when
    // the method takes parameters. For example, a method with the signature
    // "(I[Ljava/lang/String;)Z" fits only the Boolean family, and its array parameter is sent as
    // 'L'.
    MethodInfo* m = checkMethodId(fn, id);
    // The name used for the method in messages. A method looked up on a class that FindClass did
    // not name shows "?" as its class.
    std::string what = (m->holder.empty() ? std::string("?") : m->holder) + "." + m->name + m->sig;
    if (m->isStatic != isStatic)
        violation(fn, "the method ID is of " + std::string(m->isStatic ? "the static method " : "the instance method ") + what);
    // To JNI an array is an object, so a method returning "[I" is called through the Object
    // family. Only the first character of the descriptor decides.
    char ret = m->ret[0] == '[' ? 'L' : m->ret[0];
    if (ret != want) violation(fn, "the method returns " + javaTypeName(m->ret) + ": " + what);
    int targetId = idOf(fn, target, isStatic ? "argument clazz" : "argument obj", false);
    // The ... and V forms always supply a va_list. Only an A call with a null jvalue array can
    // fail here, and only when the method takes parameters.
    if (src.array == nullptr && src.ap == nullptr && !m->params.empty()) violation(fn, "the argument array is null");

    // The request holds the member ID, the static flag, the target ID and the parameter count,
    // then one tagged value for each parameter in declaration order.
    Writer w(Op::Call);
    w.putInt(m->member);
    w.putBool(isStatic);
    w.putInt(targetId);
    w.putInt(static_cast<int32_t>(m->params.size()));
    // The object arguments' IDs are kept so that the launcher's main can be recognised by its
    // first argument, the settings array, once every argument has been written.
    std::vector<int> objectArgs;
    for (size_t i = 0; i < m->params.size(); ++i) {
        char type = m->params[i][0] == '[' ? 'L' : m->params[i][0];
        jvalue v = src.next(type);
        int objectId = 0;
        // An object argument may be null. Anything else must be a live reference, and it is
        // checked before the request leaves.
        if (type == 'L') objectId = idOf(fn, v.l, "argument " + std::to_string(i + 1), true);
        objectArgs.push_back(objectId);
        putValue(w, type, v, objectId);
    }
    // The paths are converted before the Call request goes out, so WinLauncher.main already
    // receives Linux paths.
    if (isLauncherMain(m) && !objectArgs.empty() && objectArgs[0]) convertRedirectSettings(e, objectArgs[0]);
    trace("call", {{"fn", fn}, {"class", m->holder}, {"name", m->name}, {"sig", m->sig}});

    bool threw = false;
    // send makes any exception pending. threw only tells this function that it happened.
    std::string payload = send(e, fn, w, &threw);
    trace("return", {{"fn", fn}, {"exception", threw ? "true" : "false"}});
    // After an exception the result is a zeroed jvalue, and the caller must check for the pending
    // exception.
    if (threw) return jvalue{};
    Reader r(payload);
    return getValue(r);
}

// Expands to the six non-void call functions for one return type: instance and static, each in the
// ..., V and A forms. All three forms trace and report under the family name, without a V or A
// suffix. The V forms work on a va_copy, so the caller's own va_list is left untouched. The result
// is cast from the jvalue member that matches the type.
#define CALLS(Type, ret, code, member)                                                                 \
    ret JNICALL Call##Type##Method(JNIEnv* env, jobject obj, jmethodID id, ...) {                       \
        ENTER("Call" #Type "Method");                                                                   \
        va_list ap;                                                                                     \
        va_start(ap, id);                                                                               \
        jvalue r = invoke(e, "Call" #Type "Method", code, false, obj, id, ArgSource{&ap});               \
        va_end(ap);                                                                                     \
        return static_cast<ret>(r.member);                                                              \
    }                                                                                                   \
    ret JNICALL Call##Type##MethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {             \
        ENTER("Call" #Type "Method");                                                                   \
        va_list ap;                                                                                     \
        va_copy(ap, args);                                                                              \
        jvalue r = invoke(e, "Call" #Type "Method", code, false, obj, id, ArgSource{&ap});               \
        va_end(ap);                                                                                     \
        return static_cast<ret>(r.member);                                                              \
    }                                                                                                   \
    ret JNICALL Call##Type##MethodA(JNIEnv* env, jobject obj, jmethodID id, const jvalue* args) {       \
        ENTER("Call" #Type "Method");                                                                   \
        return static_cast<ret>(invoke(e, "Call" #Type "Method", code, false, obj, id, ArgSource{nullptr, args}).member); \
    }                                                                                                   \
    ret JNICALL CallStatic##Type##Method(JNIEnv* env, jclass cls, jmethodID id, ...) {                  \
        ENTER("CallStatic" #Type "Method");                                                             \
        va_list ap;                                                                                     \
        va_start(ap, id);                                                                               \
        jvalue r = invoke(e, "CallStatic" #Type "Method", code, true, cls, id, ArgSource{&ap});          \
        va_end(ap);                                                                                     \
        return static_cast<ret>(r.member);                                                              \
    }                                                                                                   \
    ret JNICALL CallStatic##Type##MethodV(JNIEnv* env, jclass cls, jmethodID id, va_list args) {        \
        ENTER("CallStatic" #Type "Method");                                                             \
        va_list ap;                                                                                     \
        va_copy(ap, args);                                                                              \
        jvalue r = invoke(e, "CallStatic" #Type "Method", code, true, cls, id, ArgSource{&ap});          \
        va_end(ap);                                                                                     \
        return static_cast<ret>(r.member);                                                              \
    }                                                                                                   \
    ret JNICALL CallStatic##Type##MethodA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {  \
        ENTER("CallStatic" #Type "Method");                                                             \
        return static_cast<ret>(invoke(e, "CallStatic" #Type "Method", code, true, cls, id, ArgSource{nullptr, args}).member); \
    }

// Nine return types with six functions each. Void needs its own macro because there is no value to
// cast and return.
CALLS(Object, jobject, 'L', l)
CALLS(Boolean, jboolean, 'Z', z)
CALLS(Byte, jbyte, 'B', b)
CALLS(Char, jchar, 'C', c)
CALLS(Short, jshort, 'S', s)
CALLS(Int, jint, 'I', i)
CALLS(Long, jlong, 'J', j)
CALLS(Float, jfloat, 'F', f)
CALLS(Double, jdouble, 'D', d)

#define VOID_CALLS                                                                                     \
    void JNICALL CallVoidMethod(JNIEnv* env, jobject obj, jmethodID id, ...) {                          \
        ENTER("CallVoidMethod");                                                                        \
        va_list ap;                                                                                     \
        va_start(ap, id);                                                                               \
        invoke(e, "CallVoidMethod", 'V', false, obj, id, ArgSource{&ap});                               \
        va_end(ap);                                                                                     \
    }                                                                                                   \
    void JNICALL CallVoidMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {                \
        ENTER("CallVoidMethod");                                                                        \
        va_list ap;                                                                                     \
        va_copy(ap, args);                                                                              \
        invoke(e, "CallVoidMethod", 'V', false, obj, id, ArgSource{&ap});                               \
        va_end(ap);                                                                                     \
    }                                                                                                   \
    void JNICALL CallVoidMethodA(JNIEnv* env, jobject obj, jmethodID id, const jvalue* args) {          \
        ENTER("CallVoidMethod");                                                                        \
        invoke(e, "CallVoidMethod", 'V', false, obj, id, ArgSource{nullptr, args});                     \
    }                                                                                                   \
    void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID id, ...) {                     \
        ENTER("CallStaticVoidMethod");                                                                  \
        va_list ap;                                                                                     \
        va_start(ap, id);                                                                               \
        invoke(e, "CallStaticVoidMethod", 'V', true, cls, id, ArgSource{&ap});                          \
        va_end(ap);                                                                                     \
    }                                                                                                   \
    void JNICALL CallStaticVoidMethodV(JNIEnv* env, jclass cls, jmethodID id, va_list args) {           \
        ENTER("CallStaticVoidMethod");                                                                  \
        va_list ap;                                                                                     \
        va_copy(ap, args);                                                                              \
        invoke(e, "CallStaticVoidMethod", 'V', true, cls, id, ArgSource{&ap});                          \
        va_end(ap);                                                                                     \
    }                                                                                                   \
    void JNICALL CallStaticVoidMethodA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {     \
        ENTER("CallStaticVoidMethod");                                                                  \
        invoke(e, "CallStaticVoidMethod", 'V', true, cls, id, ArgSource{nullptr, args});                \
    }
VOID_CALLS

// --- fields ----------------------------------------------------------------------------

jvalue fieldValue(EnvImpl* e, const char* fn, char want, bool isStatic, jobject target, jfieldID id) {
    // Reads a field with the same checks as invoke: a valid field ID, the static or instance kind,
    // and the family's type with arrays counted as objects; then the target. The tagged reply goes
    // through getValue, so an object field comes back as a new local reference. No threw flag is
    // passed: after an exception the empty payload decodes as tag 0, and the zeroed jvalue is
    // returned.
    FieldInfo* f = checkFieldId(fn, id);
    if (f->isStatic != isStatic)
        violation(fn, "the field ID is of " + std::string(f->isStatic ? "the static field " : "the instance field ") + f->name);
    char type = f->sig[0] == '[' ? 'L' : f->sig[0];
    if (type != want) violation(fn, "the field " + f->name + " is of type " + javaTypeName(f->sig));
    Writer w(Op::GetFieldValue);
    w.putInt(f->member);
    w.putInt(idOf(fn, target, isStatic ? "argument clazz" : "argument obj", false));
    std::string payload = send(e, fn, w);
    Reader r(payload);
    return getValue(r);
}

// Only getters are generated here. buildTable assigns no setter slots, so those keep the entries
// of the table it starts from.
#define FIELDS(Type, ret, code, member)                                                                \
    ret JNICALL Get##Type##Field(JNIEnv* env, jobject obj, jfieldID id) {                               \
        ENTER("Get" #Type "Field");                                                                     \
        return static_cast<ret>(fieldValue(e, "Get" #Type "Field", code, false, obj, id).member);       \
    }                                                                                                   \
    ret JNICALL GetStatic##Type##Field(JNIEnv* env, jclass cls, jfieldID id) {                          \
        ENTER("GetStatic" #Type "Field");                                                               \
        return static_cast<ret>(fieldValue(e, "GetStatic" #Type "Field", code, true, cls, id).member);  \
    }

FIELDS(Object, jobject, 'L', l)
FIELDS(Boolean, jboolean, 'Z', z)
FIELDS(Byte, jbyte, 'B', b)
FIELDS(Char, jchar, 'C', c)
FIELDS(Short, jshort, 'S', s)
FIELDS(Int, jint, 'I', i)
FIELDS(Long, jlong, 'J', j)
FIELDS(Float, jfloat, 'F', f)
FIELDS(Double, jdouble, 'D', d)

jfieldID lookupField(JNIEnv* env, const char* fn, jclass clazz, const char* name, const char* sig, bool isStatic) {
    // The class is checked before the name and the signature, so a call with a bad class and a
    // null name reports the class. The name and signature are converted from modified UTF-8 and
    // sent as UTF-16.
    ENTER(fn);
    int cls = idOf(fn, clazz, "argument clazz", false);
    if (!name) violation(fn, "the field name is null");
    if (!sig) violation(fn, "the field signature is null");
    Writer w(Op::GetField);
    w.putInt(cls);
    w.putChars(fromModifiedUtf8(name));
    w.putChars(fromModifiedUtf8(sig));
    w.putBool(isStatic);
    bool threw = false;
    std::string payload = send(e, fn, w, &threw);
    trace("call", {{"fn", fn}, {"name", name}, {"sig", sig}, {"result", threw ? "null" : "ok"}});
    // After an exception nothing is recorded, and the caller gets null with the exception pending.
    if (threw) return nullptr;
    Reader r(payload);
    // Each successful lookup allocates a new FieldInfo. Looking up the same field twice therefore
    // gives two different IDs, and both stay valid. The name and signature are kept for messages.
    auto* f = new FieldInfo{r.getInt(), name, sig, isStatic};
    bridge().fields.insert(f);
    return reinterpret_cast<jfieldID>(f);
}

jfieldID JNICALL GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return lookupField(env, "GetFieldID", clazz, name, sig, false);
}

jfieldID JNICALL GetStaticFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return lookupField(env, "GetStaticFieldID", clazz, name, sig, true);
}

// --- classes and methods -------------------------------------------------------------

jint JNICALL GetVersion(JNIEnv* env) {
    ENTER("GetVersion");
    (void)e;
    // The answer comes from the Java specification version the agent reported at creation,
    // whatever version the caller asked for.
    return bridge().jniVersion;
}

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    ENTER("FindClass");
    if (!name) violation("FindClass", "the class name is null");
    Writer w(Op::FindClass);
    w.putChars(fromModifiedUtf8(name));
    bool threw = false;
    std::string payload = send(e, "FindClass", w, &threw);
    trace("call", {{"fn", "FindClass"}, {"class", name}, {"result", threw ? "null" : "ok"}});
    if (threw) return nullptr;
    Reader r(payload);
    int id = r.getInt();
    jclass cls = static_cast<jclass>(local(id));
    // The name is stored under the agent ID exactly as the caller wrote it, with slashes;
    // lookupMethod later uses it as the method's holder. If FindClass returns the same ID again,
    // the later name overwrites the earlier one.
    bridge().classNames[id] = name;
    return cls;
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj) {
    ENTER("GetObjectClass");
    // No name is recorded for a class obtained this way. Methods looked up on it have an empty
    // holder, and messages show "?" for their class.
    Writer w(Op::GetObjectClass);
    w.putInt(idOf("GetObjectClass", obj, "argument obj", false));
    Reader r(send(e, "GetObjectClass", w));
    return static_cast<jclass>(local(r.getInt()));
}

jmethodID lookupMethod(JNIEnv* env, const char* fn, jclass clazz, const char* name, const char* sig, bool isStatic) {
    ENTER(fn);
    int cls = idOf(fn, clazz, "argument clazz", false);
    if (!name) violation(fn, "the method name is null");
    if (!sig) violation(fn, "the method signature is null");
    // The unique_ptr owns the MethodInfo until the agent answers. It is freed if the lookup
    // throws, and only a successful lookup releases it into the methods set.
    auto m = std::make_unique<MethodInfo>();
    // A void parameter makes the signature as malformed as a broken one.
    if (!jnishared::splitSignature(sig, m->params, m->ret) ||
        std::find(m->params.begin(), m->params.end(), "V") != m->params.end()) {
        // HotSpot finds no method with a malformed signature.
        m->params.clear();
        m->ret = "V";
    }
    // The request is sent even with a malformed signature. The agent's lookup decides the result,
    // and any exception it throws becomes pending.
    Writer w(Op::GetMethod);
    w.putInt(cls);
    w.putChars(fromModifiedUtf8(name));
    w.putChars(fromModifiedUtf8(sig));
    w.putBool(isStatic);
    bool threw = false;
    std::string payload = send(e, fn, w, &threw);
    // The holder is looked up even after an exception, so the trace names the class either way.
    auto known = bridge().classNames.find(cls);
    std::string holder = known != bridge().classNames.end() ? known->second : std::string();
    trace("call", {{"fn", fn}, {"class", holder}, {"name", name}, {"sig", sig}, {"result", threw ? "null" : "ok"}});
    if (threw) return nullptr;
    Reader r(payload);
    m->member = r.getInt();
    m->holder = holder;
    m->name = name;
    m->sig = sig;
    m->isStatic = isStatic;
    MethodInfo* raw = m.release();
    bridge().methods.insert(raw);
    return reinterpret_cast<jmethodID>(raw);
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return lookupMethod(env, "GetMethodID", clazz, name, sig, false);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
    return lookupMethod(env, "GetStaticMethodID", clazz, name, sig, true);
}

// obj may be null and the agent judges that case. The class must be a live reference.
jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject obj, jclass clazz) {
    ENTER("IsInstanceOf");
    Writer w(Op::IsInstance);
    w.putInt(idOf("IsInstanceOf", obj, "argument obj", true));
    w.putInt(idOf("IsInstanceOf", clazz, "argument clazz", false));
    Reader r(send(e, "IsInstanceOf", w));
    return r.getBool() ? JNI_TRUE : JNI_FALSE;
}

// --- exceptions ------------------------------------------------------------------------

jint JNICALL Throw(JNIEnv* env, jthrowable obj) {
    ENTER("Throw");
    int id = idOf("Throw", obj, "argument obj", false);
    // The agent is asked to check that the object is a Throwable. A Violation reply ends the
    // process inside send, so the pending state below is set only for an object the agent
    // accepted.
    Writer w(Op::IsThrowable);
    w.putInt(id);
    send(e, "Throw", w);
    // The pending exception shares the caller's ID and takes its own use of it. The caller may
    // then delete its reference while the exception stays pending.
    e->pending = id;
    bridge().use(id);
    trace("call", {{"fn", "Throw"}, {"result", "0"}});
    return JNI_OK;
}

jint JNICALL ThrowNew(JNIEnv* env, jclass clazz, const char* message) {
    ENTER("ThrowNew");
    Writer w(Op::ThrowNew);
    w.putInt(idOf("ThrowNew", clazz, "argument clazz", false));
    // A flag comes before the message, so a null message can be told apart from an empty one.
    w.putBool(message != nullptr);
    if (message) w.putChars(fromModifiedUtf8(message));
    bool threw = false;
    std::string payload = send(e, "ThrowNew", w, &threw);
    // If making the new exception threw, send has already made that exception pending, and JNI_ERR
    // tells the caller.
    if (threw) return JNI_ERR;
    Reader r(payload);
    int id = r.getInt();
    e->pending = id;
    bridge().use(id);
    return JNI_OK;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
    ENTER_SAFE("ExceptionOccurred");
    // Each call makes a new local reference that the caller owns. Deleting it does not affect the
    // pending exception, which holds its own use.
    return static_cast<jthrowable>(local(e->pending));
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    ENTER_SAFE("ExceptionCheck");
    return e->pending ? JNI_TRUE : JNI_FALSE;
}

// Drops the pending exception and gives back its use of the ID.
void clearPending(EnvImpl* e) {
    int id = e->pending;
    e->pending = 0;
    bridge().unuse(id);
}

void JNICALL ExceptionDescribe(JNIEnv* env) {
    ENTER_SAFE("ExceptionDescribe");
    if (!e->pending) return;
    Writer w(Op::Describe);
    w.putInt(e->pending);
    int id = e->pending;
    // The pending exception is cleared before the request, so that any exception thrown while
    // describing becomes the new pending one. The use is given back only after the agent has
    // described the object, so its ID cannot be released before then.
    e->pending = 0;  // describing clears, as JNI specifies
    send(e, "ExceptionDescribe", w);
    bridge().unuse(id);
    trace("call", {{"fn", "ExceptionDescribe"}});
}

void JNICALL ExceptionClear(JNIEnv* env) {
    ENTER_SAFE("ExceptionClear");
    clearPending(e);
}

// --- references ------------------------------------------------------------------------

void JNICALL DeleteLocalRef(JNIEnv* env, jobject obj) {
    ENTER_SAFE("DeleteLocalRef");
    (void)e;
    // Deleting null does nothing. This function may run while an exception is pending.
    if (!obj) return;
    Ref& ref = refOf("DeleteLocalRef", obj, "argument obj");
    if (ref.global) violation("DeleteLocalRef", "argument obj (" + hex(obj) + ") is a global reference");
    // The entry stays in refs, marked dead. A second delete, or any later use of the handle, is
    // then reported as a deleted reference.
    ref.live = false;
    bridge().unuse(ref.id);
}

void JNICALL DeleteGlobalRef(JNIEnv* env, jobject obj) {
    ENTER_SAFE("DeleteGlobalRef");
    (void)e;
    if (!obj) return;
    Ref& ref = refOf("DeleteGlobalRef", obj, "argument gref");
    // A local or global mismatch is a violation in either direction, so a handle must be deleted
    // by the matching function.
    if (!ref.global) violation("DeleteGlobalRef", "argument gref (" + hex(obj) + ") is a local reference");
    ref.live = false;
    bridge().unuse(ref.id);
}

jobject JNICALL NewLocalRef(JNIEnv* env, jobject obj) {
    ENTER("NewLocalRef");
    (void)e;
    // A new handle for the same agent ID. Local and global references differ only in the flag that
    // the delete functions check.
    return bridge().newRef(idOf("NewLocalRef", obj, "argument ref", true), false);
}

jobject JNICALL NewGlobalRef(JNIEnv* env, jobject obj) {
    ENTER("NewGlobalRef");
    (void)e;
    return bridge().newRef(idOf("NewGlobalRef", obj, "argument lobj", true), true);
}

jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b) {
    ENTER("IsSameObject");
    int x = idOf("IsSameObject", a, "argument obj1", true);
    int y = idOf("IsSameObject", b, "argument obj2", true);
    // Equal IDs, including two nulls, mean the same object without a round trip, and a null
    // against a non-null is false. Different IDs can still name the same object, so the agent
    // decides every other case.
    if (x == y) return JNI_TRUE;
    if (!x || !y) return JNI_FALSE;
    Writer w(Op::IsSame);
    w.putInt(x);
    w.putInt(y);
    Reader r(send(e, "IsSameObject", w));
    return r.getBool() ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacity) {
    ENTER("EnsureLocalCapacity");
    (void)e;
    // Local references are not counted, so any capacity that is not negative is granted.
    return capacity < 0 ? JNI_ERR : JNI_OK;
}

// --- strings ---------------------------------------------------------------------------

jstring newString(EnvImpl* e, const char* fn, const std::u16string& text) {
    // The text is recorded under the new ID, so that arrays filled with this string can be
    // mirrored for the redirect conversion.
    Writer w(Op::NewString);
    w.putChars(text);
    bool threw = false;
    std::string payload = send(e, fn, w, &threw);
    if (threw) return nullptr;
    Reader r(payload);
    int id = r.getInt();
    bridge().strings[id] = text;
    return static_cast<jstring>(local(id));
}

jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize length) {
    ENTER("NewString");
    if (length < 0) violation("NewString", "the length " + std::to_string(length) + " is negative");
    // A length of zero with null characters is allowed and makes an empty string.
    if (!chars && length > 0) violation("NewString", "the characters are null");
    return newString(e, "NewString", std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length)));
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes) {
    ENTER("NewStringUTF");
    if (!bytes) return nullptr;  // HotSpot returns null for a null text
    return newString(e, "NewStringUTF", fromModifiedUtf8(bytes));
}

std::u16string stringChars(EnvImpl* e, const char* fn, jstring str) {
    // Each query fetches the string's whole text from the agent. Nothing is cached, so
    // GetStringLength and GetStringChars each cost a round trip.
    Writer w(Op::StringChars);
    w.putInt(idOf(fn, str, "argument str", false));
    std::string payload = send(e, fn, w);
    Reader r(payload);
    return r.getChars();
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring str) {
    ENTER("GetStringLength");
    // The count is in UTF-16 units, as the agent sends them.
    return static_cast<jsize>(stringChars(e, "GetStringLength", str).size());
}

// As the stand-in: a copy without terminating zero, this text behind it, so that a caller
// that reads past the length shows it.
const char16_t kNoZero[] = u"~GetStringChars gives no terminating zero~";

const jchar* JNICALL GetStringChars(JNIEnv* env, jstring str, jboolean* isCopy) {
    ENTER("GetStringChars");
    // For the string "ab" the buffer holds 'a' and 'b', then the marker's characters, then a zero.
    // Only the first two belong to the string.
    std::u16string text = stringChars(e, "GetStringChars", str) + kNoZero;
    text += u'\0';
    auto* buffer = new jchar[text.size()];
    std::memcpy(buffer, text.data(), text.size() * sizeof(jchar));
    // The buffer's address is the only record of the loan. ReleaseStringChars must get the same
    // pointer back, and the bridge owns the buffer until then.
    bridge().lentChars.insert(buffer);
    if (isCopy) *isCopy = JNI_TRUE;
    return buffer;
}

void JNICALL ReleaseStringChars(JNIEnv* env, jstring str, const jchar* chars) {
    ENTER_SAFE("ReleaseStringChars");
    (void)e;
    // The string only has to be a live reference. The buffer is matched by its address alone.
    idOf("ReleaseStringChars", str, "argument str", false);
    if (!bridge().lentChars.erase(chars))
        violation("ReleaseStringChars", "the characters (" + hex(chars) + ") were not lent by GetStringChars");
    // The buffer was allocated with new[] by the matching Get function, so delete[] frees it.
    delete[] chars;
}

jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring str) {
    ENTER("GetStringUTFLength");
    // The byte count of the converted text, with no terminating zero counted.
    return static_cast<jsize>(toModifiedUtf8(stringChars(e, "GetStringUTFLength", str)).size());
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy) {
    ENTER("GetStringUTFChars");
    std::string text = toModifiedUtf8(stringChars(e, "GetStringUTFChars", str));
    // Unlike GetStringChars, this buffer ends with a zero right after the text.
    auto* buffer = new char[text.size() + 1];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    bridge().lentChars.insert(buffer);
    if (isCopy) *isCopy = JNI_TRUE;
    return buffer;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring str, const char* chars) {
    ENTER_SAFE("ReleaseStringUTFChars");
    (void)e;
    idOf("ReleaseStringUTFChars", str, "argument str", false);
    if (!bridge().lentChars.erase(chars))
        violation("ReleaseStringUTFChars", "the characters (" + hex(chars) + ") were not lent by GetStringUTFChars");
    delete[] chars;
}

// --- arrays ----------------------------------------------------------------------------

jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
    ENTER("GetArrayLength");
    Writer w(Op::ArrayLength);
    w.putInt(idOf("GetArrayLength", array, "argument array", false));
    // After an exception the empty payload reads as a length of 0.
    Reader r(send(e, "GetArrayLength", w));
    return r.getInt();
}

jobjectArray JNICALL NewObjectArray(JNIEnv* env, jsize length, jclass elementClass, jobject initial) {
    ENTER("NewObjectArray");
    // The initial element is resolved before the element class, so errors are reported in that
    // order. Both are checked before any request is sent.
    int init = idOf("NewObjectArray", initial, "argument initialElement", true);
    Writer w(Op::NewObjectArray);
    w.putInt(length);
    w.putInt(idOf("NewObjectArray", elementClass, "argument elementClass", false));
    w.putInt(init);
    bool threw = false;
    std::string payload = send(e, "NewObjectArray", w, &threw);
    trace("call", {{"fn", "NewObjectArray"}, {"arg", std::to_string(length)}, {"result", threw ? "null" : "ok"}});
    if (threw) return nullptr;
    Reader r(payload);
    int id = r.getInt();
    auto known = bridge().strings.find(init);
    // The mirror holds one text per element: the initial element's text if the bridge made that
    // string, otherwise empty texts. For example, a length of 5 with a null initial element gives
    // five empty texts, which SetObjectArrayElement then fills.
    bridge().arrays[id].assign(static_cast<size_t>(length), known != bridge().strings.end() ? known->second : u"");
    return static_cast<jobjectArray>(local(id));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
    ENTER("GetObjectArrayElement");
    Writer w(Op::GetElement);
    w.putInt(idOf("GetObjectArrayElement", array, "argument array", false));
    w.putInt(index);
    bool threw = false;
    std::string payload = send(e, "GetObjectArrayElement", w, &threw);
    if (threw) return nullptr;
    Reader r(payload);
    // The element comes back as a new local reference that the caller owns.
    return local(r.getInt());
}

void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) {
    ENTER("SetObjectArrayElement");
    int arrayId = idOf("SetObjectArrayElement", array, "argument array", false);
    int valueId = idOf("SetObjectArrayElement", value, "argument val", true);
    Writer w(Op::SetElement);
    w.putInt(arrayId);
    w.putInt(index);
    w.putInt(valueId);
    bool threw = false;
    send(e, "SetObjectArrayElement", w, &threw);
    // The mirror changes only after the agent has accepted the store.
    if (threw) return;
    auto known = bridge().arrays.find(arrayId);
    // An index outside the mirror is ignored. A value the bridge did not make as a string clears
    // that slot's text to empty.
    if (known != bridge().arrays.end() && index >= 0 && static_cast<size_t>(index) < known->second.size()) {
        auto text = bridge().strings.find(valueId);
        known->second[static_cast<size_t>(index)] = text != bridge().strings.end() ? text->second : u"";
    }
}

// --- natives and the VM ----------------------------------------------------------------

// Windows code cannot be bound as the natives of a Linux JVM: the call fails the way a
// refused registration does, with an exception the caller must clear.
jint JNICALL RegisterNatives(JNIEnv* env, jclass clazz, const JNINativeMethod* methods, jint count) {
    ENTER("RegisterNatives");
    // The arguments are checked as a real registration would check them, even though nothing gets
    // registered.
    idOf("RegisterNatives", clazz, "argument clazz", false);
    if (count < 0) violation("RegisterNatives", "the method count " + std::to_string(count) + " is negative");
    if (!methods && count > 0) violation("RegisterNatives", "the method array is null");
    // The exception class is looked up by name in the JVM, because its ID is needed to construct
    // the exception.
    Writer find(Op::FindClass);
    find.putChars(u"java/lang/UnsatisfiedLinkError");
    Reader r(send(e, "RegisterNatives", find));
    int errorClass = r.getInt();
    Writer w(Op::ThrowNew);
    w.putInt(errorClass);
    w.putBool(true);
    // The message names the first method and its signature, such as "run()V". With no methods it
    // is empty.
    std::string what = count > 0 && methods[0].name ? std::string(methods[0].name) + (methods[0].signature ? methods[0].signature : "") : "";
    w.putChars(utf16(wide("the real-JVM bridge cannot bind Windows functions as natives of a Linux JVM (" + what + ")")));
    Reader made(send(e, "RegisterNatives", w));
    int id = made.getInt();
    // No reference was made for the class, so its ID joins the IDs that nothing uses.
    bridge().unused.push_back(errorClass);
    // The exception becomes pending with one use of its ID, as after ThrowNew, and the caller gets
    // JNI_ERR.
    e->pending = id;
    bridge().use(id);
    trace("call", {{"fn", "RegisterNatives"}, {"result", "-1"}});
    return JNI_ERR;
}

jint JNICALL GetJavaVM(JNIEnv* env, JavaVM** out) {
    ENTER("GetJavaVM");
    (void)e;
    if (!out) violation("GetJavaVM", "the result pointer is null");
    *out = theJavaVM();
    return JNI_OK;
}

// --- the table -------------------------------------------------------------------------

[[noreturn]] void unimplemented(size_t index) {
    // Every slot the bridge does not carry ends up here with its index. The message names the
    // function and the slot.
    violation(jni::functionName(index), "the real-JVM bridge does not carry this function (JNIEnv slot " +
                                            std::to_string(index) + ", " + jni::slotName(index) + ")");
}

// Assigns the six call functions of one type. With Void it picks up the functions from VOID_CALLS,
// whose names follow the same pattern.
#define SET_CALLS(Type)                           \
    t.Call##Type##Method = Call##Type##Method;    \
    t.Call##Type##MethodV = Call##Type##MethodV;  \
    t.Call##Type##MethodA = Call##Type##MethodA;  \
    t.CallStatic##Type##Method = CallStatic##Type##Method;   \
    t.CallStatic##Type##MethodV = CallStatic##Type##MethodV; \
    t.CallStatic##Type##MethodA = CallStatic##Type##MethodA;
#define SET_FIELDS(Type)                  \
    t.Get##Type##Field = Get##Type##Field; \
    t.GetStatic##Type##Field = GetStatic##Type##Field;

JNINativeInterface_ buildTable() {
    // Starts from the table that reportingTable builds around unimplemented. Only the slots
    // assigned below are replaced.
    JNINativeInterface_ t = jni::reportingTable<unimplemented>();

    t.GetVersion = GetVersion;
    t.FindClass = FindClass;
    t.GetObjectClass = GetObjectClass;
    t.IsInstanceOf = IsInstanceOf;
    t.GetMethodID = GetMethodID;
    t.GetStaticMethodID = GetStaticMethodID;
    t.GetFieldID = GetFieldID;
    t.GetStaticFieldID = GetStaticFieldID;
    SET_CALLS(Object)
    SET_CALLS(Boolean)
    SET_CALLS(Byte)
    SET_CALLS(Char)
    SET_CALLS(Short)
    SET_CALLS(Int)
    SET_CALLS(Long)
    SET_CALLS(Float)
    SET_CALLS(Double)
    SET_CALLS(Void)
    SET_FIELDS(Object)
    SET_FIELDS(Boolean)
    SET_FIELDS(Byte)
    SET_FIELDS(Char)
    SET_FIELDS(Short)
    SET_FIELDS(Int)
    SET_FIELDS(Long)
    SET_FIELDS(Float)
    SET_FIELDS(Double)
    t.Throw = Throw;
    t.ThrowNew = ThrowNew;
    t.ExceptionOccurred = ExceptionOccurred;
    t.ExceptionCheck = ExceptionCheck;
    t.ExceptionDescribe = ExceptionDescribe;
    t.ExceptionClear = ExceptionClear;
    t.DeleteLocalRef = DeleteLocalRef;
    t.NewLocalRef = NewLocalRef;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.IsSameObject = IsSameObject;
    t.EnsureLocalCapacity = EnsureLocalCapacity;
    t.NewString = NewString;
    t.NewStringUTF = NewStringUTF;
    t.GetStringLength = GetStringLength;
    t.GetStringChars = GetStringChars;
    t.ReleaseStringChars = ReleaseStringChars;
    t.GetStringUTFLength = GetStringUTFLength;
    t.GetStringUTFChars = GetStringUTFChars;
    t.ReleaseStringUTFChars = ReleaseStringUTFChars;
    t.GetArrayLength = GetArrayLength;
    t.NewObjectArray = NewObjectArray;
    t.GetObjectArrayElement = GetObjectArrayElement;
    t.SetObjectArrayElement = SetObjectArrayElement;
    t.RegisterNatives = RegisterNatives;
    t.GetJavaVM = GetJavaVM;
    return t;
}

}  // namespace

const JNINativeInterface_* envTable() {
    // A function-local static: the table is built once, on first use, and the language makes that
    // initialisation thread-safe. The EnvImpl made by JNI_CreateJavaVM points at this one table.
    static const JNINativeInterface_ table = buildTable();
    return &table;
}

}  // namespace realjvm::vm
