/*
 * Builds the packed launcher: it locates where the launcher looks for its configuration block
 * (right behind the last section header's raw data), refuses signed images and images with
 * trailing bytes, and appends the serialized block followed by the included-files area.
 * serializeBlock lays out a fixed header, the string records (the caller's plus the included-file
 * count and names it may add), the messages and the language sections, then back-fills the block
 * length. dropSignature can strip an Authenticode table first, and packLauncherFile ties reading,
 * optional stripping, packing and the atomic write together. The UTF-8 helpers turn descriptor
 * text into the UTF-16 that message records carry.
 */
#include "blockwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "blockformat.h"
#include "configkeys.h"

namespace tarvo::pack {
namespace {


// Every integer is written byte by byte so the result does not depend on the host.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Least significant byte first: putLE(out, 0x0102, 2) appends 0x02 then 0x01.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put32(std::vector<uint8_t>& out, uint32_t value) { putLE(out, value, 4); }
void putInt(std::vector<uint8_t>& out, int32_t value) { putLE(out, static_cast<uint32_t>(value), 4); }

// The caller keeps at + bytes within `in`; there is no bounds check here.
uint64_t getLE(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[at + i]) << (8 * i);
    return value;
}

// Lengths and counts are signed 32-bit fields in the block.
int32_t length32(size_t n) { return static_cast<int32_t>(n); }
bool fits32(size_t n) { return n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()); }

void putMessages(std::vector<uint8_t>& out, const std::vector<MessageRecord>& messages) {
    putInt(out, length32(messages.size()));
    for (const MessageRecord& m : messages) {
        putInt(out, m.key);
        // The length field counts bytes, two per UTF-16 unit, not characters.
        putInt(out, length32(m.text.size() * 2));
        for (char16_t unit : m.text) putLE(out, unit, 2);
    }
}

bool hasStringKey(const Block& block, int32_t key) {
    for (const auto& s : block.strings)
        if (s.first == key) return true;
    return false;
}

// True when the writer, not the caller, supplies the IncludedFileNames record; a caller's own
// record is written unchanged and so is not checked by checkBlock.
bool writerAddsNames(const Block& block) { return !block.files.empty() && !hasStringKey(block, IncludedFileNames); }

// The caller's string records, then the included-file keys the caller left to the writer.
std::vector<std::pair<int32_t, std::string>> effectiveStrings(const Block& block) {
    // The added records go after the caller's. Files "a.txt" and "b\c.dat" with neither key
    // present give IncludedFileCount "2" and IncludedFileNames "a.txt;b\c.dat".
    auto strings = block.strings;
    if (block.files.empty()) return strings;
    if (!hasStringKey(block, IncludedFileCount))
        strings.emplace_back(IncludedFileCount, std::to_string(block.files.size()));
    if (writerAddsNames(block)) {
        std::string names;
        for (size_t i = 0; i < block.files.size(); ++i) names += (i ? ";" : "") + block.files[i].name;
        strings.emplace_back(IncludedFileNames, std::move(names));
    }
    return strings;
}

bool checkBlock(const Block& block, std::string& error) {
    // The "+ 2" leaves room for the two records effectiveStrings may append to the string count.
    bool lengthsFit = fits32(block.strings.size() + 2) && fits32(block.messages.size()) &&
                      fits32(block.languages.size());
    for (const auto& s : block.strings) lengthsFit = lengthsFit && fits32(s.second.size());
    // Doubled because the record stores each UTF-16 unit as two bytes.
    for (const auto& m : block.messages) lengthsFit = lengthsFit && fits32(m.text.size() * 2);
    for (const auto& l : block.languages) {
        lengthsFit = lengthsFit && fits32(l.code.size()) && fits32(l.messages.size());
        for (const auto& m : l.messages) lengthsFit = lengthsFit && fits32(m.text.size() * 2);
    }
    if (!lengthsFit) {
        error = "a record or count of the block exceeds 2147483647 bytes";
        return false;
    }
    // The launcher splits key 2003 at ";" and skips empty names, so such a name would
    // shift every following file onto the wrong content.
    if (writerAddsNames(block)) {
        for (const IncludedFile& f : block.files) {
            if (f.name.empty() || f.name.find(';') != std::string::npos) {
                error = "included file name \"" + f.name + "\" is empty or contains \";\"";
                return false;
            }
        }
    }
    return true;
}

