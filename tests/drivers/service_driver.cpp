// Commands for the service units that Wine cannot show through its SCM: its
// CreateServiceA keeps only the first name of a dependency list, so the list the
// launcher hands it is read here directly.
#include <cstring>

#include "driver.h"
#include "servicecontrol.h"

namespace {

// Each item in brackets, or "none" when the launcher passes no list at all.
int dependencies(const DriverArgs&) {
    std::unique_ptr<char[]> list = buildDependencyList();
    std::string text;
    if (!list) {
        text = "none";
    } else {
        for (const char* p = list.get(); *p; p += std::strlen(p) + 1) text += "[" + std::string(p) + "]";
    }
    printResult("list", text);
    return 0;
}

}  // namespace

const std::map<std::wstring, DriverCommand> driverCommands = {{L"dependencies", dependencies}};
