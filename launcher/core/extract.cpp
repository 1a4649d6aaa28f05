#include "extract.h"

#include <cstdlib>
#include <cstring>

#include "blockformat.h"
#include "config.h"
#include "includedname.h"
#include "log.h"
#include "messages.h"
#include "owners.h"
#include "paths.h"
#include "process.h"
#include "textbuf.h"


namespace {

constexpr DWORD chunkSize = 6000;

int64_t filePosition(HANDLE file) {
    LARGE_INTEGER zero{}, position{};
    SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    return position.QuadPart;
}

int64_t bytesLeft(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return 0;
    return size.QuadPart - filePosition(file);
}

// Whether an earlier name of this run (they lie cut one after another from `names` up to
// `name`) began with the same folder, which this run then made.
bool madeHere(const char* names, const char* name, size_t folderLength) {
    for (const char* earlier = names; earlier < name; earlier += std::strlen(earlier) + 1)
        if (std::strlen(earlier) > folderLength && earlier[folderLength] == '\\' &&
            _strnicmp(earlier, name, folderLength) == 0)
            return true;
    return false;
}

}  // namespace

uint32_t getUnextractedPosition() { return unextractedPosition; }

int copyData(HANDLE source, HANDLE target, int64_t length, bool unscramble) {
    unsigned char buffer[chunkSize];
    int64_t copied = 0;
    while (copied < length) {
        DWORD want = length - copied < chunkSize ? static_cast<DWORD>(length - copied) : chunkSize;
        DWORD got = 0;
        SetLastError(0);
        if (!ReadFile(source, buffer, want, &got, nullptr) || got == 0) {
            DWORD error = GetLastError();
            logError(L"ReadFile failed %d %d %I64d", static_cast<int>(got), static_cast<int>(error), copied);
            return extractReadFailed;
        }
        if (unscramble)
            for (DWORD i = 0; i < got; ++i) buffer[i] ^= includedFileMask;
        for (DWORD written = 0; written < got;) {
            DWORD wrote = 0;
            // A write that reports success but moves nothing would never finish.
            if (!WriteFile(target, buffer + written, got - written, &wrote, nullptr) || wrote == 0) {
                DWORD error = GetLastError();
                logError(L"WriteFile failed %d %d", static_cast<int>(got - written), static_cast<int>(error));
                return extractWriteFailed;
            }
            written += wrote;
        }
        copied += got;
    }
    return extractOk;
}

int extractFile(HANDLE executable, const char* path) {
    int64_t size = readLong(executable);
    logMessage(L"extracting %S (size: %I64d)", path, size);
    if (size <= 0) return extractOk;
    // A size beyond the end of the file means a cut or corrupt area: fail before a
    // partial file is written.
    int64_t left = bytesLeft(executable);
    if (size > left) {
        logError(L"included file %S needs %I64d bytes, %I64d left", path, size, left);
        return extractReadFailed;
    }
    int result;
    {
        // Created new: the work directory is fresh, so anything already at this name
        // (a file, a folder, a link to elsewhere) was placed there by someone else.
        UniqueHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            logError(L"could not create %S (%d)", path, static_cast<int>(GetLastError()));
            fatalMessageW(MessageInternalError, L"11");
        }
        result = copyData(executable, file.get(), size, true);
    }
    // Closed on failure too: the fatal path can only delete a file nobody holds open.
    return result;
}

int extractIncludedFiles(bool createWorkDirectory) {
    logMessage(L"extracting files");
    int count = getConfigInt(IncludedFileCount);
    logMessage(L"Included files: %d", count);
    if (count == 0) {
        if (createWorkDirectory) workDir[0] = 0;
        return extractOk;
    }
    if (createWorkDirectory) {
        createWorkDir();
    } else if (!workDir[0]) {
        // Without a work directory every target would land in the root of the drive.
        logError(L"no work directory for the included files");
        return extractWriteFailed;
    }

    UniqueHandle executable(openOwnExecutable());
    if (!executable) {
        logError(L"could not open %s (%d)", getExePathW(), static_cast<int>(GetLastError()));
        return extractReadFailed;
    }
    LARGE_INTEGER start;
    start.QuadPart = configEndPosition();
    if (!SetFilePointerEx(executable.get(), start, nullptr, FILE_BEGIN)) {
        logError(L"could not seek to %I64d (%d)", start.QuadPart, static_cast<int>(GetLastError()));
        return extractReadFailed;
    }

    char* names = getConfigStringCopy(IncludedFileNames);
    int handled = 0;
    char* next = names;
    while (handled < count && *next) {
        char* name = next;
        char* end = std::strchr(name, ';');
        next = end ? end + 1 : name + std::strlen(name);
        if (end) *end = 0;
        if (!*name) continue;  // ";;" separates no name

        if (!isAcceptableIncludedFileName(name)) {
            logError(L"refusing included file name %S", name);
            fatalMessage(MessageInternalError, refusedIncludedNameCode);
        }
        char target[textBufferSize];
        if (!formatText(target, sizeof target, "%s\\%s", workDir, name)) {
            logError(L"path of included file %S too long", name);
            fatalMessage(MessageInternalError, "11");
        }
        if (const char* slash = std::strchr(name, '\\')) {
            // Fits: it is a prefix of the target path.
            char directory[textBufferSize];
            formatText(directory, sizeof directory, "%s\\%.*s", workDir, static_cast<int>(slash - name), name);
            logMessage(L"creating directory %S", directory);
            bool made = CreateDirectoryA(directory, nullptr);
            if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
                logError(L"failed to create directory %S", directory);
            } else if (!made && !madeHere(names, name, static_cast<size_t>(slash - name))) {
                // Not made by this run: it may be a link out of the work directory.
                logError(L"refusing directory %S: it was there before the extraction", directory);
                std::free(names);
                fatalMessage(MessageInternalError, "11");
            }
        }
        int result = extractFile(executable.get(), target);
        if (result != extractOk) {
            logError(L"Failed to extract %S", target);
            std::free(names);
            return result;
        }
        ++handled;
    }
    std::free(names);

    unextractedPosition = static_cast<uint32_t>(filePosition(executable.get()));
    logMessage(L"extracting files done");
    return extractOk;
}
