// The descriptor: a TOML file that names every setting of a packed launcher. Reading it
// validates like a compiler (file:line:column and a one-line reason per problem) and
// yields the block; describing a block yields a descriptor that builds the same bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "blockwriter.h"

namespace tarvo::pack {

struct Diagnostic {
    uint32_t line = 0, column = 0;
    std::string reason;
};

// Reads an included file named by a descriptor's `source`; false with a reason.
using FileSource = std::function<bool(const std::string& source, std::vector<uint8_t>& content, std::string& reason)>;

// Parses and validates descriptor text. On success fills `block` with the records in the
// order the tool always writes them (string and message keys ascending, language
// sections by code) and the included files in descriptor order. On failure `block` is
// untouched and `problems` lists every problem found, ordered by position.
bool readDescriptor(const std::string& text, const std::string& path, const FileSource& files, Block& block,
                    std::vector<Diagnostic>& problems);

// A descriptor for `block`. `sourceFor` gives the `source` written for each included
// file. Records that no named setting can express exactly are written by number.
std::string describeBlock(const Block& block, const std::function<std::string(const IncludedFile&)>& sourceFor);

// The search a descriptor without java.search gets: the registry, the installers' keys,
// JAVA_HOME.
inline constexpr char defaultSearchSequence[] = "Y;I;EJAVA_HOME;";

// Whether `text` is the English text tarvo-pack writes for message `key` when a
// descriptor gives none.
bool isDefaultMessage(int32_t key, const std::u16string& text);

// Language codes a translation section may use: the launcher's locale codes and their
// two-letter languages.
bool isKnownLanguageCode(const std::string& code);

}  // namespace tarvo::pack
