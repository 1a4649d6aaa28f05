#include "peversion.h"

#include <algorithm>
#include <utility>

#include "textcodec.h"

namespace tarvo::pack {
namespace {

constexpr uint32_t resourceTypeVersion = 16;
constexpr uint32_t fixedFileInfoSignature = 0xFEEF04BD;

// Every read is checked against the image: a version resource is data of whoever built
// the executable.
struct Image {
    const std::vector<uint8_t>& bytes;

    bool has(uint64_t at, uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    uint32_t get(uint64_t at, int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        return v;
    }
};

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

struct Section {
    uint32_t virtualAddress, rawSize, rawOffset;
};

// The file offset of `size` bytes at `rva`, when one section holds them all in the file.
bool fileOffset(const Image& image, const std::vector<Section>& sections, uint32_t rva, uint32_t size,
                uint64_t& offset) {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        uint64_t into = rva - s.virtualAddress;
        if (into > s.rawSize || size > s.rawSize - into) continue;
        offset = s.rawOffset + into;
        return image.has(offset, size);
    }
    return false;
}

// The entry of a resource directory with the given id, or the first entry when `id` is
// 0; its offset (from the resource section's start) and whether it is a subdirectory.
bool findEntry(const Image& image, uint64_t base, uint32_t limit, uint32_t directory, uint32_t id,
               uint32_t& target, bool& subdirectory) {
    if (directory > limit || limit - directory < 16) return false;
    uint64_t at = base + directory;
    uint32_t named = image.get(at + 12, 2), ids = image.get(at + 14, 2);
    uint64_t entries = at + 16;
    if (16 + 8ull * (named + ids) > limit - directory) return false;
    for (uint32_t i = 0; i < named + ids; ++i) {
        uint64_t entry = entries + 8ull * i;
        uint32_t name = image.get(entry, 4), data = image.get(entry + 4, 4);
        bool byId = (name & 0x80000000u) == 0;
        if (id != 0 && (!byId || name != id)) continue;
        target = data & 0x7FFFFFFFu;
        subdirectory = (data & 0x80000000u) != 0;
        return true;
    }
    return false;
}

// One node of the version resource: a length, a value length, a type, a zero-ended
// UTF-16 key, the value and the children, each start aligned to 4 bytes.
struct Node {
    std::u16string key;
    uint64_t value = 0, valueEnd = 0;  // bounds of the value (text: up to the node's end)
    uint64_t children = 0, end = 0;
};

uint64_t align4(uint64_t at, uint64_t origin) { return origin + ((at - origin + 3) & ~uint64_t{3}); }

bool readNode(const Image& image, uint64_t origin, uint64_t at, uint64_t limit, Node& node) {
    if (at + 6 > limit) return false;
    uint32_t length = image.get(at, 2), valueLength = image.get(at + 2, 2), type = image.get(at + 4, 2);
    if (length < 6 || length > limit - at) return false;
    node.end = at + length;
    node.key.clear();
    uint64_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > node.end) return false;
        char16_t c = static_cast<char16_t>(image.get(p, 2));
        if (c == 0) break;
        node.key += c;
    }
    node.value = std::min(align4(p + 2, origin), node.end);
    uint64_t valueBytes = type == 1 ? 2ull * valueLength : valueLength;
    if (valueBytes > node.end - node.value) {
        if (type != 1) return false;
        valueBytes = node.end - node.value;  // some tools count text values in bytes
    }
    node.valueEnd = type == 1 ? node.end : node.value + valueBytes;
    node.children = std::min(align4(node.value + valueBytes, origin), node.end);
    return true;
}

std::string textValue(const Image& image, const Node& node) {
    std::u16string text;
    for (uint64_t p = node.value; p + 2 <= node.valueEnd; p += 2) {
        char16_t c = static_cast<char16_t>(image.get(p, 2));
        if (c == 0) break;
        text += c;
    }
    std::string out;
    utf16ToUtf8(text, out);
    return out;
}

