#include "expand.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <cwchar>
#include <string>

#include "log.h"
#include "paths.h"
#include "process.h"


namespace {

constexpr size_t scratchSize = 24000;

const char* const launcherVariables[] = {
    "%TARVO_EXEDIR%",        "%ZANDORIUM_EXEDIR%",        "%TARVO_TEMPDIR%",
    "%ZANDORIUM_TEMPDIR%",   "%TARVO_PATHLIST_SEPARATOR%", "%ZANDORIUM_PATHLIST_SEPARATOR%",
    "%TARVO_JVM_HOME%",      "%ZANDORIUM_JVM_HOME%",      "${TARVO_EXEDIR}",
    "${ZANDORIUM_EXEDIR}",   "${TARVO_TEMPDIR}",          "${ZANDORIUM_TEMPDIR}",
    "${TARVO_PATHLIST_SEPARATOR}", "${ZANDORIUM_PATHLIST_SEPARATOR}", "${TARVO_JVM_HOME}",
    "${ZANDORIUM_JVM_HOME}", "${launcher:sys.launcherDirectory}", "${launcher:sys.launcherTempDirectory}",
    "${launcher:sys.pathlistSeparator}", "${launcher:sys.jvmHome}", "${launcher:sys.tempDir}",
};
enum Value { ExeDir, WorkDir, Separator, JvmHome, TempDir };
const Value launcherValues[] = {ExeDir,    ExeDir,    WorkDir,   WorkDir,   Separator, Separator, JvmHome,
                                JvmHome,   ExeDir,    ExeDir,    WorkDir,   WorkDir,   Separator, Separator,
                                JvmHome,   JvmHome,   ExeDir,    WorkDir,   Separator, JvmHome,   TempDir};

template <typename C>
const C* find(const C* text, const C* needle) {
    size_t n = textLength(needle);
    for (const C* p = text; *p; ++p)
        if (std::equal(needle, needle + n, p)) return p;
    return nullptr;
}

// One line per replacement with the text as it now stands (`done`, then `rest`), every
// text cut to a bounded excerpt: a line with thousands of references must not log
// itself whole thousands of times.
template <typename C, typename V>
void logExpansion(const C* reference, size_t referenceLength, const V* value, size_t valueLength,
                  const std::basic_string<C>& done, const C* rest, size_t restLength) {
    if (!logIsOn()) return;
    // The text's first characters, from the part done and the rest after it.
    C head[maxLoggedTextLength];
    size_t fromDone = std::min(done.size(), maxLoggedTextLength);
    std::copy(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(fromDone), head);
    std::copy(rest, rest + std::min(restLength, maxLoggedTextLength - fromDone), head + fromDone);
    C shownReference[loggedTextSize], shownText[loggedTextSize];
    V shownValue[loggedTextSize];
    loggedText(shownReference, reference, referenceLength);
    loggedText(shownValue, value, valueLength);
    loggedText(shownText, head, done.size() + restLength);
    if constexpr (sizeof(C) == 1)
        logMessage(L"expanding2 %S to %S in %S.", shownReference, shownValue, shownText);
    else if constexpr (sizeof(V) == 1)
        logMessage(L"expanding2 %s to %S in %s.", shownReference, shownValue, shownText);
    else
        logMessage(L"expanding2 %s to %s in %s.", shownReference, shownValue, shownText);
}

// Replaces every occurrence of `reference` in one pass, never rescanning an inserted
// value. An occurrence whose value would not fit is left as it is.
template <typename C, typename V>
void replaceVariable(C* text, size_t size, const C* reference, const V* value) {
    const C* at = find(text, reference);
    if (!at) return;
    size_t referenceLength = textLength(reference);
    size_t valueLength = textLength(value);
    const C* end = text + textLength(text);
    std::basic_string<C> done;
    const C* from = text;
    for (; at; at = find(from, reference)) {
        done.append(from, at);
        from = at + referenceLength;
        size_t restLength = static_cast<size_t>(end - from);
        if (restLength >= scratchSize || done.size() + valueLength + restLength >= size) {
            logError(L"expansion of a variable refused: the text would exceed %d characters",
                     static_cast<int>(restLength >= scratchSize ? scratchSize : size) - 1);
            done.append(at, referenceLength);
            continue;
        }
        for (size_t i = 0; i < valueLength; ++i) done += static_cast<C>(static_cast<std::make_unsigned_t<V>>(value[i]));
        logExpansion(reference, referenceLength, value, valueLength, done, from, restLength);
    }
    done.append(from, end);
    std::copy(done.begin(), done.end(), text);
    text[done.size()] = 0;
}

template <typename C>
void expandEnvironment(C* text, size_t size, const C* block) {
    for (const C* entry = block; *entry; entry += textLength(entry) + 1) {
        const C* equals = entry;
        while (*equals && *equals != '=') ++equals;
        if (!*equals) continue;
        std::basic_string<C> reference;
        reference += '$';
        reference += '{';
        reference.append(entry, equals);
        reference += '}';
        replaceVariable(text, size, reference.c_str(), equals + 1);
        bool hasLower = false;
        for (C& c : reference)
            if (c >= 'a' && c <= 'z') {
                c = static_cast<C>(c - 'a' + 'A');
                hasLower = true;
            }
        // An upper-case name was replaced already; a second pass would expand a
        // reference that the inserted value itself carries.
        if (hasLower) replaceVariable(text, size, reference.c_str(), equals + 1);
    }
}

void temporaryDirectory(wchar_t* out, bool useAnsiPaths) {
    if (useAnsiPaths) {
        char tempDir8[textBufferSize];
        getTempDir(tempDir8);
        widenBytes(out, textBufferSize, tempDir8);
    } else {
        getTempDirW(out, true);
    }
}

}  // namespace

