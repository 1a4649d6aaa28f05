// java.exe and javaw.exe of the real-JVM bridge: Debian's java with this program's
// arguments (Windows paths as Linux paths), its output on this process's handles, its
// exit code as this process's. The launcher's version probe (" -version") thus reads the
// real JVM's version lines.
#include <windows.h>
#include <shellapi.h>

#include "linuxjava.h"
#include "standin.h"

using namespace realjvm;

int main() {
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> arguments;
    bool pathListNext = false;
    for (int i = 1; i < n; ++i) {
        std::string a = utf8(argv[i]);
        if (pathListNext) {
            a = convertPathValue(a);
            pathListNext = false;
        } else if (a == "-cp" || a == "-classpath" || a == "--class-path" || a == "-p" || a == "--module-path") {
            pathListNext = true;
        } else if (isDrivePath(argv[i])) {
            std::string unix = unixPath(argv[i]);
            if (!unix.empty()) a = unix;
        } else {
            a = convertOption(a);
        }
        arguments.push_back(a);
    }
    LocalFree(argv);

    // Never destroyed: its threads may still be at work when the process ends.
    auto* java = new LinuxJava();
    std::string error;
    if (!java->start(javaHomeOf(nullptr), arguments, false, false, error)) {
        standin::writeStd(STD_ERROR_HANDLE, "realjvm: " + error + "\r\n");
        return 1;
    }
    int code = java->waitExit();
    return code < 0 ? 1 : code;
}
