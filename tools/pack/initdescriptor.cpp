#include "initdescriptor.h"

#include <cctype>

namespace tarvo::pack {
namespace {

// A TOML basic string: the names and classes init writes.
std::string basic(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Paths as literal strings, so that Windows' backslashes stay readable.
std::string path(const std::string& text) {
    return text.find('\'') == std::string::npos ? "'" + text + "'" : basic(text);
}

// One setting line with its comment, the comments of a table lined up.
std::string line(const std::string& setting, const std::string& comment) {
    constexpr size_t column = 40;
    std::string text = setting;
    text += std::string(text.size() + 2 <= column ? column - text.size() : 2, ' ');
    return text + "# " + comment + "\n";
}

}  // namespace

std::string serviceNameOfJar(const std::string& jarFileName) {
    std::string name = jarFileName;
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".jar") == 0 || name.compare(name.size() - 4, 4, ".JAR") == 0))
        name.resize(name.size() - 4);
    return name;
}

std::string displayNameOf(const std::string& serviceName) {
    std::string shown;
    bool wordStart = true;
    for (char c : serviceName) {
        if (c == '-' || c == '_' || c == ' ') {
            if (!shown.empty() && shown.back() != ' ') shown += ' ';
            wordStart = true;
            continue;
        }
        shown += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown.empty() ? serviceName : shown;
}

std::string initDescriptor(const InitFacts& f) {
    const std::string exe = f.serviceName + ".exe";
    std::string text;
    text += "# The service " + f.serviceName + ", written by tarvo-pack init from " + f.jarName + ".\n";
    text += "# tarvo-pack build packs it into a launcher beside this file; paths are relative to that\n";
    text += "# launcher's folder. Remove a # to use a setting; docs/descriptor-reference.md lists them all.\n";

    text += "\n[service]\n";
    text += line("name = " + basic(f.serviceName), "the Windows service name; /install OTHER installs another");
    text += line("display-name = " + basic(f.displayName), "what the Services console shows");
    text += line("restart = \"on-failure\"", "start the application again when it ends with an error");
    text += line("console-log = 'logs\\console.log'", "what the JVM itself prints, such as why it could not start");
    if (f.nameArgument)
        text += line("name-argument = false", "main gets its own arguments, not the service name first");
    text += line("# account = \"virtual\"", "run as NT SERVICE\\" + f.serviceName + ", not LocalSystem, ...");
    text += line("# writable = ['logs']", "... allowed to write here (below working-directory)");
    text += line("# ready = \"health\"", "/start waits until the health check below passes");

    text += "\n# [service.health]\n";
    text += line("# tcp = \"127.0.0.1:8080\"", "healthy while the application accepts connections here");

    text += "\n[launcher]\n";
    text += line("kind = \"service\"", "/install sets automatic start");
    text += line("# working-directory = \".\"", "the application's current folder; a service's: Windows'");

    text += "\n[application]\n";
    text += line("main-class = " + basic(f.mainClass),
                 f.mainClassFromManifest ? "from the manifest of " + f.jarName : "named by --main-class");
    text += line("class-path = [", "searched in this order");
    text += line("  { path = " + path(f.jarPath) + " },", "the application");
    for (const std::string& entry : f.classPath)
        text += line("  { path = " + path(entry) + " },", "from the Class-Path of its manifest");
    text += line("  { path = 'tarvo-runtime.jar' },", "the Java side of the launcher, beside " + exe);
    text += "]\n";
    text += line("# arguments = [\"--port\", \"8080\"]", "handed to main");

    text += "\n[java]\n";
    if (f.minVersion.empty())
        text += line("# min-version = \"17\"", "the oldest Java the application runs on");
    else
        text += line("min-version = " + basic(f.minVersion), "its main class is compiled for Java " + f.minVersion);
    text += line("search = [\"registry\", \"installed\", { env = \"JAVA_HOME\" }]", "where Java is looked for");
    text += line("startup-cache = \"auto\"", "HotSpot's start-up cache, kept by the launcher");

    text += "\n[jvm]\n";
    text += line("# options = [\"-Xmx1g\"]", "options for the JVM");

    text += "\n# [environment]\n";
    text += line("# APP_HOME = '%TARVO_EXEDIR%'", "variables set before the JVM starts");

    text += "\n[redirect]\n";
    text += line("stdout = " + path("logs\\" + f.serviceName + ".log"), "System.out of the application");
    text += line("stderr = " + path("logs\\" + f.serviceName + "-error.log"), "System.err of the application");
    return text;
}

}  // namespace tarvo::pack
