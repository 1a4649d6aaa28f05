#include "packerror.h"

namespace tarvo::pack {

void failUsage(const std::string& reason) {
    throw PackError{exitUsage, "tarvo-pack: " + reason + "\nTry 'tarvo-pack --help'.\n"};
}

void fail(int exitCode, const std::string& reason) { throw PackError{exitCode, "tarvo-pack: " + reason + "\n"}; }

void failDescriptor(const std::string& path, const std::vector<Diagnostic>& problems) {
    std::string text;
    for (const Diagnostic& d : problems)
        text += path + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.reason + "\n";
    throw PackError{exitUsage, text};
}

}  // namespace tarvo::pack
