#include "dllsearch.h"

#include "log.h"
#include "paths.h"
#include "textbuf.h"

namespace {

// Looked up at run time: Windows Vista and an unpatched Windows 7 have none of them.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using AddDllDirectoryFunction = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
using RemoveDllDirectoryFunction = BOOL(WINAPI*)(DLL_DIRECTORY_COOKIE);

bool restricted = false;

FARPROC kernelFunction(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

}  // namespace

void restrictDllSearch() {
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(kernelFunction("SetDefaultDllDirectories")));
    restricted = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    // Without the restriction at least the working directory leaves the search.
    if (!restricted) SetDllDirectoryW(L"");
}

DLL_DIRECTORY_COOKIE addDllSearchFolder(const char* folder) {
    auto add = reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(kernelFunction("AddDllDirectory")));
    wchar_t wide[textBufferSize];
    if (!restricted || !add || !fromAnsiPath(folder, wide, textBufferSize)) return nullptr;
    DLL_DIRECTORY_COOKIE cookie = add(wide);
    if (!cookie) logMessage(L"DLL folder %S not added: error %d", folder, static_cast<int>(GetLastError()));
    return cookie;
}

void removeDllSearchFolder(DLL_DIRECTORY_COOKIE cookie) {
    auto remove =
        reinterpret_cast<RemoveDllDirectoryFunction>(reinterpret_cast<void*>(kernelFunction("RemoveDllDirectory")));
    if (cookie && remove) remove(cookie);
}

HMODULE loadLibraryFromFolder(const char* path) {
    // The search flags take full paths only.
    wchar_t wide[textBufferSize], full[textBufferSize];
    DWORD length = fromAnsiPath(path, wide, textBufferSize) ? GetFullPathNameW(wide, textBufferSize, full, nullptr) : 0;
    if (length == 0 || length >= textBufferSize) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    DWORD flags = restricted ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                   LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_WITH_ALTERED_SEARCH_PATH;
    return LoadLibraryExW(full, nullptr, flags);
}
