// What build, inspect, msi and init share: their options and the files they find by default.
#pragma once
#include <string>
#include <string_view>

#include "descriptor.h"

namespace tarvo::pack {

// One input file, then -o, --launcher, --extract, --drop-signature, --version, --wxs,
// --name, --main-class.
struct CommandOptions {
    std::string input, output, launcher, extract, version, wxs, name, mainClass;
    bool dropSignature = false;
};

// argv[1] is `command`; a bad command line fails with exitUsage.
CommandOptions parseCommand(int argc, char** argv, std::string_view command);

// --launcher, or tarvo-launcher.exe beside this tool.
std::string launcherToPack(const CommandOptions&, const char* argv0);

// The descriptor's text; a file that cannot be read fails with exitUsage.
std::string descriptorText(const std::string& path);

// Included files' sources, relative to the descriptor's directory.
FileSource filesBeside(const std::string& descriptor);

}  // namespace tarvo::pack
