#include "wixl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvo::pack {

bool runWixl(const std::string& folder, const std::string& wxs, const std::string& sourceRoot,
             const std::string& launcherSource, const std::string& output, std::string& error) {
    std::vector<std::string> args = {"wixl", "-a", "x64", "-D", "SourceRoot=" + sourceRoot,
                                     "-D", "LauncherSource=" + launcherSource, "-o", output, wxs};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error = std::string("cannot run wixl: ") + std::strerror(errno);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot run wixl: ") + std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execvp("wixl", argv.data());
        // 127 as a shell says: the program was not found.
        _exit(127);
    }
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
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        error = "cannot enter " + folder + " to run wixl";
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        error = "wixl not found: install Debian's wixl package (scripts/setup-deps does)";
    else
        error = "wixl failed: " + said;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
}

}  // namespace tarvo::pack