void recordSelectedJvm(const char* javaExecutable, const char* version) {
    char home[textBufferSize];
    copyText(home, sizeof home, javaExecutable);
    size_t n = std::strlen(home);
    size_t cut = (n >= 9 && std::strcmp(home + n - 9, "javaw.exe") == 0) ? 9 : 8;
    home[n >= cut ? n - cut : 0] = 0;
    appendText(home, sizeof home, "..");
    copyText(selectedJvm.home, textBufferSize, home);
    copyText(selectedJvm.version, textBufferSize, version);
}

void expandString(char* text, size_t size) {
    char tempDir[textBufferSize] = "";
    const char* values[] = {exeDir(), workDir, ";", selectedJvm.home, tempDir};
    holdLogLines();
    for (size_t i = 0; i < std::size(launcherVariables); ++i) {
        if (launcherValues[i] == TempDir) {
            // Finding the temporary directory probes the disk: only a text that refers to
            // it pays for that (a start expands several texts that never do).
            if (!find(text, launcherVariables[i])) continue;
            getTempDir(tempDir);
        }
        replaceVariable(text, size, launcherVariables[i], values[launcherValues[i]]);
    }

    // Environment variables are only ${NAME} references, and reading the block costs
    // more than the whole expansion of a short line.
    if (find(text, "${")) {
        if (char* block = GetEnvironmentStringsA()) {
            expandEnvironment(text, size, block);
            FreeEnvironmentStringsA(block);
        }
    }
    releaseLogLines();
}

void expandWString(wchar_t* text, size_t size, bool useAnsiPaths) {
    const wchar_t* exeDirectory = useAnsiPaths ? exeDirWidened() : exeDirW();
    holdLogLines();
    for (size_t i = 0; i < std::size(launcherVariables); ++i) {
        wchar_t reference[64];
        widenBytes(reference, 64, launcherVariables[i]);
        switch (launcherValues[i]) {
        case ExeDir: replaceVariable(text, size, reference, exeDirectory); break;
        case WorkDir: replaceVariable(text, size, reference, workDir); break;
        case Separator: replaceVariable(text, size, reference, L";"); break;
        case JvmHome: replaceVariable(text, size, reference, selectedJvm.home); break;
        case TempDir:
            if (find(text, reference)) {
                wchar_t tempDir[textBufferSize];
                temporaryDirectory(tempDir, useAnsiPaths);
                replaceVariable(text, size, reference, tempDir);
            }
            break;
        }
    }

    if (find(text, L"${")) {
        if (wchar_t* block = GetEnvironmentStringsW()) {
            expandEnvironment(text, size, block);
            FreeEnvironmentStringsW(block);
        }
    }
    releaseLogLines();
}
