// The commands that work from a descriptor or a packed launcher. Each fails through
// PackError (packerror.h).
#pragma once
#include "commandline.h"

namespace tarvo::pack {

// Packs the launcher a descriptor describes.
void runBuild(const CommandOptions&, const char* argv0);

// Prints a packed launcher's block as a descriptor, or writes it with -o; --extract
// writes the included files.
void runInspect(const CommandOptions&);

// Writes a commented descriptor for an application's jar; never overwrites a file.
void runInit(const CommandOptions&);

#ifndef _WIN32
// Builds a Windows Installer package of the descriptor's [package] root with wixl.
void runMsi(const CommandOptions&, const char* argv0);
#endif

}  // namespace tarvo::pack
