// A jvm.dll that imports jvmdep.dll, which lives in the Java home's bin, not beside it in
// bin\server. Its JNI_CreateJavaVM tells which jvmdep.dll the loader bound and fails, so
// a launcher run shows the binding and ends at once.
#define _JNI_IMPLEMENTATION_
#include <jni.h>
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllimport) const char* jvmDependencyOrigin();

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM**, void**, void*) {
    std::printf("jvm.dll is bound to the %s jvmdep.dll\n", jvmDependencyOrigin());
    std::fflush(stdout);
    return JNI_ERR;
}
