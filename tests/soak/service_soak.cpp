// Repeated install, start, stop and uninstall of a service through Wine's SCM, with
// children that take from 0 to 2 seconds to stop, one in ten that ends by itself and
// one in five that crashes once and is restarted. After every cycle: no process of the
// service left, nothing registered, the stop reported within the wait hint, and the
// service never seen running without its child once the application runs.
// TARVO_SOAK_CYCLES sets the number of cycles (3 by default, as `make test` runs it).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "configkeys.h"
#include "servicefixture.h"

namespace tarvo::test {
namespace {

int cycleCount() {
    const char* text = std::getenv("TARVO_SOAK_CYCLES");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

struct Figures {
    std::vector<double> startToMain;
    std::vector<double> stop;
    int selfEnded = 0;
    int restarted = 0;
    int runningWithoutChild = 0;
};

void printFigure(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    std::printf("%-28s n=%-3zu min %.3f s  median %.3f s  max %.3f s\n", what, values.size(), values.front(),
                values[values.size() / 2], values.back());
}

class ServiceSoak : public ServiceTest {
protected:
    // True when the service reports running while its process has no child: a service
    // that looks alive but runs no application.
    bool runningWithoutChild() const {
        ServiceState s = query();
        if (s.state != SERVICE_RUNNING) return false;
        std::vector<ProcessEntry> procs = processes();
        bool hasService = false, hasChild = false;
        for (const ProcessEntry& p : procs) {
            if (p.id == s.processId) hasService = true;
            if (p.parentId == s.processId) hasChild = true;
        }
        return hasService && !hasChild && !readTrace().records("main").empty();
    }

    // Until `count` children have run main (the children of one cycle share its trace).
    bool waitForRuns(size_t count, DWORD timeoutMs = 30000) const {
        DWORD begin = GetTickCount();
        for (;;) {
            if (readTrace().records("main").size() >= count) return true;
            if (GetTickCount() - begin > timeoutMs) return false;
            Sleep(100);
        }
    }

    void writeSteps(const std::string& steps) {
        std::wstring options = exe.substr(0, exe.size() - 4) + L".vmoptions";
        ASSERT_TRUE(writeFile(options, "-Dstandin.main=" + steps + "\r\n"));  // a line is one option
    }
};

TEST_F(ServiceSoak, InstallStartStopUninstallCycles) {
    const int cycles = cycleCount();
    // A crashed child is started again after a second.
    packService({{ServiceRestart, "1"}, {RestartDelay, "1"}});
    Figures figures;
    unsigned seed = 12345;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        seed = seed * 1103515245u + 12345u;
        int stopMs = static_cast<int>((seed >> 8) % 2001);
        bool endsByItself = cycle % 10 == 0;
        bool crashesOnce = cycle % 5 == 3;
        SCOPED_TRACE("cycle " + std::to_string(cycle) + (endsByItself ? " (ends by itself)" : "") +
                     (crashesOnce ? " (crashes once)" : "") + ", stop " + std::to_string(stopMs) + " ms");
        std::string stop = "servicestop:0," + std::to_string(stopMs);
        writeSteps(endsByItself ? "sleep:1000" : crashesOnce ? "exitfirst:1,3;" + stop : stop);
        DeleteFileW(trace().c_str());

        ProcessResult install = command(L"/install-demand");
        ASSERT_EQ(plainText(install.out), "Installed service '" + name + "'.\n");
        LARGE_INTEGER started = now();
        ASSERT_EQ(command(L"/start").exitCode, 0u);
        ASSERT_TRUE(waitForMain()) << serviceLog() << childLog();
        figures.startToMain.push_back(seconds(started, now()));
        if (crashesOnce) {
            ASSERT_TRUE(waitForRuns(2)) << serviceLog();
            EXPECT_TRUE(hasLogLine(serviceLog(), "restarting in 1 s (restart 1, at most 5 within 300 s)")) << serviceLog();
            ++figures.restarted;
        }
        if (runningWithoutChild()) ++figures.runningWithoutChild;

        if (endsByItself) {
            ASSERT_TRUE(waitForState(SERVICE_STOPPED, 20000));
            ++figures.selfEnded;
        } else {
            LARGE_INTEGER stopping = now();
            ProcessResult stop = command(L"/stop");
            double took = seconds(stopping, now());
            figures.stop.push_back(took);
            EXPECT_EQ(plainText(stop.out), "Stopping service '" + name + "'.\nService stopped\n");
            EXPECT_LT(took, 50.0);
        }
        EXPECT_EQ(query().state, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(readTrace().records("main").size(), crashesOnce ? 2u : 1u);
        ProcessResult uninstall = command(L"/uninstall");
        EXPECT_EQ(plainText(uninstall.out), "Service is already stopped.\nUninstalled service '" + name + "'.\n");
        EXPECT_TRUE(waitForNoProcesses(10000)) << processes().size() << " processes left";
        EXPECT_FALSE(config().found);
        EXPECT_EQ(figures.runningWithoutChild, 0);
        clearLogs();
        if (HasFailure()) break;
    }
    std::printf("service soak: %d cycles, %d ended by themselves, %d restarted after a crash, running without child "
                "seen %d times\n",
                cycles, figures.selfEnded, figures.restarted, figures.runningWithoutChild);
    printFigure("start to main", figures.startToMain);
    printFigure("stop command", figures.stop);
}

}  // namespace
}  // namespace tarvo::test
