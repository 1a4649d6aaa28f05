// The fallback of the delay-loaded registry imports: where kernelbase.dll lacks them
// (or is missing), the registry functions come from advapi32.dll; every other failed
// import stays a failure. Under Wine kernelbase.dll exports them all, so the shipped
// launcher never takes this path here; the hook is called the way the delay-load helper
// calls it.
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
    return delayLoadFailure(notify, &info);
}

TEST(DelayLoadFailure, RegistryImportsFallBackToAdvapi32) {
    HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
    ASSERT_NE(advapi32, nullptr);
    const struct {
        unsigned notify;
        const char* library;
        const char* function;
        FARPROC expected;
    } cases[] = {
        {dliFailGetProc, "kernelbase.dll", "RegOpenKeyExA", GetProcAddress(advapi32, "RegOpenKeyExA")},
        {dliFailGetProc, "KERNELBASE.dll", "RegSetValueExA", GetProcAddress(advapi32, "RegSetValueExA")},
        {dliFailLoadLib, "kernelbase.dll", nullptr, reinterpret_cast<FARPROC>(advapi32)},
        {dliFailGetProc, "kernelbase.dll", "NoSuchRegistryFunction", nullptr},
        {dliFailGetProc, "user32.dll", "MessageBoxW", nullptr},
        {dliFailLoadLib, "ADVAPI32.dll", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.notify, c.library, c.function), c.expected)
            << c.library << " " << (c.function ? c.function : "(load)");
    }
}

}  // namespace
