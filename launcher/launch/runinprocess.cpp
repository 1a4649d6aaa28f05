#include "runinprocess.h"

#include <windows.h>

#include <string>

#include "classpath.h"
#include "config.h"
#include "consolecontrol.h"
#include "dllsearch.h"
#include "environment.h"
#include "expand.h"
#include "extract.h"
#include "instance.h"
#include "javavmlauncher.h"
#include "jvmloader.h"
#include "log.h"
#include "messages.h"
#include "process.h"
#include "statusrecord.h"

void setNativeLibraryPath() {
    // Twice the setting: its references are expanded in place.
    char directories[2 * settingSize(NativeLibraryPath)];
    getConfigString(NativeLibraryPath, directories, settingSize(NativeLibraryPath));
    logMessage(L"native lib dir is %S", directories);
    expandString(directories, sizeof directories);

    // Kept whole: the list and PATH are bounded only by what the environment takes, so
    // no directory is ever cut in the middle.
    std::string value = resolvePathList(directories);
    // The application's JNI libraries find the DLLs they bring beside them.
    for (size_t begin = 0, end; begin < value.size(); begin = end + 1) {
        end = value.find(';', begin);
        if (end == std::string::npos) end = value.size();
        if (end > begin) addDllSearchFolder(value.substr(begin, end - begin).c_str());
    }
    if (!value.empty() && value.back() != ';') value += ';';
    std::string path;
    if (readEnvironmentVariable("PATH", path)) value += path;
    setPath(value.c_str(), L"PATH (native libs)");
}

void runInProcess(ArgumentVector& arguments, bool isChild) {
    if (extractIncludedFiles(true) != 0) fatalMessage(MessageInternalError, "16");
    // Before the native library folders, so that these stay in front of a PATH set here.
    setConfiguredEnvironment();
    setNativeLibraryPath();
    if (isChild) ignoreConsoleControls();
    checkSingleInstance();
    if (!LoadDLL()) exitProcessWithCleanup(1);
    if (isChild) {
        // For /status: the service process never learns which Java its child found.
        char home[textBufferSize];
        if (!GetFullPathNameA(selectedJvm.home, sizeof home, home, nullptr)) copyText(home, sizeof home, selectedJvm.home);
        publishJavaInUse(serviceName, home, selectedJvm.version);
    }
    if (!launchJavaApplication(arguments, true)) exitProcessWithCleanup(1);
}
