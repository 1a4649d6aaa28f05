// Reads the version resource (VERSIONINFO) of a PE image, as Explorer's properties show
// it, so that inspect can say which launcher a packed executable was made from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::pack {

struct PeVersion {
    uint16_t fileVersion[4] = {};  // the fixed part: major, minor, patch, build
    std::string fileVersionText;   // the StringFileInfo values, UTF-8; empty when absent
    std::string productVersionText;
    std::string description;
};

// False with a one-line reason when the image is no PE file, has no version resource,
// or the resource runs outside its section or the file.
bool readPeVersion(const std::vector<uint8_t>& image, PeVersion& out, std::string& error);

// The comment inspect puts above the descriptor ("# Tarvo service launcher 1.0.0\n"),
// or nothing for an image without a readable version resource.
std::string describePeVersion(const std::vector<uint8_t>& image);

}  // namespace tarvo::pack
