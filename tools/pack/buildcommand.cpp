/*
 * Runs the build command: it reads the descriptor, turns it into a block, packs the launcher into
 * the output file and then warns about settings that will not take effect. The block helpers look
 * up string records the way the launcher resolves them.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "configkeys.h"
#include "packerror.h"

namespace tarvo::pack {

namespace {

const std::string* blockValue(const Block& block, int32_t key) {
    const std::string* value = nullptr;
    // With duplicate keys the last record is returned; nullptr when the key is absent.
    for (const auto& record : block.strings)
        if (record.first == key) value = &record.second;  // a later record wins, as in the launcher
    return value;
}

bool blockFlag(const Block& block, int32_t key) {
    const std::string* value = blockValue(block, key);
    // An absent key or one whose text does not parse as a nonzero integer counts as off.
    return value && std::atoi(value->c_str()) != 0;
}

}  // namespace

void warnAboutSettings(const Block& block) {
    const std::string* kind = blockValue(block, LauncherType);
    // Warns only when LauncherType parses to 4 and AllowJvmArguments is on; packing is not
    // refused.
    if (kind && std::atoi(kind->c_str()) == 4 && blockFlag(block, AllowJvmArguments))
        std::fputs("tarvo-pack: warning: application.allow-jvm-arguments does not apply to the service: whoever may "
                   "start it chooses its start arguments, so its -J words reach main, never the JVM\n",
                   stderr);
}

void runBuild(const CommandOptions& options, const char* argv0) {
    std::string text = descriptorText(options.input);
    Block block;
    std::vector<Diagnostic> problems;
    if (!readDescriptor(text, options.input, filesBeside(options.input), block, problems))
        failDescriptor(options.input, problems);
    std::string output = options.output;
    // The default output sits beside the descriptor: "app.toml" becomes "app.exe".
    if (output.empty()) output = std::filesystem::path(options.input).replace_extension(".exe").string();
    std::string error;
    if (!packLauncherFile(launcherToPack(options, argv0), output, block, error, options.dropSignature))
        fail(exitPackFailed, error);
    // The warning comes after the pack step.
    warnAboutSettings(block);
}

}  // namespace tarvo::pack
