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

}  // namespace

JvmOptionList crashFileOptions(const JvmOptionList& options, const std::string& toolOptions,
                               const std::string& folder) {
    JvmOptionList all;
    // The JVM reads JAVA_TOOL_OPTIONS first and the list after it: the list's word wins.
    for (size_t at = 0; at < toolOptions.size();) {
        size_t end = toolOptions.find_first_of(" \t\r\n", at);
        if (end == std::string::npos) end = toolOptions.size();
        if (end > at) all.push_back(toolOptions.substr(at, end - at));
        at = end + 1;
    }
    all.insert(all.end(), options.begin(), options.end());
    bool errorFileNamed = false, heapDumps = false, heapDumpPathNamed = false;
    for (const std::string& option : all) {
        if (startsWith(option, "-XX:ErrorFile=")) errorFileNamed = true;
        if (startsWith(option, "-XX:HeapDumpPath=")) heapDumpPathNamed = true;
        if (option == "-XX:+HeapDumpOnOutOfMemoryError") heapDumps = true;
        if (option == "-XX:-HeapDumpOnOutOfMemoryError") heapDumps = false;
    }
    JvmOptionList added;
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

std::string crashFileFolder() {
    wchar_t name[settingSize(ConsoleLog)];
    if (readSetting<ConsoleLog>(name) == 0) return exeDir();
    expandWString(name, std::size(name), false);
    wchar_t full[textBufferSize];
    if (!resolveSettingPath(full, name)) return exeDir();
    wchar_t* slash = std::wcsrchr(full, L'\\');
    wchar_t* other = std::wcsrchr(full, L'/');
    if (other > slash) slash = other;
    if (!slash) return exeDir();
    slash[1] = 0;
    char folder[textBufferSize];
    bool lossy = false;
    if (!toAnsiPath(full, folder, sizeof folder, &lossy) || lossy) return {};
    return folder;
}
