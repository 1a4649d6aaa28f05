#include <cstdio>
#include <filesystem>
#include <map>

#include "blockreader.h"
#include "commands.h"
#include "includedname.h"
#include "packerror.h"
#include "peversion.h"

namespace tarvo::pack {
namespace {

namespace fs = std::filesystem;

// Building the descriptor must give the block back byte for byte; says so when it cannot.
void noteWhatDoesNotRebuild(const std::string& text, const std::vector<uint8_t>& image, const PackedLauncher& packed,
                            const std::function<std::string(const IncludedFile&)>& sourceFor) {
    std::map<std::string, const IncludedFile*> bySource;
    for (const IncludedFile& file : packed.block.files) bySource[sourceFor(file)] = &file;
    FileSource original = [&](const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
        auto it = bySource.find(source);
        if (it == bySource.end()) {
            reason = source + " is not one of the launcher's files";
            return false;
        }
        content = it->second->content;
        return true;
    };
    Block rebuilt;
    std::vector<Diagnostic> problems;
    std::vector<uint8_t> stored(image.begin() + static_cast<std::ptrdiff_t>(packed.blockStart),
                                image.begin() + static_cast<std::ptrdiff_t>(packed.filesEnd));
    if (!readDescriptor(text, "descriptor", original, rebuilt, problems)) {
        for (const Diagnostic& d : problems)
            std::fprintf(stderr, "tarvo-pack: note: the descriptor needs editing before it builds: line %u: %s\n",
                         d.line, d.reason.c_str());
    } else if (serializeBlock(rebuilt) != stored) {
        std::fprintf(stderr,
                     "tarvo-pack: note: this block was not written by tarvo-pack build (record order, repeated keys "
                     "or header); building the descriptor gives the same settings in different bytes\n");
    }
}

}  // namespace

void runInspect(const CommandOptions& options) {
    std::vector<uint8_t> image;
    std::string error;
    PackedLauncher packed;
    if (!readFileBytes(options.input, image, error) || !readPackedLauncher(image, packed, error))
        fail(exitPackFailed, options.input + ": " + error);
    // A block from elsewhere may name any path: every name must stay below the folder
    // before anything is written, the descriptor included.
    if (!options.extract.empty())
        for (const IncludedFile& file : packed.block.files) {
            // The launcher reads a name up to its first NUL byte, and so would the file system.
            const char* why = file.name.find('\0') != std::string::npos ? "holds a NUL byte"
                                                                         : includedFileNameProblem(file.name.c_str());
            if (why)
                fail(exitUsage, "included file name \"" + std::string(file.name.c_str()) + "\" " + why + "; nothing written");
        }
    fs::path descriptorDir = options.output.empty() ? fs::current_path() : fs::absolute(options.output).parent_path();
    auto relativePath = [](const IncludedFile& file) {
        std::string relative = file.name;
        for (char& c : relative)
            if (c == '\\') c = '/';
        return fs::path(relative);
    };
    auto fileOnDisk = [&](const IncludedFile& file) { return fs::path(options.extract) / relativePath(file); };
    // A link already inside the folder would carry a write out of it.
    if (!options.extract.empty())
        for (const IncludedFile& file : packed.block.files) {
            fs::path step = options.extract;
            for (const fs::path& part : relativePath(file)) {
                step /= part;
                if (fs::is_symlink(fs::symlink_status(step)))
                    fail(exitPackFailed, step.string() + " is a symbolic link; nothing written");
            }
        }
    auto sourceFor = [&](const IncludedFile& file) {
        if (options.extract.empty()) return fileOnDisk(file).generic_string();
        return fs::proximate(fs::absolute(fileOnDisk(file)), descriptorDir).generic_string();
    };
    std::string text = describePeVersion(image) + describeBlock(packed.block, sourceFor);
    noteWhatDoesNotRebuild(text, image, packed, sourceFor);

    if (!options.extract.empty()) {
        for (const IncludedFile& file : packed.block.files) {
            fs::path path = fileOnDisk(file);
            std::error_code ec;
            fs::create_directories(path.parent_path(), ec);
            if (!writeFileAtomically(path.string(), file.content, error)) fail(exitPackFailed, error);
        }
    } else if (!packed.block.files.empty()) {
        std::fprintf(stderr, "tarvo-pack: note: %zu included file(s) not written; add --extract DIR to write them\n",
                     packed.block.files.size());
    }
    if (options.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    if (!writeFileAtomically(options.output, std::vector<uint8_t>(text.begin(), text.end()), error))
        fail(exitPackFailed, error);
}

}  // namespace tarvo::pack
