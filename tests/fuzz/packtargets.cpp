// Fuzz target for the pack tool's descriptor reader (the same code as tarvo-pack's, built
// for Windows here): any text is read or refused with its problems, never crashes, and a
// descriptor it accepts survives the round trip the tool promises: the description of
// its block reads back into the same bytes.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "descriptor.h"
#include "targets.h"

namespace {

using namespace tarvo::pack;

[[noreturn]] void wrongAnswer() {
    RaiseException(0xE0000BAD, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

// Every included file reads as a few bytes of its own name.
bool anyFile(const std::string& source, std::vector<uint8_t>& content, std::string&) {
    content.assign(source.begin(), source.end());
    return true;
}

void runDescriptor(const unsigned char* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Block block;
    std::vector<Diagnostic> problems;
    if (!readDescriptor(text, "fuzz.toml", anyFile, block, problems)) {
        if (problems.empty()) wrongAnswer();  // a refusal always says why
        return;
    }
    std::vector<IncludedFile> files = block.files;
    std::string described = describeBlock(block, [](const IncludedFile& f) { return f.name; });
    // The description names each file by its name; read back, it holds what was packed.
    auto packed = [&](const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
        for (const IncludedFile& f : files)
            if (f.name == source) {
                content = f.content;
                return true;
            }
        reason = "not packed";
        return false;
    };
    Block again;
    problems.clear();
    if (!readDescriptor(described, "described.toml", packed, again, problems)) wrongAnswer();
    if (serializeBlock(again) != serializeBlock(block)) wrongAnswer();
}

}  // namespace

std::vector<FuzzTarget> packFuzzTargets() {
    return {{"descriptor",
             [](const std::wstring&) {},
             runDescriptor,
             {"[launcher]", "[java]", "[service]", "[[files]]", "[messages]", "=", "\"", "'", "'''", "[", "]", ",",
              "\n", "#", "true", "false", "main-class", "class-path", "options", "search", "min-version",
              "name", "account", "restart", "console-log", "environment", "health-http", "ready", "source"}}};
}
