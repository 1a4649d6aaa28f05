#include "keywriter.h"

#include <charconv>
#include <string_view>

#include "packerror.h"
#include "textcodec.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvo::pack {
namespace {

bool parseKey(std::string_view text, int32_t& key) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits "LEFT=RIGHT" at the first "=".
bool splitAssignment(std::string_view arg, std::string_view& left, std::string_view& right) {
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return false;
    left = arg.substr(0, eq);
    right = arg.substr(eq + 1);
    return true;
}

// Message text as the command line carries it: UTF-8 on POSIX systems, the ANSI code
// page in a narrow Windows argv.
bool decodeText(std::string_view text, std::u16string& out) {
#ifdef _WIN32
    if (text.empty()) {
        out.clear();
        return true;
    }
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    out.assign(wide.begin(), wide.end());
    return true;
#else
    if (!isValidUtf8(text)) return false;
    out = utf8ToUtf16(text);
    return true;
#endif
}

void addMessage(Block& block, std::string_view option, std::string_view value) {
    std::string_view left, text;
    if (!splitAssignment(value, left, text))
        failUsage(std::string(option) + " " + std::string(value) + ": expected [LANG:]KEY=TEXT");
    std::string_view keyText = left;
    const std::string_view* language = nullptr;
    std::string_view code;
    if (size_t colon = left.find(':'); colon != std::string_view::npos) {
        code = left.substr(0, colon);
        keyText = left.substr(colon + 1);
        language = &code;
    }
    MessageRecord record{};
    if (!parseKey(keyText, record.key))
        failUsage(std::string(option) + " " + std::string(value) + ": key \"" + std::string(keyText) +
                  "\" is not a 32-bit decimal integer");
    if (!decodeText(text, record.text))
        failUsage(std::string(option) + " " + std::string(left) + "=...: text is not valid " +
#ifdef _WIN32
                  "in the ANSI code page"
#else
                  "UTF-8"
#endif
        );
    if (!language) {
        block.messages.push_back(std::move(record));
        return;
    }
    for (LanguageSection& section : block.languages) {
        if (section.code == *language) {
            section.messages.push_back(std::move(record));
            return;
        }
    }
    block.languages.push_back({std::string(*language), {std::move(record)}});
}

}  // namespace

KeyOptions parseKeyOptions(int argc, char** argv) {
    KeyOptions options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--drop-signature") {
            options.dropSignature = true;
            continue;
        }
        if (arg != "--string" && arg != "--message" && arg != "--include") failUsage("unknown option " + std::string(arg));
        if (i + 1 >= argc) failUsage(std::string(arg) + " needs a value");
        std::string_view value = argv[++i];
        if (arg == "--message") {
            addMessage(options.block, arg, value);
            continue;
        }
        std::string_view left, right;
        if (arg == "--string") {
            int32_t key;
            if (!splitAssignment(value, left, right)) failUsage("--string " + std::string(value) + ": expected KEY=VALUE");
            if (!parseKey(left, key))
                failUsage("--string " + std::string(value) + ": key \"" + std::string(left) +
                          "\" is not a 32-bit decimal integer");
            options.block.strings.emplace_back(key, std::string(right));
        } else {
            if (!splitAssignment(value, left, right) || left.empty() || right.empty())
                failUsage("--include " + std::string(value) + ": expected NAME=PATH");
            if (left.find(';') != std::string_view::npos)
                failUsage("--include " + std::string(value) + ": NAME must not contain \";\"");
            options.includes.push_back({std::string(left), std::string(right)});
        }
    }
    if (!options.help && options.positional.size() != 2)
        failUsage("expected LAUNCHER.exe and OUTPUT.exe, got " + std::to_string(options.positional.size()) +
                  " file argument(s)");
    return options;
}

void runKeyWriter(KeyOptions& options) {
    std::string error;
    for (const KeyInclude& include : options.includes) {
        IncludedFile file{include.name, {}};
        if (!readFileBytes(include.path, file.content, error)) fail(exitPackFailed, "--include " + include.name + ": " + error);
        options.block.files.push_back(std::move(file));
    }
    if (!packLauncherFile(options.positional[0], options.positional[1], options.block, error, options.dropSignature))
        fail(exitPackFailed, error);
}

}  // namespace tarvo::pack
