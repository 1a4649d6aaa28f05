// The floor of the start-up benchmark: the least a program can do to run the same Java
// application. It loads jvm.dll from the path it is given (no search, no version
// check, no configuration), creates the JVM with the options it is given, calls the
// launcher class's main with the arguments it is given and destroys the JVM.
//
//   floor.exe <jvm.dll> <launcher class> <number of options> <option>... <main argument>...
//
// Options are handed to the JVM in the ANSI code page, as the launcher hands them.
// Exit code 0 when main returned without exception, 1 otherwise.
#include <windows.h>

#include <jni.h>

#include <cstdlib>
#include <cwchar>

namespace {

using CreateJavaVM = jint(JNICALL*)(JavaVM**, void**, void*);

char* ansi(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!out) return nullptr;
    out[0] = 0;
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr);
    return out;
}

}  // namespace

// The C runtime splits the command line: no shell32.dll (and with it user32.dll) is
// loaded just for that.
int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    int optionCount = _wtoi(argv[3]);
    if (optionCount < 0 || 4 + optionCount > argc) return 2;

    HMODULE jvm = LoadLibraryW(argv[1]);
    auto create =
        jvm ? reinterpret_cast<CreateJavaVM>(reinterpret_cast<void*>(GetProcAddress(jvm, "JNI_CreateJavaVM"))) : nullptr;
    if (!create) return 1;

    auto* options = static_cast<JavaVMOption*>(std::calloc(static_cast<size_t>(optionCount) + 1, sizeof(JavaVMOption)));
    if (!options) return 1;
    for (int i = 0; i < optionCount; ++i) {
        options[i].optionString = ansi(argv[4 + i]);
        if (!options[i].optionString) return 1;
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_2;
    initArgs.nOptions = optionCount;
    initArgs.options = options;
    initArgs.ignoreUnrecognized = JNI_TRUE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (create(&vm, reinterpret_cast<void**>(&env), &initArgs) != JNI_OK) return 1;

    char* className = ansi(argv[2]);
    jclass launcher = className ? env->FindClass(className) : nullptr;
    jmethodID main = launcher ? env->GetStaticMethodID(launcher, "main", "([Ljava/lang/String;)V") : nullptr;
    jclass stringClass = main ? env->FindClass("java/lang/String") : nullptr;
    int first = 4 + optionCount;
    jobjectArray arguments = stringClass ? env->NewObjectArray(argc - first, stringClass, nullptr) : nullptr;
    if (!arguments) return 1;
    for (int i = first; i < argc; ++i) {
        jstring item = env->NewString(reinterpret_cast<const jchar*>(argv[i]), static_cast<jsize>(std::wcslen(argv[i])));
        if (!item) return 1;
        env->SetObjectArrayElement(arguments, i - first, item);
        env->DeleteLocalRef(item);
    }
    env->CallStaticVoidMethod(launcher, main, arguments);
    bool failed = env->ExceptionCheck();
    if (failed) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    vm->DestroyJavaVM();
    return failed ? 1 : 0;
}
