/*
 * Assembles the process-wide JVM option list and the JavaVMInitArgs record that points into it.
 * buildJvmInitArgs first resets the VM options file budget. It then appends the launcher
 * properties, the configured and "-J" options, the default VM options file, the class path, the
 * start-up cache options and the options added for a service, and only then fills the JavaVMOption
 * array. Options from every source pass through applyOptionLine or applyOptionWords. These may
 * store a class path override instead of adding a list entry, so every source must be read before
 * buildClassPath runs.
 */
#include "jvmoptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "classpath.h"
#include "config.h"
#include "crashfiles.h"
#include "environment.h"
#include "expand.h"
#include "log.h"
#include "messages.h"
#include "process.h"
#include "startupcache.h"
#include "textbuf.h"

namespace {

// Kept for the whole process: the JVM may hold on to what it was given.
JvmOptionList optionList;
// Each element's optionString points into the matching optionList string, so the list must not
// change once the array is filled.
std::vector<JavaVMOption> optionArray;

// A missing key yields a null copy and becomes an empty text. The copy is freed here.
std::string configText(int key) {
    char* value = getConfigStringCopy(key);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// A configured option text, widened byte by byte and never cut: a word cut in half
// would reach the JVM as a different option.
std::wstring configTextWidened(int key) {
    std::string text = configText(key);
    // Each byte becomes the wchar_t of the same value, 0 to 255, with no code page conversion:
    // byte 0xE9 becomes U+00E9.
    std::wstring wide(text.size(), L'\0');
    std::transform(text.begin(), text.end(), wide.begin(),
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return wide;
}

// Expands the text (its references may add up to one text buffer) and applies its words.
void applyConfiguredText(const std::wstring& text, JvmOptionList& options, ClassPathOverrides& overrides,
                         const wchar_t* logLine) {
    std::wstring buffer = text;
    // The zeros past the text give expandWString room to grow the text in place, and it is told
    // the full size.
    buffer.resize(text.size() + textBufferSize, L'\0');
    expandWString(buffer.data(), buffer.size(), true);
    ArgumentVector words;
    // Splitting into words lets applyOptionWords pair "-include-options" with the file name that
    // follows it.
    splitCommandLine(buffer.c_str(), words);
    if (logLine) logMessage(logLine);
    applyOptionWords(words, options, overrides);
}

void addVersionSpecificOptions(JvmOptionList& options, ClassPathOverrides& overrides) {
    int count = getConfigInt(VersionOptionCount);
    if (count <= 0) return;
    logMessage(L"check %d version specific vm option lines for %S", count, selectedJvm.version);
    // Without this check, an empty version would still match any empty prefix.
    if (!selectedJvm.version[0]) return;
    // An absent prefix is empty and matches, so the walk never passes the last entry present.
    for (int i = 0; i < count; ++i) {
        // Prefix keys and option keys alternate, hence the stride of 2 from each base key.
        std::string prefix = configText(VersionOptionPrefix + 2 * i);
        // Only the prefix's length is compared, so prefix "1.8" matches version "1.8.0_202".
        bool match = std::strncmp(selectedJvm.version, prefix.c_str(), prefix.size()) == 0;
        logMessage(L"checking version %S %d", prefix.c_str(), match ? 1 : 0);
        if (!match) continue;
        std::wstring text = configTextWidened(VersionOptions + 2 * i);
        logMessage(L"adding specific %s", text.c_str());
        applyConfiguredText(text, options, overrides, nullptr);
        // Only the first matching entry is applied, so a more specific prefix must come before a
        // broader one.
        return;
    }
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The last -Dsun.locale.formatasdefault= argument is passed on as an option. Unless its value is
// exactly "true", -Duser.language and -Duser.country are also added, each only when
// getLocaleLanguage or getLocaleCountry reports a code.
void addLocaleOptions(const ArgumentVector& arguments, JvmOptionList& options, ClassPathOverrides& overrides) {
    const std::wstring* last = nullptr;
    for (const std::wstring& argument : arguments)
        if (startsWith(argument, L"-Dsun.locale.formatasdefault=")) last = &argument;
    if (!last) return;
    applyOptionLine(last->c_str(), nullptr, options, overrides);
    if (*last == L"-Dsun.locale.formatasdefault=true") return;
    char code[3];
    wchar_t option[64];
    if (getLocaleLanguage(code)) {
        formatTextW(option, 64, L"-Duser.language=%S", code);
        applyOptionLine(option, nullptr, options, overrides);
    }
    if (getLocaleCountry(code)) {
        formatTextW(option, 64, L"-Duser.country=%S", code);
        applyOptionLine(option, nullptr, options, overrides);
    }
}

}  // namespace

bool jvmArgumentsAllowed() { return getConfigFlag(AllowJvmArguments) && !javaRunsAsService; }

// A later override of the same kind replaces an earlier one, and later options follow earlier ones
// in the list. So the "-J" arguments come after key 123 and the version-specific text.
void addConfiguredOptions(const ArgumentVector& arguments, JvmOptionList& options, ClassPathOverrides& overrides) {
    std::wstring configured = configTextWidened(VmOptions);
    if (!configured.empty()) applyConfiguredText(configured, options, overrides, L"adding options");

    addVersionSpecificOptions(options, overrides);

    bool allowed = jvmArgumentsAllowed();
    for (const std::wstring& argument : arguments) {
        // The "-J" is stripped: "-J-Xmx512m" adds "-Xmx512m".
        if (!startsWith(argument, L"-J")) continue;
        // The log line appears only when the flag allows "-J" arguments but the process is a
        // service.
        if (allowed)
            applyOptionLine(argument.c_str() + 2, nullptr, options, overrides);
        else if (javaRunsAsService && getConfigFlag(AllowJvmArguments))
            logMessage(L"start argument %s passed to main, not to the JVM: a service takes no JVM options from its "
                       L"start arguments",
                       argument.c_str());
    }

    addLocaleOptions(arguments, options, overrides);
}

JavaVMInitArgs buildJvmInitArgs(const char* const* launcherProperties, const ArgumentVector& arguments) {
    // Clearing the counters gives this build the full file, line and byte budget, and clearing
    // both containers makes a repeated call start from nothing.
    resetVmOptionsWork();
    optionList.clear();
    optionArray.clear();
    ClassPathOverrides overrides;
    // A null launcherProperties pointer counts as no properties.
    for (const char* const* property = launcherProperties; property && *property; ++property)
        optionList.push_back(*property);

    addConfiguredOptions(arguments, optionList, overrides);

    // The default file is read after the configured options, so its lines follow theirs in the
    // list and its class path overrides replace theirs.
    FILE* file = openDefaultVmOptions();
    logMessage(L"default vmoptions file: %p", static_cast<void*>(file));
    readVmOptionsFile(file, nullptr, optionList, overrides);

    // The class path is built only here, after every source has had its chance to set overrides.
    // The start-up cache, added next, reads this option to name its cache.
    optionList.push_back(buildClassPath(overrides));
    addStartupCacheOptions(optionList);

    // "-Xrs" is added only when no exact "-Xrs" is already in the list.
    if (javaRunsAsService && std::find(optionList.begin(), optionList.end(), "-Xrs") == optionList.end()) {
        logMessage(L"service: adding -Xrs");
        optionList.push_back("-Xrs");
    }
    if (javaRunsAsService) {
        std::string toolOptions;
        readEnvironmentVariable("JAVA_TOOL_OPTIONS", toolOptions);
        // The crash file options are computed against the nearly finished list, so a user's
        // -XX:ErrorFile or -XX:HeapDumpPath, in the list or in JAVA_TOOL_OPTIONS, suppresses the
        // added one.
        for (std::string& option : crashFileOptions(optionList, toolOptions, crashFileFolder()))
            optionList.push_back(std::move(option));
    }
    if (noRedirection) optionList.push_back("-Dzandorium.noRedir=true");

    // The array is filled only now: pointers into the strings stay valid once the list is complete.
    for (std::string& option : optionList) optionArray.push_back(JavaVMOption{option.data(), nullptr});

    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_2;
    initArgs.nOptions = static_cast<jint>(optionArray.size());
    initArgs.options = optionArray.data();
    // With JNI_TRUE, unrecognized non-standard options (-X, -XX) do not stop the JVM's creation.
    initArgs.ignoreUnrecognized = JNI_TRUE;
    logMessage(L"vmoption count %d", static_cast<int>(initArgs.nOptions));
    for (size_t i = 0; i < optionList.size(); ++i)
        logMessage(L"vmoption %d: %S", static_cast<int>(i), optionList[i].c_str());
    return initArgs;
}

const JvmOptionList& jvmOptions() { return optionList; }
