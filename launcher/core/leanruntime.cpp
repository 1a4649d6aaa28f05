// What the launcher executable takes from the C++ runtime when something fails deep in
// the standard library: an allocation that fails, a string or vector asked to grow
// beyond its maximum size, a terminate. The launcher catches no exception, so each of
// these ends the process, as an uncaught exception would: a line on standard error,
// then abort(). The library's own versions do the same through exception objects, a
// second (copy-on-write) string implementation and a demangler that names the
// exception's type: about 80 KB of code the launcher never needs.
//
// Only the shipped executable links this file; test programs keep the library's
// throwing versions.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[noreturn]] void endProcess(const char* what) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, "terminate called: ", 18, &written, nullptr);
        WriteFile(err, what, static_cast<DWORD>(std::strlen(what)), &written, nullptr);
        WriteFile(err, "\n", 1, &written, nullptr);
    }
    std::abort();
}

void* allocate(std::size_t size) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    endProcess("out of memory");
}

}  // namespace

// The replaceable allocation functions of the C++ standard.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

// libstdc++ reports the failures of its strings and containers through these functions
// (bits/functexcept.h); defined here, its exception classes stay out of the executable.
namespace std {
void __throw_bad_alloc() { endProcess("out of memory"); }
void __throw_bad_array_new_length() { endProcess("array length out of range"); }
void __throw_length_error(const char* what) { endProcess(what); }
void __throw_logic_error(const char* what) { endProcess(what); }
void __throw_out_of_range_fmt(const char* format, ...) { endProcess(format); }
}  // namespace std

// The handler std::terminate calls; the library's version demangles the type name of
// the pending exception.
namespace __gnu_cxx {
void __verbose_terminate_handler() { endProcess("std::terminate"); }
}  // namespace __gnu_cxx
