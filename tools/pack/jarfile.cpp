#include "jarfile.h"

#include <cctype>

#include "inflate.h"

namespace tarvo::pack {
namespace {

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b[at + i];
    return value;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

}  // namespace

bool readJarEntry(const std::vector<uint8_t>& jar, const std::string& name, size_t limit, std::vector<uint8_t>& out,
                  bool& found, std::string& error) {
    found = false;
    // The end record is in the last 22 bytes plus a comment of at most 65535.
    size_t end = std::string::npos;
    for (size_t at = jar.size() >= 22 ? jar.size() - 22 : std::string::npos;
         at != std::string::npos && jar.size() - at <= 22 + 65535; at = at ? at - 1 : std::string::npos)
        if (le(jar, at, 4) == 0x06054b50) {
            end = at;
            break;
        }
    if (end == std::string::npos) {
        error = "is no jar or zip archive (no end of its central directory)";
        return false;
    }
    size_t entries = le(jar, end + 10, 2), at = le(jar, end + 16, 4);
    if (entries == 0xFFFF || at == 0xFFFFFFFF) {
        error = "is a zip64 archive, which init does not read";
        return false;
    }
    for (size_t i = 0; i < entries; ++i) {
        if (at > jar.size() || jar.size() - at < 46 || le(jar, at, 4) != 0x02014b50) {
            error = "has a damaged central directory";
            return false;
        }
        size_t nameLength = le(jar, at + 28, 2), extra = le(jar, at + 30, 2), comment = le(jar, at + 32, 2);
        if (jar.size() - at - 46 < nameLength) {
            error = "has a damaged central directory";
            return false;
        }
        std::string entry(jar.begin() + at + 46, jar.begin() + at + 46 + nameLength);
        if (!sameName(entry, name)) {
            at += 46 + nameLength + extra + comment;
            continue;
        }
        found = true;
        uint32_t flags = le(jar, at + 8, 2), method = le(jar, at + 10, 2);
        size_t packed = le(jar, at + 20, 4), size = le(jar, at + 24, 4), local = le(jar, at + 42, 4);
        if (flags & 1) {
            error = "holds " + name + " encrypted";
            return false;
        }
        if (size > limit) {
            error = "holds a " + name + " larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        if (local > jar.size() || jar.size() - local < 30 || le(jar, local, 4) != 0x04034b50) {
            error = "has a damaged entry " + name;
            return false;
        }
        size_t data = local + 30 + le(jar, local + 26, 2) + le(jar, local + 28, 2);
        if (data > jar.size() || jar.size() - data < packed) {
            error = "has a damaged entry " + name;
            return false;
        }
        if (method == 0) {
            if (packed != size) {
                error = "has a damaged entry " + name;
                return false;
            }
            out.assign(jar.begin() + data, jar.begin() + data + size);
        } else if (method == 8) {
            if (!inflate(jar.data() + data, packed, size, out, error) || out.size() != size) {
                if (error.empty()) error = "compressed data is damaged: it holds less than its size";
                error = "has a damaged entry " + name + ": " + error;
                return false;
            }
        } else {
            error = "holds " + name + " compressed by method " + std::to_string(method) + ", which init does not read";
            return false;
        }
        return true;
    }
    return false;
}

Manifest parseManifest(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '\n';
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (line.empty()) break;  // the main section ends at the first empty line
        if (line[0] == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        line.clear();
    }
    Manifest manifest;
    for (const std::string& attribute : lines) {
        size_t colon = attribute.find(':');
        if (colon == std::string::npos) continue;
        std::string key = attribute.substr(0, colon), value = trimmed(attribute.substr(colon + 1));
        if (sameName(key, "Main-Class")) {
            manifest.mainClass = value;
        } else if (sameName(key, "Class-Path")) {
            for (size_t at = 0; at < value.size();) {
                size_t space = value.find(' ', at);
                if (space == std::string::npos) space = value.size();
                if (space > at) manifest.classPath.push_back(value.substr(at, space - at));
                at = space + 1;
            }
        }
    }
    return manifest;
}

int classFileMajor(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 8 || bytes[0] != 0xCA || bytes[1] != 0xFE || bytes[2] != 0xBA || bytes[3] != 0xBE) return 0;
    return bytes[6] << 8 | bytes[7];
}

std::string javaVersionOfMajor(int major) {
    if (major <= 52) return "1." + std::to_string(major < 45 ? 1 : major - 44);
    return std::to_string(major - 44);
}

}  // namespace tarvo::pack
