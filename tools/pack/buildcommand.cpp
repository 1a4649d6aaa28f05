#include <filesystem>

#include "commands.h"
#include "packerror.h"

namespace tarvo::pack {

void runBuild(const CommandOptions& options, const char* argv0) {
    std::string text = descriptorText(options.input);
    Block block;
    std::vector<Diagnostic> problems;
    if (!readDescriptor(text, options.input, filesBeside(options.input), block, problems))
        failDescriptor(options.input, problems);
    std::string output = options.output;
    if (output.empty()) output = std::filesystem::path(options.input).replace_extension(".exe").string();
    std::string error;
    if (!packLauncherFile(launcherToPack(options, argv0), output, block, error, options.dropSignature))
        fail(exitPackFailed, error);
}

}  // namespace tarvo::pack
