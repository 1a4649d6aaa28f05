#include "nativesplash.h"

#include <windows.h>

#include <cstring>

#include "dllsearch.h"
#include "log.h"
#include "paths.h"
#include "process.h"
#include "textbuf.h"

namespace {

const char splashPrefix[] = "-splash:";

// The library's entry points as the java launcher calls them. SplashInit returned
// nothing before Java 9, so its result is never read.
using SplashInitFunction = void (*)();
using SplashLoadFileFunction = int (*)(const char* fileName);
using SplashSetFileJarNameFunction = void (*)(const char* fileName, const char* jarName);
using SplashCloseFunction = void (*)();

SplashCloseFunction splashClose = nullptr;

// The entry point as the type it is called through; null when the library lacks it.
template <typename Function>
Function splashFunction(HMODULE library, const char* name, bool required) {
    auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!function && required) logError(L"splashscreen.dll has no %S", name);
    return function;
}

}  // namespace

bool takeSplashOption(JavaVMInitArgs& initArgs, std::string& image) {
    bool found = false;
    jint kept = 0;
    for (jint i = 0; i < initArgs.nOptions; ++i) {
        const char* text = initArgs.options[i].optionString;
        if (text && std::strncmp(text, splashPrefix, sizeof splashPrefix - 1) == 0) {
            image = text + sizeof splashPrefix - 1;
            found = true;
            continue;
        }
        initArgs.options[kept++] = initArgs.options[i];
    }
    initArgs.nOptions = kept;
    return found;
}

void showNativeSplash(const std::string& image) {
    if (image.empty()) {
        logError(L"-splash: names no image, no splash screen");
        return;
    }
    char imagePath[textBufferSize];
    if (!getFullPath(imagePath, image.c_str(), true)) return;

    // The home is the java executable's folder followed by "\.."; the library sits in
    // that folder, never found through PATH or beside the launcher.
    char library[textBufferSize];
    size_t homeLength = std::strlen(selectedJvm.home);
    if (homeLength < 3 || std::strcmp(selectedJvm.home + homeLength - 3, "\\..") != 0 ||
        !formatText(library, sizeof library, "%.*ssplashscreen.dll", static_cast<int>(homeLength - 2),
                    selectedJvm.home)) {
        logError(L"no splashscreen.dll path for the Java home %S", selectedJvm.home);
        return;
    }
    HMODULE module = loadLibraryFromFolder(library);
    if (!module) {
        logError(L"could not load %S (error %d), no splash screen", library, static_cast<int>(GetLastError()));
        return;
    }
    auto init = splashFunction<SplashInitFunction>(module, "SplashInit", true);
    auto loadFile = splashFunction<SplashLoadFileFunction>(module, "SplashLoadFile", true);
    auto close = splashFunction<SplashCloseFunction>(module, "SplashClose", true);
    if (!init || !loadFile || !close) return;
    init();
    if (!loadFile(imagePath)) {
        logError(L"splash image %S could not be shown", imagePath);
        return;
    }
    // What SplashScreen.getImageURL reports; older libraries lack it.
    if (auto setName = splashFunction<SplashSetFileJarNameFunction>(module, "SplashSetFileJarName", false))
        setName(imagePath, nullptr);
    splashClose = close;
    logMessage(L"splash screen %S shown", imagePath);
}

void closeNativeSplash() {
    if (!splashClose) return;
    splashClose();
    logMessage(L"splash screen closed");
}
