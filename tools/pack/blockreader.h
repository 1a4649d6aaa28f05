// Reads the configuration block and the included files back from a packed launcher,
// the way the launcher reads them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "blockwriter.h"

namespace tarvo::pack {

struct PackedLauncher {
    Block block;               // records in file order; `files` as the launcher would extract them
    uint64_t blockStart = 0;   // file offset of the magic
    uint64_t blockEnd = 0;     // first byte after the last language section
    uint64_t filesEnd = 0;     // first byte after the last included file read
};

// False with a one-line reason when the image is no PE file, carries no block, or the
// block or its included files run past the end of the file.
bool readPackedLauncher(const std::vector<uint8_t>& image, PackedLauncher& out, std::string& error);

}  // namespace tarvo::pack
