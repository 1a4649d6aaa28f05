/*
 * Parses a configuration block appended to an executable image. findBlockStart locates the block,
 * then a cursor-based Reader consumes little-endian fields in a fixed order: magic, 16 skipped
 * bytes, string records, message records and language sections. The included files follow the
 * block. Any shortfall becomes a message in error through fail, and out is assigned only after
 * everything parses, along with the offsets where the block and the files end.
 */
#include "blockreader.h"

#include <cstdlib>
#include <map>

#include "blockformat.h"
#include "configkeys.h"

namespace tarvo::pack {
namespace {

// Cursor over a borrowed byte vector: bytes_ is a reference, so the vector must outlive the
// Reader.
class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, uint64_t at) : bytes_(bytes), at_(at) {}

    // Assembles n bytes little-endian, so bytes 01 02 give 0x0201; the check is written as at_ >
    // size - n so at_ + n cannot overflow, and at_ moves only on success.
    bool take(uint64_t n, uint64_t& value) {
        if (n > bytes_.size() || at_ > bytes_.size() - n) return false;
        value = 0;
        for (uint64_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += n;
        return true;
    }
    bool int32(int32_t& value) {
        uint64_t v;
        if (!take(4, v)) return false;
        // Reinterprets the low 32 bits as signed, so FF FF FF FF yields -1.
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    bool text(std::string& out) {
        int32_t length;
        // The length prefix has already been consumed, so the bound is the bytes remaining after
        // it; negative lengths are rejected.
        if (!int32(length) || length < 0 || static_cast<uint64_t>(length) > bytes_.size() - at_) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += static_cast<uint64_t>(length);
        return true;
    }
    // Reads a count, then count records of a key plus text decoded as UTF-16LE; a negative count
    // reads no records and still succeeds.
    bool messages(std::vector<MessageRecord>& out) {
        int32_t count;
        if (!int32(count)) return false;
        for (int32_t i = 0; i < count; ++i) {
            MessageRecord record{};
            std::string raw;
            if (!int32(record.key) || !text(raw)) return false;
            // Pairs bytes into code units; an odd trailing byte is dropped, so 41 00 42 gives just
            // u"A".
            for (size_t k = 0; k + 1 < raw.size(); k += 2)
                record.text += static_cast<char16_t>(static_cast<uint8_t>(raw[k]) |
                                                     (static_cast<uint8_t>(raw[k + 1]) << 8));
            out.push_back(std::move(record));
        }
        return true;
    }
    uint64_t position() const { return at_; }
    // Does no bounds check; the caller verifies the remaining size before skipping.
    void skip(uint64_t n) { at_ += n; }

private:
    const std::vector<uint8_t>& bytes_;
    uint64_t at_;
};

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

}  // namespace

bool readPackedLauncher(const std::vector<uint8_t>& image, PackedLauncher& out, std::string& error) {
    PackedLauncher result;
    if (!findBlockStart(image, result.blockStart, error)) return false;
    Reader reader(image, result.blockStart);
    uint64_t magic, skipped;
    if (!reader.take(4, magic) || magic != configBlockMagic)
        return fail(error, "no configuration block behind the last section (not a packed launcher)");
    // These 16 bytes are consumed but their value is never used.
    if (!reader.take(16, skipped)) return fail(error, "the configuration block is cut off");
    Block& block = result.block;
    int32_t count;
    if (!reader.int32(count)) return fail(error, "the configuration block is cut off");
    for (int32_t i = 0; i < count; ++i) {
        int32_t key;
        std::string value;
        if (!reader.int32(key) || !reader.text(value)) return fail(error, "a string record runs past the end of the file");
        block.strings.emplace_back(key, std::move(value));
    }
    if (!reader.messages(block.messages)) return fail(error, "a message record runs past the end of the file");
    if (!reader.int32(count)) return fail(error, "the configuration block is cut off");
    for (int32_t i = 0; i < count; ++i) {
        LanguageSection section;
        if (!reader.text(section.code) || !reader.messages(section.messages))
            return fail(error, "a language section runs past the end of the file");
        block.languages.push_back(std::move(section));
    }
    result.blockEnd = reader.position();

    // The included files: as many names of the last key 2003 as the last key 2002 allows.
    std::map<int32_t, std::string> strings;
    // operator[] on a missing key inserts an empty string, which strtol turns into 0, so no files
    // are read.
    for (const auto& [key, value] : block.strings) strings[key] = value;
    long files = std::strtol(strings[IncludedFileCount].c_str(), nullptr, 10);
    const std::string& list = strings[IncludedFileNames];
    // Names are split on ';' and empty names are skipped, so "a;;b" yields a and b; names beyond
    // the count are ignored.
    for (size_t s = 0; files > 0 && s < list.size();) {
        size_t e = list.find(';', s);
        if (e == std::string::npos) e = list.size();
        if (e > s) {
            IncludedFile file{list.substr(s, e - s), {}};
            uint64_t size;
            if (!reader.take(8, size)) return fail(error, "included file " + file.name + " runs past the end of the file");
            // A size with the top bit set becomes negative and is treated as an empty file,
            // consuming no bytes.
            int64_t length = static_cast<int64_t>(size);
            if (length > 0) {
                if (static_cast<uint64_t>(length) > image.size() - reader.position())
                    return fail(error, "included file " + file.name + " runs past the end of the file");
                uint64_t from = reader.position();
                for (uint64_t i = 0; i < static_cast<uint64_t>(length); ++i)
                    file.content.push_back(image[from + i] ^ includedFileMask);
                reader.skip(static_cast<uint64_t>(length));
            }
            block.files.push_back(std::move(file));
            --files;
        }
        // After the last name e equals the list size, so s passes the end and the loop stops.
        s = e + 1;
    }
    result.filesEnd = reader.position();
    out = std::move(result);
    return true;
}

}  // namespace tarvo::pack
