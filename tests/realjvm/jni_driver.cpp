// Drives the real-JVM bridge's jvm.dll through JNI directly, as a launcher would, for the
// tests of the bridge itself: realjvm_jni_driver <jvm.dll> <case> [option...]. Prints
// "name=value" lines on standard output; the options go to JNI_CreateJavaVM.
//
// Cases: "calls" (the functions a launcher uses, and more, each with its result),
// "refuse" (only creates the JVM and prints the result), and the misuses "pending",
// "deleted", "wrongarg", "wrongkind", "thread", "unimplemented", each of which the bridge
// must end with exit code 86.
#include <jni.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void put(const char* name, const std::string& value) {
    std::printf("%s=%s\n", name, value.c_str());
    std::fflush(stdout);
}

std::string text(JNIEnv* env, jobject s) {
    if (!s) return "<null>";
    const char* chars = env->GetStringUTFChars(static_cast<jstring>(s), nullptr);
    std::string out = chars;
    env->ReleaseStringUTFChars(static_cast<jstring>(s), chars);
    return out;
}

// The pending exception's toString, the exception cleared.
std::string caught(JNIEnv* env) {
    jthrowable ex = env->ExceptionOccurred();
    if (!ex) return "<none>";
    env->ExceptionClear();
    jclass cls = env->GetObjectClass(ex);
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    return text(env, env->CallObjectMethod(ex, toString));
}

