#include "jnicalls.h"

#include <string>

#include "log.h"

JavaVM* javaVm = nullptr;
JNIEnv* jniEnv = nullptr;

void clearFailedLookup() {
    if (jniEnv->ExceptionCheck()) jniEnv->ExceptionClear();
}

bool checkJavaException(bool describe) {
    jthrowable exception = jniEnv->ExceptionOccurred();
    if (!exception) return true;
    logError(L"an exception occurred");
    // Only exception-safe calls are legal while it is pending: take it aside, read its
    // text, then raise it again for the JVM's own description.
    jniEnv->ExceptionClear();
    jclass type = jniEnv->GetObjectClass(exception);
    jmethodID toString = type ? jniEnv->GetMethodID(type, "toString", "()Ljava/lang/String;") : nullptr;
    jstring text = toString ? static_cast<jstring>(jniEnv->CallObjectMethod(exception, toString)) : nullptr;
    if (jniEnv->ExceptionCheck()) {
        jniEnv->ExceptionClear();
        text = nullptr;
    }
    if (text) {
        const jchar* chars = jniEnv->GetStringChars(text, nullptr);
        if (chars) {
            std::wstring message(reinterpret_cast<const wchar_t*>(chars), static_cast<size_t>(jniEnv->GetStringLength(text)));
            jniEnv->ReleaseStringChars(text, chars);
            logError(L"%s", message.c_str());
        }
        jniEnv->DeleteLocalRef(text);
    }
    if (type) jniEnv->DeleteLocalRef(type);
    if (describe) {
        jniEnv->Throw(exception);
        jniEnv->ExceptionDescribe();
    }
    jniEnv->ExceptionClear();
    jniEnv->DeleteLocalRef(exception);
    return false;
}
