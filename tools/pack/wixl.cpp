/*
 * Runs msitools' command-line programs for the pack tool. A helper forks a child that enters the
 * given folder, sends its standard output and error into one pipe, and execs the program found on
 * PATH. The parent reads the pipe to its end, waits for the child, and turns exit codes 126 and
 * 127, or any other failure, into a one-line message. runWixl and importTable only build the
 * argument lists.
 */
#include "wixl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvo::pack {

namespace {

// Runs one of msitools' programs in `folder`; false with its output (or why it could
// not run) in `error`.
bool runTool(const std::string& folder, std::vector<std::string> args, std::string& error) {
    // args must hold at least the program's name; argv points into args' own strings, which live
    // until execvp.
    const std::string tool = args[0];
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error = "cannot run " + tool + ": " + std::strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        error = "cannot run " + tool + ": " + std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Exit code 126 marks a folder that cannot be entered, told apart below from 127.
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvp(tool.c_str(), argv.data());
        // 127 as a shell says: the program was not found.
        _exit(127);
    }
    // The parent closes its write end, or the read below would never see end of file.
    close(pipeFds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // A wait interrupted by a signal is retried until the child's status is collected.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        error = "cannot enter " + folder + " to run " + tool;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        error = tool + " not found: install Debian's wixl and msitools packages (scripts/setup-deps does)";
    else
        error = tool + " failed: " + said;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
}

}  // namespace

bool runWixl(const std::string& folder, const std::string& wxs, const std::string& sourceRoot,
             const std::string& launcherSource, const std::string& output, std::string& error) {
    return runTool(folder,
                   {"wixl", "-a", "x64", "-D", "SourceRoot=" + sourceRoot, "-D", "LauncherSource=" + launcherSource,
                    "-o", output, wxs},
                   error);
}

bool importTable(const std::string& folder, const std::string& package, const std::string& idt, std::string& error) {
    return runTool(folder, {"msibuild", package, "-i", idt}, error);
}

}  // namespace tarvo::pack