bool refuse(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

bool findBlockStart(const std::vector<uint8_t>& image, uint64_t& start, std::string& error) {
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z')
        return refuse(error, "not a PE file: no MZ header");
    // The offset of the PE signature sits at 60 in the MZ header; 24 covers the 4-byte signature
    // and the 20-byte file header.
    uint64_t pe = getLE(image, 60, 4);
    if (pe + 24 > image.size()) return refuse(error, "not a PE file: PE headers run past the end of the file");
    if (std::memcmp(&image[pe], "PE\0\0", 4) != 0) return refuse(error, "not a PE file: no PE signature");
    // The section count is at signature + 6 and the optional header size at signature + 20; the
    // section table follows the optional header in 40-byte entries.
    uint64_t sections = getLE(image, pe + 6, 2);
    uint64_t optionalSize = getLE(image, pe + 20, 2);
    if (sections == 0) return refuse(error, "PE file has no sections");
    // Offset of the last entry. With the signature at 0x80, a 0xF0-byte optional header and 5
    // sections it is 0x80 + 24 + 0xF0 + 160 = 552.
    uint64_t last = pe + 24 + optionalSize + 40 * (sections - 1);
    if (last + 40 > image.size()) return refuse(error, "PE file truncated: section table runs past the end of the file");
    // The entry's raw data size is at +16 and its file offset at +20; their sum is where the block
    // begins, even when an earlier section's data lies further out.
    uint64_t rawSize = getLE(image, last + 16, 4);
    uint64_t rawOffset = getLE(image, last + 20, 4);
    start = rawOffset + rawSize;
    if (start > image.size())
        return refuse(error, "PE file truncated: last section's raw data ends at " + std::to_string(start) +
                                 " but the file has " + std::to_string(image.size()) + " bytes");
    return true;
}


// The security data directory of the optional header: file offset and size of the
// certificate table (zero for an unsigned file). False when the headers are too short.
bool securityDirectory(const std::vector<uint8_t>& image, uint64_t& offset, uint64_t& size) {
    uint64_t pe = getLE(image, 60, 4);
    uint64_t optional = pe + 24;
    if (optional + 2 > image.size()) return false;
    uint64_t magic = getLE(image, optional, 2);
    // The data directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one;
    // the security entry is the fifth, 8 bytes each.
    uint64_t directories = optional + (magic == 0x20b ? 112 : 96);  // PE32+ or PE32
    uint64_t entry = directories + 4 * 8;
    // The entry must lie inside the optional header as its declared size says, or the image has no
    // security directory to read.
    if (entry + 8 > optional + getLE(image, pe + 20, 2) || entry + 8 > image.size()) return false;
    offset = getLE(image, entry, 4);
    size = getLE(image, entry + 4, 4);
    return true;
}

std::vector<uint8_t> serializeBlock(const Block& block) {
    std::vector<uint8_t> out;
    put32(out, configBlockMagic);
    put32(out, configBlockVersion);
    put32(out, configBlockWriterId);
    putLE(out, 0, 8);  // block length, filled in below

    auto strings = effectiveStrings(block);
    putInt(out, length32(strings.size()));
    for (const auto& [key, value] : strings) {
        putInt(out, key);
        putInt(out, length32(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    putMessages(out, block.messages);
    putInt(out, length32(block.languages.size()));
    for (const LanguageSection& section : block.languages) {
        putInt(out, length32(section.code.size()));
        out.insert(out.end(), section.code.begin(), section.code.end());
        putMessages(out, section.messages);
    }

    // The length covers everything from the length field's offset to the end of the last language
    // section; the included-files area below is not counted.
    uint64_t length = out.size() - configBlockLengthOffset;
    for (int i = 0; i < 8; ++i) out[configBlockLengthOffset + i] = static_cast<uint8_t>(length >> (8 * i));

    // Each included file is an 8-byte size followed by its content, each byte XORed with
    // includedFileMask; files follow in the order of block.files, matching the names record.
    for (const IncludedFile& file : block.files) {
        putLE(out, file.content.size(), 8);
        for (uint8_t b : file.content) out.push_back(b ^ includedFileMask);
    }
    return out;
}

bool packLauncher(const std::vector<uint8_t>& launcher, const Block& block, std::vector<uint8_t>& out,
                  std::string& error) {
    uint64_t start;
    if (!findBlockStart(launcher, start, error)) return false;
    uint64_t certOffset = 0, certSize = 0;
    // Checked before the trailing-bytes test, since a certificate table is itself such trailing
    // data and would otherwise get the generic message.
    if (securityDirectory(launcher, certOffset, certSize) && (certOffset != 0 || certSize != 0))
        return refuse(error, "the launcher is signed (certificate table of " + std::to_string(certSize) +
                                 " bytes at offset " + std::to_string(certOffset) +
                                 "); packing would break the signature: pack the unsigned launcher and sign "
                                 "the result, or drop the signature first (--drop-signature)");
    // Any byte after the last section's data would sit where the launcher expects the block.
    if (start < launcher.size()) {
        if (launcher.size() - start >= 4 && getLE(launcher, start, 4) == configBlockMagic)
            return refuse(error, "the launcher already carries a configuration block");
        return refuse(error, std::to_string(launcher.size() - start) +
                                 " bytes follow the last section's raw data (unstripped build, signature or "
                                 "other overlay); the block must follow the section data directly");
    }
    if (!checkBlock(block, error)) return false;
    std::vector<uint8_t> tail = serializeBlock(block);
    // The launcher keeps file offsets in 32 bits.
    if (launcher.size() + tail.size() > std::numeric_limits<uint32_t>::max())
        return refuse(error, "the packed launcher would exceed 4 GiB");
    // `out` is only touched once every check has passed, so on refusal it stays as the caller left
    // it.
    out.reserve(launcher.size() + tail.size());
    out.assign(launcher.begin(), launcher.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return true;
}

namespace {

// The PE image checksum: 16-bit one's-complement sum of the file with the checksum
// field counted as zero, plus the file length.
uint32_t peChecksum(const std::vector<uint8_t>& image, uint64_t checksumAt) {
    uint64_t sum = 0;
    for (uint64_t i = 0; i < image.size(); i += 2) {
        // The two 16-bit words of the checksum field are left out of the sum, as the format
        // defines.
        if (i == checksumAt || i == checksumAt + 2) continue;
        // An odd-length file adds its last byte as a word with a zero high byte.
        uint64_t word = image[i] | (i + 1 < image.size() ? static_cast<uint64_t>(image[i + 1]) << 8 : 0);
        sum += word;
        // Folding the carry on every step keeps the sum within 17 bits.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

}  // namespace

bool dropSignature(std::vector<uint8_t>& image, bool& dropped, std::string& error) {
    dropped = false;
    uint64_t start, offset = 0, size = 0;
    if (!findBlockStart(image, start, error)) return false;
    // An unsigned file is no error: it returns true with `dropped` false and the image unchanged.
    if (!securityDirectory(image, offset, size) || (offset == 0 && size == 0)) return true;
    // Only a table that starts behind the section data and ends exactly at the end of the file can
    // be cut off by truncation.
    if (offset < start || offset + size != image.size())
        return refuse(error, "the certificate table (" + std::to_string(size) + " bytes at offset " +
                                 std::to_string(offset) + ") is not at the end of the file");
    uint64_t end = offset;
    // Signing pads the file with zeros to an 8-byte boundary before the table.
    while (end > start && end + 8 > offset && image[end - 1] == 0) --end;
    image.resize(end);
    uint64_t pe = getLE(image, 60, 4);
    uint64_t optional = pe + 24;
    // The same security entry securityDirectory reads; zeroing offset and size marks the file
    // unsigned.
    uint64_t entry = optional + (getLE(image, optional, 2) == 0x20b ? 112 : 96) + 4 * 8;
    for (int i = 0; i < 8; ++i) image[entry + i] = 0;
    // The checksum field is 64 bytes into both PE32 and PE32+ optional headers; it is recomputed
    // over the truncated image with the cleared entry.
    uint64_t checksumAt = optional + 64;
    uint32_t checksum = peChecksum(image, checksumAt);
    for (int i = 0; i < 4; ++i) image[checksumAt + i] = static_cast<uint8_t>(checksum >> (8 * i));
    dropped = true;
    return true;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return refuse(error, "cannot open " + path + ": " + systemError());
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    bool failed = std::ferror(file);
    // errno is taken before fclose, which may change it.
    std::string reason = failed ? systemError() : "";
    std::fclose(file);
    // On failure `out` keeps its old content.
    if (failed) return refuse(error, "cannot read " + path + ": " + reason);
    out = std::move(bytes);
    return true;
}

bool packLauncherFile(const std::string& launcherPath, const std::string& outPath, const Block& block,
                      std::string& error, bool removeSignature) {
    std::vector<uint8_t> image, packed;
    if (!readFileBytes(launcherPath, image, error)) return false;
    bool dropped;
    // Errors from stripping and packing get the launcher path prefixed; read and write errors
    // already name their file.
    if (removeSignature && !dropSignature(image, dropped, error)) {
        error = launcherPath + ": " + error;
        return false;
    }
    if (!packLauncher(image, block, packed, error)) {
        error = launcherPath + ": " + error;
        return false;
    }
    // Nothing is written under outPath unless packing succeeded.
    return writeFileAtomically(outPath, packed, error);
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    // Written beside the target and renamed over it, so a failure never leaves a partly
    // written file under the target's name.
    std::string temporary = path + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return refuse(error, "cannot create " + path + ": " + systemError());
    // A short write means failure; the reason comes from errno at that point.
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::string reason = written ? "" : systemError();
    // Buffered data is flushed at close, so a failing fclose also counts as a failed write, but
    // only replaces the reason when the write itself had succeeded.
    if (std::fclose(file) != 0 && written) {
        written = false;
        reason = systemError();
    }
    if (!written) {
        std::remove(temporary.c_str());
        return refuse(error, "cannot write " + path + ": " + reason);
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target; on failure the temporary file is
    // removed and the target is left unchanged.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::remove(temporary.c_str());
        return refuse(error, "cannot write " + path + ": " + ec.message());
    }
    return true;
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns false for a malformed one (and then
// advances past its first byte only).
bool decodeOne(std::string_view text, size_t& i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = b(i);
    int extra;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // Two-byte form. For "\xC3\xA9" the lead gives 0x03, the continuation adds 0x29, so cp =
        // 0xE9, which is above the 0x80 minimum.
        extra = 1, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, cp = lead & 0x07;
    } else {
        ++i;
        return false;
    }
    // The sequence needs bytes i..i+extra, so i + extra must be a valid index.
    if (i + extra >= text.size()) {  // cut off at the end
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Below `min` is an overlong form: "\xC0\x80" decodes to 0 and is rejected, advancing one byte
    // so the stray 0x80 is then rejected on its own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += extra + 1;
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        // Each rejected step yields one U+FFFD, so "\xC0\x80" becomes two of them.
        if (!decodeOne(text, i, cp)) cp = 0xFFFD;
        // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xF600 after
        // subtraction, so 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        // The decoded value is not used; only whether every sequence decodes.
        if (!decodeOne(text, i, cp)) return false;
    }
    return true;
}

}  // namespace tarvo::pack