// The StringFileInfo values of the first string table.
void readStrings(const Image& image, uint64_t origin, const Node& stringFileInfo, PeVersion& out) {
    Node table;
    if (!readNode(image, origin, stringFileInfo.children, stringFileInfo.end, table)) return;
    for (uint64_t at = table.children; at < table.end;) {
        Node entry;
        if (!readNode(image, origin, at, table.end, entry)) return;
        if (entry.key == u"FileVersion") out.fileVersionText = textValue(image, entry);
        if (entry.key == u"ProductVersion") out.productVersionText = textValue(image, entry);
        if (entry.key == u"FileDescription") out.description = textValue(image, entry);
        at = align4(entry.end, origin);
    }
}

}  // namespace

bool readPeVersion(const std::vector<uint8_t>& bytes, PeVersion& out, std::string& error) {
    Image image{bytes};
    if (!image.has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return fail(error, "not a PE file: no MZ header");
    uint64_t pe = image.get(60, 4);
    if (!image.has(pe, 24) || image.get(pe, 4) != 0x00004550) return fail(error, "not a PE file: no PE signature");
    uint32_t sectionCount = image.get(pe + 6, 2), optionalSize = image.get(pe + 20, 2);
    uint64_t optional = pe + 24;
    if (!image.has(optional, optionalSize) || optionalSize < 2) return fail(error, "PE optional header cut off");
    uint32_t magic = image.get(optional, 2);
    uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    uint64_t countField = directories - 4;
    if (directories + 24 > optional + optionalSize || image.get(countField, 4) < 3)
        return fail(error, "no resource directory in the PE headers");
    uint32_t resourceRva = image.get(directories + 16, 4), resourceSize = image.get(directories + 20, 4);
    if (resourceRva == 0 || resourceSize == 0) return fail(error, "no resources");

    std::vector<Section> sections;
    uint64_t table = optional + optionalSize;
    if (!image.has(table, 40ull * sectionCount)) return fail(error, "PE section table cut off");
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t h = table + 40ull * i;
        sections.push_back({image.get(h + 12, 4), image.get(h + 16, 4), image.get(h + 20, 4)});
    }
    uint64_t base;
    if (!fileOffset(image, sections, resourceRva, resourceSize, base))
        return fail(error, "the resource directory lies outside the file's sections");

    uint32_t names, languages, dataEntry;
    bool sub;
    if (!findEntry(image, base, resourceSize, 0, resourceTypeVersion, names, sub) || !sub)
        return fail(error, "no version resource");
    if (!findEntry(image, base, resourceSize, names, 0, languages, sub) || !sub ||
        !findEntry(image, base, resourceSize, languages, 0, dataEntry, sub) || sub ||
        dataEntry > resourceSize || resourceSize - dataEntry < 16)
        return fail(error, "the version resource's directory is damaged");
    uint32_t dataRva = image.get(base + dataEntry, 4), dataSize = image.get(base + dataEntry + 4, 4);
    uint64_t data;
    if (!fileOffset(image, sections, dataRva, dataSize, data))
        return fail(error, "the version resource lies outside the file's sections");

    Node root;
    if (!readNode(image, data, data, data + dataSize, root) || root.key != u"VS_VERSION_INFO" ||
        root.valueEnd - root.value < 52 || image.get(root.value, 4) != fixedFileInfoSignature)
        return fail(error, "the version resource is damaged");
    PeVersion result;
    uint32_t ms = image.get(root.value + 8, 4), ls = image.get(root.value + 12, 4);
    result.fileVersion[0] = static_cast<uint16_t>(ms >> 16);
    result.fileVersion[1] = static_cast<uint16_t>(ms);
    result.fileVersion[2] = static_cast<uint16_t>(ls >> 16);
    result.fileVersion[3] = static_cast<uint16_t>(ls);
    for (uint64_t at = root.children; at < root.end;) {
        Node child;
        if (!readNode(image, data, at, root.end, child)) break;
        if (child.key == u"StringFileInfo") readStrings(image, data, child, result);
        at = align4(child.end, data);
    }
    out = std::move(result);
    return true;
}

std::string describePeVersion(const std::vector<uint8_t>& image) {
    PeVersion version;
    std::string error;
    if (!readPeVersion(image, version, error)) return {};
    std::string number = version.productVersionText;
    if (number.empty())
        for (int i = 0; i < 4; ++i) number += (i ? "." : "") + std::to_string(version.fileVersion[i]);
    std::string line = version.description.empty() ? "executable" : version.description;
    line += " " + number;
    // A comment holds no control characters and ends at the line's end.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return "# " + line + "\n";
}

}  // namespace tarvo::pack
