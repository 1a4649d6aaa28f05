/*
 * Works out where HotSpot's fatal error file and heap dump will go, and which options send them to
 * a chosen folder. scan reads JAVA_TOOL_OPTIONS' words ahead of the option list and keeps the last
 * value of each option that matters. crashFileOptions uses that view to decide what to add, and
 * crashFilePlaces uses it to describe the result. crashFileFolder supplies the folder: the
 * directory of the configured console log, or else the executable's directory.
 */
#include "crashfiles.h"

#include <cwchar>
#include <iterator>

#include "ansipath.h"
#include "config.h"
#include "environment.h"
#include "expand.h"
#include "paths.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// What the JVM will see: JAVA_TOOL_OPTIONS' words first, the list after them (a later
// word wins).
struct Seen {
    std::string errorFile, heapDumpPath;
    bool heapDumps = false;
};

Seen scan(const JvmOptionList& options, const std::string& toolOptions) {
    JvmOptionList all;
    // Splits only at blanks, tabs and line ends, so runs of separators give empty pieces, which
    // are skipped. Quotes are not treated specially.
    for (size_t at = 0; at < toolOptions.size();) {
        size_t end = toolOptions.find_first_of(" \t\r\n", at);
        if (end == std::string::npos) end = toolOptions.size();
        if (end > at) all.push_back(toolOptions.substr(at, end - at));
        at = end + 1;
    }
    // Tool words come first so that a list option overrides them: with JAVA_TOOL_OPTIONS
    // "-XX:ErrorFile=a" and the list's "-XX:ErrorFile=b", the value kept is b.
    all.insert(all.end(), options.begin(), options.end());
    Seen seen;
    for (const std::string& option : all) {
        // 14 and 17 are the lengths of the prefixes, so each stored value is the text after "=".
        if (startsWith(option, "-XX:ErrorFile=")) seen.errorFile = option.substr(14);
        if (startsWith(option, "-XX:HeapDumpPath=")) seen.heapDumpPath = option.substr(17);
        if (option == "-XX:+HeapDumpOnOutOfMemoryError") seen.heapDumps = true;
        if (option == "-XX:-HeapDumpOnOutOfMemoryError") seen.heapDumps = false;
    }
    return seen;
}

}  // namespace

JvmOptionList crashFileOptions(const JvmOptionList& options, const std::string& toolOptions,
                               const std::string& folder) {
    Seen seen = scan(options, toolOptions);
    bool errorFileNamed = !seen.errorFile.empty(), heapDumps = seen.heapDumps,
         heapDumpPathNamed = !seen.heapDumpPath.empty();
    JvmOptionList added;
    // An empty folder is crashFileFolder's answer for a path that cannot be written in the code
    // page. It adds nothing and leaves the JVM's defaults.
    if (folder.empty()) return added;
    if (!errorFileNamed) {
        std::string escaped;
        for (char c : folder) escaped += c == '%' ? std::string("%%") : std::string(1, c);
        added.push_back("-XX:ErrorFile=" + escaped + "hs_err_pid%p.log");
    }
    if (heapDumps && !heapDumpPathNamed && folder.find('%') == std::string::npos)
        added.push_back("-XX:HeapDumpPath=" + folder);
    return added;
}

CrashFilePlaces crashFilePlaces(const JvmOptionList& options, const std::string& toolOptions) {
    Seen seen = scan(options, toolOptions);
    CrashFilePlaces places;
    // With no -XX:ErrorFile seen, the description names the JVM's default file in the working
    // directory.
    places.errorFile = seen.errorFile.empty() ? "hs_err_pid%p.log in the working directory" : seen.errorFile;
    if (!seen.heapDumps)
        places.heapDumps = "off";
    else
        places.heapDumps = seen.heapDumpPath.empty() ? "java_pid%p.hprof in the working directory" : seen.heapDumpPath;
    return places;
}

std::string crashFileFolder() {
    wchar_t name[settingSize(ConsoleLog)];
    // A zero result means no console log is set.
    if (readSetting<ConsoleLog>(name) == 0) return exeDir();
    expandWString(name, std::size(name), false);
    wchar_t full[textBufferSize];
    if (!resolveSettingPath(full, name)) return exeDir();
    wchar_t* slash = std::wcsrchr(full, L'\\');
    wchar_t* other = std::wcsrchr(full, L'/');
    // Keeps whichever separator comes last, since the setting may use either kind of slash.
    if (other > slash) slash = other;
    if (!slash) return exeDir();
    // Cutting after the separator keeps the trailing backslash that crashFileOptions appends names
    // to: C:\logs\out.log gives C:\logs\.
    slash[1] = 0;
    char folder[textBufferSize];
    bool lossy = false;
    // A lossy conversion would name a different folder, so an empty result tells the caller to add
    // nothing.
    if (!toAnsiPath(full, folder, sizeof folder, &lossy) || lossy) return {};
    return folder;
}
