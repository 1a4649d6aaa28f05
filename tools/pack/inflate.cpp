#include "inflate.h"

#include <array>

namespace tarvo::pack {
namespace {

constexpr int maxBits = 15;

// A canonical Huffman code: how many codes each length has and the symbols in code order.
struct Huffman {
    std::array<uint16_t, maxBits + 1> count{};
    std::array<uint16_t, 288> symbol{};
};

// Builds the code from each symbol's length; false for lengths no prefix code can have.
// An incomplete code is allowed (a single distance code is valid DEFLATE).
bool build(Huffman& h, const uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
    int left = 1;
    for (int len = 1; len <= maxBits; ++len) {
        left = (left << 1) - h.count[len];
        if (left < 0) return false;
    }
    std::array<uint16_t, maxBits + 2> offset{};
    for (int len = 1; len <= maxBits; ++len) offset[len + 1] = offset[len] + h.count[len];
    for (int s = 0; s < n; ++s)
        if (lengths[s]) h.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool failed() const { return failed_; }

    uint32_t bits(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (used_ == 0) {
                if (pos_ >= size_) {
                    failed_ = true;
                    return 0;
                }
                byte_ = data_[pos_++];
                used_ = 8;
            }
            value |= static_cast<uint32_t>(byte_ & 1) << i;
            byte_ >>= 1;
            --used_;
        }
        return value;
    }

    // -1 when the bits are no code of `h` or the data ends.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= maxBits; ++len) {
            code |= static_cast<int>(bits(1));
            if (failed_) return -1;
            int count = h.count[len];
            if (code - first < count) return h.symbol[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    // A stored block starts at the next byte.
    bool stored(size_t limit, std::vector<uint8_t>& out) {
        used_ = 0;
        if (size_ - pos_ < 4) return false;
        size_t length = data_[pos_] | data_[pos_ + 1] << 8;
        size_t inverse = data_[pos_ + 2] | data_[pos_ + 3] << 8;
        pos_ += 4;
        if (length != (~inverse & 0xFFFF) || size_ - pos_ < length || limit - out.size() < length) return false;
        out.insert(out.end(), data_ + pos_, data_ + pos_ + length);
        pos_ += length;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_, pos_ = 0;
    uint8_t byte_ = 0;
    int used_ = 0;
    bool failed_ = false;
};

constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One block's symbols up to its end code.
const char* codes(Reader& in, const Huffman& lengths, const Huffman& distances, size_t limit, std::vector<uint8_t>& out) {
    for (;;) {
        int symbol = in.decode(lengths);
        if (symbol < 0) return "a code that the block's table does not hold";
        if (symbol < 256) {
            if (out.size() >= limit) return "more data than expected";
            out.push_back(static_cast<uint8_t>(symbol));
        } else if (symbol == 256) {
            return nullptr;
        } else {
            symbol -= 257;
            if (symbol >= 29) return "a length code beyond the table";
            size_t length = lengthBase[symbol] + in.bits(lengthExtra[symbol]);
            int d = in.decode(distances);
            if (d < 0 || d >= 30) return "a distance code beyond the table";
            size_t distance = distanceBase[d] + in.bits(distanceExtra[d]);
            if (in.failed()) return "the data ends inside a block";
            if (distance > out.size()) return "a distance back before the start";
            if (limit - out.size() < length) return "more data than expected";
            for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        }
    }
}

const char* fixedBlock(Reader& in, size_t limit, std::vector<uint8_t>& out) {
    static const auto tables = [] {
        std::array<uint8_t, 288> lengths{};
        for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::array<uint8_t, 30> distances;
        distances.fill(5);
        std::pair<Huffman, Huffman> built;
        build(built.first, lengths.data(), 288);
        build(built.second, distances.data(), 30);
        return built;
    }();
    return codes(in, tables.first, tables.second, limit, out);
}

const char* dynamicBlock(Reader& in, size_t limit, std::vector<uint8_t>& out) {
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int literals = static_cast<int>(in.bits(5)) + 257, distances = static_cast<int>(in.bits(5)) + 1;
    int codeLengths = static_cast<int>(in.bits(4)) + 4;
    if (in.failed()) return "the data ends inside a block";
    if (literals > 286 || distances > 30) return "more codes than a block may have";
    std::array<uint8_t, 19> lengthOfLength{};
    for (int i = 0; i < codeLengths; ++i) lengthOfLength[order[i]] = static_cast<uint8_t>(in.bits(3));
    Huffman lengthCode;
    if (!build(lengthCode, lengthOfLength.data(), 19)) return "a damaged code length table";
    std::array<uint8_t, 286 + 30> lengths{};
    for (int i = 0; i < literals + distances;) {
        int symbol = in.decode(lengthCode);
        if (symbol < 0) return "a damaged code length table";
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        int times;
        if (symbol == 16) {
            if (i == 0) return "a repeat before the first code length";
            repeated = lengths[i - 1];
            times = 3 + static_cast<int>(in.bits(2));
        } else {
            times = symbol == 17 ? 3 + static_cast<int>(in.bits(3)) : 11 + static_cast<int>(in.bits(7));
        }
        if (i + times > literals + distances) return "code lengths beyond the table";
        while (times--) lengths[i++] = repeated;
    }
    if (lengths[256] == 0) return "a block without an end code";
    Huffman lengthTable, distanceTable;
    if (!build(lengthTable, lengths.data(), literals) || !build(distanceTable, lengths.data() + literals, distances))
        return "a damaged code table";
    return codes(in, lengthTable, distanceTable, limit, out);
}

}  // namespace

bool inflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    Reader in(data, size);
    for (bool last = false; !last;) {
        last = in.bits(1) != 0;
        uint32_t type = in.bits(2);
        const char* problem = nullptr;
        if (in.failed())
            problem = "the data ends before its last block";
        else if (type == 0)
            problem = in.stored(limit, out) ? nullptr : "a damaged stored block, or more data than expected";
        else if (type == 1)
            problem = fixedBlock(in, limit, out);
        else if (type == 2)
            problem = dynamicBlock(in, limit, out);
        else
            problem = "a block of an unknown type";
        if (!problem && in.failed()) problem = "the data ends inside a block";
        if (problem) {
            error = std::string("compressed data is damaged: ") + problem;
            return false;
        }
    }
    return true;
}

}  // namespace tarvo::pack
