// jvmdep.dll, a library that the dependent jvm.dll imports, as HotSpot's jvm.dll imports
// the C runtime DLLs of its Java home's bin. Built twice: the genuine one for bin, and a
// planted one that a hostile user puts where a careless search would find it first; the
// planted one says so on standard error as soon as it is loaded.
#include <windows.h>

#include <cstdio>
#include <string_view>

extern "C" __declspec(dllexport) const char* jvmDependencyOrigin() { return JVMDEP_ORIGIN; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && std::string_view(JVMDEP_ORIGIN) == "planted") {
        std::fputs("the planted jvmdep.dll was loaded\n", stderr);
        std::fflush(stderr);
    }
    return TRUE;
}
