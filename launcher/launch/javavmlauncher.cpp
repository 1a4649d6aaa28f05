#include "javavmlauncher.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <iterator>

#include "config.h"
#include "environment.h"
#include "eventlog.h"
#include "events.h"
#include "expand.h"
#include "extract.h"
#include "firstrun.h"
#include "instance.h"
#include "jvmloader.h"
#include "jnicalls.h"
#include "jvmoptions.h"
#include "log.h"
#include "logfolder.h"
#include "messages.h"
#include "nativesplash.h"
#include "owners.h"
#include "paths.h"
#include "process.h"
#include "redirectfiles.h"
#include "splash.h"

namespace {

std::string format(const char* pattern, const char* name, const char* value) {
    char buffer[textBufferSize];
    if (!formatText(buffer, sizeof buffer, pattern, name, value))
        logError(L"launcher property %S cut to %d bytes", name, static_cast<int>(textBufferSize - 1));
    return buffer;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The service's redirect files: their folder must still be one the service may trust,
// and a new file gets the logs' access list before the Java side opens it (which keeps
// the list of a file it appends to or truncates).
bool prepareServiceRedirect(const wchar_t* path) {
    createLogFolders(path);
    wchar_t folder[textBufferSize], why[300];
    copyTextW(folder, textBufferSize, path);
    if (wchar_t* last = std::wcsrchr(folder, L'\\')) *last = 0;
    if (untrustedLogFolder(folder, why, std::size(why))) {
        logError(L"redirect file %s refused: its folder %s, %s; the stream is not redirected", path, folder, why);
        reportServiceEventTexts(EVENTLOG_ERROR_TYPE, EVENT_LOG_FOLDER_REFUSED, {path, folder, why});
        return false;
    }
    PrivateSecurity security;
    UniqueHandle created(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     logFileSecurity(security), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return true;
}

// The redirect file of a stream, checked and created for a service as above.
std::wstring redirectFile(ConfigKey enabledKey, ConfigKey fileKey) {
    std::wstring full = redirectFileName(enabledKey, fileKey);
    if (full.empty() || full[0] == L'$') return full;
    if (javaRunsAsService && !noRedirection && !prepareServiceRedirect(full.c_str())) return L"";
    return full;
}

// A rotation setting as the decimal number the Java side parses; empty when the key is
// absent or holds anything else (a block another tool wrote), which is logged. The
// buffer has room for one character more than the setting, so a longer value is seen
// and refused instead of passed on cut.
template <ConfigKey K>
std::string rotationNumber(const char* property) {
    char text[settingSize(K) + 1];
    int length = readSetting<K>(text);
    bool decimal = length > 0 && static_cast<size_t>(length) < settingSize(K);
    for (int i = 0; i < length; ++i) decimal = decimal && text[i] >= '0' && text[i] <= '9';
    if (length > 0 && !decimal)
        logError(L"%S not passed: \"%S\" is no decimal number of at most %d digits", property, text,
                 static_cast<int>(settingSize(K) - 1));
    return decimal ? text : "";
}

}  // namespace

std::string launcherClassName() {
    return flavor == LauncherFlavor::Installer ? "com/zandorium/runtime/launcher/WinLauncher"
                                               : "com/tarvo/runtime/WinLauncher";
}

std::vector<std::string> buildLauncherProperties() {
    std::vector<std::string> properties;
    if (semaphoreName[0]) properties.push_back(format("-D%s=%s", "tarvo.semaphoreName", semaphoreName));
    if (flavor == LauncherFlavor::Installer) properties.push_back("-Dtarvo.isZandorium=true");
    if (javaRunsAsService) properties.push_back("-Dtarvo.isService=true");
    if (!mainSeesServiceName()) properties.push_back(format("-D%s=%s", "tarvo.serviceName", serviceName));
    properties.push_back(format("-D%s=%s", "tarvo.moduleName", getExePath()));
    properties.push_back(format("-D%s=%s", "sun.java.command", getExePath()));
    properties.push_back(format("-D%s=%s", "tarvo.tempDir", workDir));
    properties.push_back("-Dtarvo.unextractedPosition=" + std::to_string(getUnextractedPosition()));
    // PATH is taken whole: the JVM looks up native libraries in it, and a cut value
    // would lose exactly the directories the run added at its end.
    std::string path;
    readEnvironmentVariable("PATH", path);
    properties.push_back("-Djava.library.path=" + path);
    if (GetEnvironmentVariableA("MANPATH", nullptr, 0) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        properties.push_back("-Dtarvo.consoleCodepage=cp" + std::to_string(GetConsoleOutputCP()));
    // The redirect files are rotated by the Java side, which hears of it only when a size
    // is set ("0" is none); without a kept count it keeps its default.
    std::string maxSize = rotationNumber<RedirectMaxSize>("tarvo.redirect.maxSize");
    if (maxSize.find_first_not_of('0') != std::string::npos) {
        properties.push_back("-Dtarvo.redirect.maxSize=" + maxSize);
        std::string keep = rotationNumber<RedirectKeep>("tarvo.redirect.keep");
        if (!keep.empty()) properties.push_back("-Dtarvo.redirect.keep=" + keep);
    }
    return properties;
}

bool createJvm(const std::vector<std::string>& launcherProperties, const ArgumentVector& arguments) {
    std::vector<const char*> properties;
    for (const std::string& property : launcherProperties) properties.push_back(property.c_str());
    properties.push_back(nullptr);
    JavaVMInitArgs initArgs = buildJvmInitArgs(properties.data(), arguments);
    // As the java launcher does: the splash shows while the JVM starts.
    std::string splashImage;
    if (takeSplashOption(initArgs, splashImage)) showNativeSplash(splashImage);
    logMessage(L"Creating JVM");
    CreateJavaVMFunction create = createJavaVMFunction();
    if (create && create(&javaVm, reinterpret_cast<void**>(&jniEnv), &initArgs) == JNI_OK) return true;
    closeNativeSplash();
    return false;
}

ArgumentVector buildLauncherArguments() {
    ArgumentVector items;
    items.push_back(getConfigInt(LauncherType) == 1 ? L"true" : L"false");
    wchar_t mainClass[settingSize(MainClass)];
    readSetting<MainClass>(mainClass);
    items.push_back(mainClass);
    items.push_back(redirectFile(RedirectFile1Enabled, RedirectFile1));
    items.push_back(redirectFile(RedirectFile2Enabled, RedirectFile2));
    items.push_back(getConfigFlag(RedirectFlag) ? L"true" : L"false");
    return items;
}

ArgumentVector buildMainArguments(const ArgumentVector& arguments) {
    ArgumentVector items = buildLauncherArguments();
    // The first word (the child's service name) comes before the configured words.
    size_t nameWords = mainSeesServiceName() ? 1 : 0;
    if (nameWords && !arguments.empty()) items.push_back(arguments[0]);
    wchar_t configured[settingSize(Arguments)];
    readSetting<Arguments>(configured);
    expandWString(configured, std::size(configured), false);
    splitCommandLine(configured, items);
    bool jvmArguments = jvmArgumentsAllowed();
    for (size_t i = nameWords; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (jvmArguments && startsWith(argument, L"-J")) continue;
        if (startsWith(argument, L"-Dsun.locale.formatasdefault=")) continue;
        items.push_back(argument);
    }
    return items;
}

bool callLauncherMain(const ArgumentVector& arguments) {
    if (flavor == LauncherFlavor::Installer && !checkFirstRun()) {
        logMessage(L"checkFirstRun stopped further execution");
        return true;
    }
    std::string className = launcherClassName();
    logMessage(L"main class: %S", className.c_str());
    jclass launcher = jniEnv->FindClass(className.c_str());
    if (!launcher) {
        logError(L"could not find main class");
        clearFailedLookup();
        fatalMessageW(MessageMainClassMissing, nullptr);
    }
    jmethodID main = jniEnv->GetStaticMethodID(launcher, "main", "([Ljava/lang/String;)V");
    if (!main) {
        logError(L"could not find main method");
        clearFailedLookup();
        fatalMessageW(MessageMainMethodMissing, nullptr);
    }
    ArgumentVector items = buildMainArguments(arguments);
    logMessage(L"param count: %d", static_cast<int>(items.size()));
    jclass stringClass = jniEnv->FindClass("java/lang/String");
    jobjectArray array =
        stringClass ? jniEnv->NewObjectArray(static_cast<jsize>(items.size()), stringClass, nullptr) : nullptr;
    if (!array) {
        logError(L"could not create the argument array for main");
        checkJavaException(true);
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        logMessage(L"param %d: %s", static_cast<int>(i), items[i].c_str());
        jstring item = jniEnv->NewString(reinterpret_cast<const jchar*>(items[i].c_str()), static_cast<jsize>(items[i].size()));
        if (!item) {
            logError(L"could not create argument %d for main", static_cast<int>(i));
            checkJavaException(true);
            return false;
        }
        jniEnv->SetObjectArrayElement(array, static_cast<jsize>(i), item);
        jniEnv->DeleteLocalRef(item);
    }
    logMessage(L"calling main");
    jniEnv->CallStaticVoidMethod(launcher, main, array);
    logMessage(L"main returned");
    return checkJavaException(true);
}

bool launchJavaApplication(ArgumentVector& arguments, bool destroyAfterMain) {
    logMessage(L"launching program");
    std::vector<std::string> properties = buildLauncherProperties();
    if (!createJvm(properties, arguments)) {
        logError(L"could not initialize JVM");
        return false;
    }
    logMessage(L"JVM created");
    if (getConfigFlag(SplashEnabled) && getConfigFlag(SplashTextEnabled)) passSplashConfig();
    if (flavor == LauncherFlavor::Installer) loadHelperLibrary();
    bool mainCalled = callLauncherMain(arguments);
    if (getConfigFlag(SplashOption)) closeNativeSplash();
    if (!mainCalled) {
        logError(L"could not call main");
        return false;
    }
    if (destroyAfterMain) {
        logMessage(L"dest JVM");
        javaVm->DestroyJavaVM();
    }
    logMessage(L"launch done");
    return true;
}
