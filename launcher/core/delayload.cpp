#include "delayload.h"

FARPROC WINAPI kernelbaseImportHook(unsigned notify, PDelayLoadInfo info) {
    if (!info || !info->szDll || lstrcmpiA(info->szDll, "kernelbase.dll") != 0) return nullptr;
    if (notify == dliNotePreLoadLibrary) {
        HMODULE loaded = GetModuleHandleW(L"kernelbase.dll");
        return reinterpret_cast<FARPROC>(loaded ? loaded : LoadLibraryW(L"advapi32.dll"));
    }
    if (notify == dliFailGetProc && info->dlp.fImportByName) {
        HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
        return advapi32 ? GetProcAddress(advapi32, info->dlp.szProcName) : nullptr;
    }
    return nullptr;
}