int calls(JavaVM* vm, JNIEnv* env) {
    char version[16];
    std::snprintf(version, sizeof version, "0x%08lx", static_cast<unsigned long>(env->GetVersion()));
    put("version", version);

    jclass integer = env->FindClass("java/lang/Integer");
    jfieldID max = env->GetStaticFieldID(integer, "MAX_VALUE", "I");
    put("Integer.MAX_VALUE", std::to_string(env->GetStaticIntField(integer, max)));
    jmethodID valueOf = env->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;");
    jobject seven = env->CallStaticObjectMethod(integer, valueOf, 7);
    jmethodID intValue = env->GetMethodID(integer, "intValue", "()I");
    put("intValue", std::to_string(env->CallIntMethod(seven, intValue)));
    jfieldID value = env->GetFieldID(integer, "value", "I");
    put("Integer.value", std::to_string(env->GetIntField(seven, value)));

    jclass string = env->FindClass("java/lang/String");
    jstring hello = env->NewStringUTF("h\xc3\xa9llo");
    put("GetStringLength", std::to_string(env->GetStringLength(hello)));
    put("GetStringUTFLength", std::to_string(env->GetStringUTFLength(hello)));
    put("GetStringUTFChars", text(env, hello));
    jmethodID length = env->GetMethodID(string, "length", "()I");
    put("length", std::to_string(env->CallIntMethod(hello, length)));
    const jchar wide[] = {0x20ac, 'x'};
    jstring euro = env->NewString(wide, 2);
    const jchar* chars = env->GetStringChars(euro, nullptr);
    put("GetStringChars", std::to_string(chars[0]) + "," + std::to_string(chars[1]));
    env->ReleaseStringChars(euro, chars);
    jmethodID stringValueOf = env->GetStaticMethodID(string, "valueOf", "(I)Ljava/lang/String;");
    put("String.valueOf", text(env, env->CallStaticObjectMethod(string, stringValueOf, 42)));

    jclass math = env->FindClass("java/lang/Math");
    jvalue two[2];
    two[0].i = 4;
    two[1].i = 9;
    put("Math.max(II)", std::to_string(env->CallStaticIntMethodA(math, env->GetStaticMethodID(math, "max", "(II)I"), two)));
    put("Math.max(JJ)", std::to_string(env->CallStaticLongMethod(math, env->GetStaticMethodID(math, "max", "(JJ)J"),
                                                                 static_cast<jlong>(1) << 40, static_cast<jlong>(3))));
    put("Math.sqrt", std::to_string(env->CallStaticDoubleMethod(math, env->GetStaticMethodID(math, "sqrt", "(D)D"), 9.0)));
    jclass character = env->FindClass("java/lang/Character");
    put("Character.isDigit", env->CallStaticBooleanMethod(character, env->GetStaticMethodID(character, "isDigit", "(C)Z"),
                                                          static_cast<jchar>('7'))
                                 ? "true"
                                 : "false");

    jobjectArray array = env->NewObjectArray(3, string, nullptr);
    env->SetObjectArrayElement(array, 1, hello);
    put("GetArrayLength", std::to_string(env->GetArrayLength(array)));
    jobject back = env->GetObjectArrayElement(array, 1);
    put("IsSameObject", env->IsSameObject(back, hello) ? "true" : "false");
    put("IsSameObject(other)", env->IsSameObject(back, euro) ? "true" : "false");
    put("IsInstanceOf", env->IsInstanceOf(back, string) ? "true" : "false");
    jobject global = env->NewGlobalRef(back);
    env->DeleteLocalRef(back);
    put("global", text(env, global));
    env->DeleteGlobalRef(global);

    env->SetObjectArrayElement(array, 5, hello);
    put("index", caught(env));
    env->SetObjectArrayElement(array, 0, seven);
    put("store", caught(env));
    put("NewObjectArray(-1)", env->NewObjectArray(-1, string, nullptr) ? "array" : "null");
    put("negative", caught(env));
    put("FindClass(missing)", env->FindClass("com/x/Missing") ? "class" : "null");
    put("missing", caught(env));
    put("FindClass(dotted)", env->FindClass("java.lang.String") ? "class" : "null");
    put("dotted", caught(env));
    put("GetStaticMethodID(missing)", env->GetStaticMethodID(string, "nope", "()V") ? "id" : "null");
    put("nomethod", caught(env));
    put("GetStaticMethodID(instance)", env->GetStaticMethodID(string, "length", "()I") ? "id" : "null");
    put("wrongkind", caught(env));

    jmethodID parseInt = env->GetStaticMethodID(integer, "parseInt", "(Ljava/lang/String;)I");
    env->CallStaticIntMethod(integer, parseInt, env->NewStringUTF("x"));
    put("ExceptionCheck", env->ExceptionCheck() ? "true" : "false");
    std::fflush(stdout);
    env->ExceptionDescribe();  // the stack trace of parseInt, on standard error
    put("after describe", env->ExceptionCheck() ? "pending" : "clear");

    jclass runtimeException = env->FindClass("java/lang/RuntimeException");
    put("ThrowNew", std::to_string(env->ThrowNew(runtimeException, "boom")));
    jthrowable boom = env->ExceptionOccurred();
    env->ExceptionClear();
    put("Throw", std::to_string(env->Throw(boom)));
    env->ExceptionDescribe();

    jint destroyed = vm->DestroyJavaVM();
    put("DestroyJavaVM", std::to_string(destroyed));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: realjvm_jni_driver <jvm.dll> <case> [option...]\n");
        return 2;
    }
    std::string what = argv[2];
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        put("load", "failed " + std::to_string(GetLastError()));
        return 2;
    }
    using Create = jint(JNICALL*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(dll, "JNI_CreateJavaVM")));
    std::vector<JavaVMOption> options;
    for (int i = 3; i < argc; ++i) options.push_back(JavaVMOption{argv[i], nullptr});
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint created = create(&vm, reinterpret_cast<void**>(&env), &args);
    put("create", std::to_string(created));
    if (created != JNI_OK) return 1;

    if (what == "calls") return calls(vm, env);
    if (what == "refuse") return 0;
    jclass string = env->FindClass("java/lang/String");
    if (what == "pending") {
        env->FindClass("com/x/Missing");
        env->FindClass("java/lang/Object");  // the exception was not cleared
    } else if (what == "deleted") {
        env->DeleteLocalRef(string);
        env->GetStaticMethodID(string, "valueOf", "(I)Ljava/lang/String;");
    } else if (what == "wrongarg") {
        jclass integer = env->FindClass("java/lang/Integer");
        jmethodID parseInt = env->GetStaticMethodID(integer, "parseInt", "(Ljava/lang/String;)I");
        env->CallStaticIntMethod(integer, parseInt, integer);  // a Class where a String belongs
    } else if (what == "wrongkind") {
        jmethodID length = env->GetMethodID(string, "length", "()I");
        env->CallStaticIntMethod(string, length);
    } else if (what == "thread") {
        std::thread([&] { env->FindClass("java/lang/Object"); }).join();
    } else if (what == "unimplemented") {
        env->AllocObject(string);
    }
    put("survived", what);
    return 0;
}
