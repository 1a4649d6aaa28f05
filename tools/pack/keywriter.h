// The low-level form: copies a launcher and appends a block of numbered keys given on
// the command line, kept stable so that scripts and tests can drive it.
#pragma once
#include <string>
#include <vector>

#include "blockwriter.h"

namespace tarvo::pack {

struct KeyInclude {
    std::string name, path;
};

struct KeyOptions {
    Block block;
    std::vector<KeyInclude> includes;
    std::vector<std::string> positional;  // LAUNCHER.exe and OUTPUT.exe
    bool help = false;
    bool dropSignature = false;
};

// The whole command line; a bad one fails with exitUsage (packerror.h).
KeyOptions parseKeyOptions(int argc, char** argv);

// Reads the included files and writes the packed copy; fails with exitPackFailed.
void runKeyWriter(KeyOptions&);

}  // namespace tarvo::pack
