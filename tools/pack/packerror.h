// Every failure of the command line on its way to the one place (main) that prints it
// and ends the tool with its exit code.
#pragma once
#include <string>
#include <vector>

#include "descriptor.h"

namespace tarvo::pack {

constexpr int exitPackFailed = 1;  // packing, reading or writing failed
constexpr int exitUsage = 2;       // bad command line or descriptor

struct PackError {
    int exitCode;
    std::string text;  // printed to standard error as it is, line ends included
};

// A command line the tool does not understand; the text points to --help.
[[noreturn]] void failUsage(const std::string& reason);
// "tarvo-pack: reason".
[[noreturn]] void fail(int exitCode, const std::string& reason);
// One "path:line:column: reason" line per problem of a descriptor.
[[noreturn]] void failDescriptor(const std::string& path, const std::vector<Diagnostic>& problems);

}  // namespace tarvo::pack
