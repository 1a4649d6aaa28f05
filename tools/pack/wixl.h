// Runs wixl, Debian's WiX compiler (package wixl, from msitools), on WiX source written
// by tarvo-pack msi. POSIX only: the Windows tool does not build packages.
#pragma once
#include <string>

namespace tarvo::pack {

// wixl -a x64 with the two source variables, run in `folder`: wixl looks files up
// only by paths relative to its working folder. False with wixl's own output (or why
// it could not run) in `error`.
bool runWixl(const std::string& folder, const std::string& wxs, const std::string& sourceRoot,
             const std::string& launcherSource, const std::string& output, std::string& error);

// Adds (or replaces) the table an .idt file holds in `package` with msibuild, for what
// wixl has no element for; run in `folder` like runWixl.
bool importTable(const std::string& folder, const std::string& package, const std::string& idt, std::string& error);

}  // namespace tarvo::pack
