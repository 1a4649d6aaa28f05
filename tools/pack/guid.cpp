#include "guid.h"

#include <cstdio>
#include <random>

namespace tarvo::pack {
namespace {

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

std::string format(const std::array<uint8_t, 16>& b) {
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 16 bytes of a canonical GUID in the order its text shows them.
std::array<uint8_t, 16> bytesOf(const std::string& canonical) {
    std::array<uint8_t, 16> bytes{};
    size_t n = 0;
    for (size_t i = 1; i + 1 < canonical.size() && n < 16;) {
        if (canonical[i] == '-') {
            ++i;
            continue;
        }
        bytes[n++] = static_cast<uint8_t>(hexValue(canonical[i]) * 16 + hexValue(canonical[i + 1]));
        i += 2;
    }
    return bytes;
}

// One 64-byte block into the running state.
void sha1Block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    size_t whole = data.size() / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) sha1Block(h, reinterpret_cast<const uint8_t*>(data.data() + i));
    std::string tail(data.substr(whole));
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    tail += static_cast<char>(0x80);
    while (tail.size() % 64 != 56) tail += '\0';
    for (int i = 7; i >= 0; --i) tail += static_cast<char>((bits >> (i * 8)) & 0xFF);
    for (size_t i = 0; i < tail.size(); i += 64) sha1Block(h, reinterpret_cast<const uint8_t*>(tail.data() + i));
    Sha1Digest digest{};
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

bool parseGuid(std::string_view text, std::string& canonical) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    std::string out = "{";
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && hexValue(text[i]) < 0) return false;
        out += static_cast<char>(text[i] >= 'a' && text[i] <= 'f' ? text[i] - 'a' + 'A' : text[i]);
    }
    canonical = out + "}";
    return true;
}

std::string nameGuid(const std::string& namespaceGuid, std::string_view name) {
    std::array<uint8_t, 16> space = bytesOf(namespaceGuid);
    std::string input(reinterpret_cast<const char*>(space.data()), space.size());
    input += name;
    Sha1Digest digest = sha1(input);
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i) bytes[i] = digest[i];
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return format(bytes);
}

std::string randomGuid() {
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return format(bytes);
}

}  // namespace tarvo::pack
