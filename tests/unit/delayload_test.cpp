// The hook of the delay-loaded registry imports: kernelbase.dll is taken as loaded,
// never searched for; where it lacks a registry function, advapi32.dll gives it; every
// other library and failure is left to the delay-load helper. Under Wine kernelbase.dll
// exports them all, so the shipped launcher never takes the fallback here; the hook is
// called the way the helper calls it.
#include <gtest/gtest.h>

#include <windows.h>

#include "delayload.h"

namespace {

FARPROC ask(unsigned notify, const char* library, const char* function) {
    DelayLoadInfo info{};
    info.cb = sizeof info;
    info.szDll = library;
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = function;
    return kernelbaseImportHook(notify, &info);
}

TEST(RegistryImportHook, TakesKernelbaseAsLoadedAndFallsBackToAdvapi32) {
    HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    ASSERT_NE(advapi32, nullptr);
    ASSERT_NE(kernelbase, nullptr);
    const struct {
        unsigned notify;
        const char* library;
        const char* function;
        FARPROC expected;
    } cases[] = {
        {dliNotePreLoadLibrary, "kernelbase.dll", nullptr, reinterpret_cast<FARPROC>(kernelbase)},
        {dliNotePreLoadLibrary, "KERNELBASE.DLL", nullptr, reinterpret_cast<FARPROC>(kernelbase)},
        {dliFailGetProc, "kernelbase.dll", "RegOpenKeyExA", GetProcAddress(advapi32, "RegOpenKeyExA")},
        {dliFailGetProc, "kernelbase.dll", "RegSetValueExA", GetProcAddress(advapi32, "RegSetValueExA")},
        {dliFailGetProc, "kernelbase.dll", "NoSuchRegistryFunction", nullptr},
        {dliStartProcessing, "kernelbase.dll", "RegOpenKeyExA", nullptr},
        {dliNotePreGetProcAddress, "kernelbase.dll", "RegOpenKeyExA", nullptr},
        {dliNotePreLoadLibrary, "USER32.dll", nullptr, nullptr},
        {dliFailGetProc, "ADVAPI32.dll", "StartServiceA", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(c.notify, c.library, c.function), c.expected)
            << c.notify << " " << c.library << " " << (c.function ? c.function : "");
}

}  // namespace
