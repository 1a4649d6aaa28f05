#include "delayload.h"

FARPROC WINAPI delayLoadFailure(unsigned notify, PDelayLoadInfo info) {
    if (!info || !info->szDll || lstrcmpiA(info->szDll, "kernelbase.dll") != 0) return nullptr;
    HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
    if (!advapi32) return nullptr;
    // A missing kernelbase.dll: advapi32.dll stands in for it, and every later registry
    // call is looked up there directly.
    if (notify == dliFailLoadLib) return reinterpret_cast<FARPROC>(advapi32);
    if (notify == dliFailGetProc && info->dlp.fImportByName) return GetProcAddress(advapi32, info->dlp.szProcName);
    return nullptr;
}
