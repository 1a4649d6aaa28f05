// Where the process looks for the DLLs it loads. The service runs as LocalSystem, and
// the launcher's folder, the working directory and the folders of PATH may be writable
// by less privileged users: a DLL planted there must never be taken for one the JVM or
// the system needs. The search is System32 plus the folders the launcher adds: the Java
// home's bin for the JVM's dependents, the application's native library folders.
#pragma once
#include <windows.h>

// Restricts the search for the whole process, the delay-loaded system DLLs included.
// Called first thing, before anything is loaded on demand.
void restrictDllSearch();
// Adds a folder to the search; the cookie to take it out again, or none.
DLL_DIRECTORY_COOKIE addDllSearchFolder(const char* folder);
void removeDllSearchFolder(DLL_DIRECTORY_COOKIE cookie);
// Loads the library at a full 8-bit path, its dependents found in its own folder first,
// then in the search above.
HMODULE loadLibraryFromFolder(const char* path);
