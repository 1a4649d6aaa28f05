/*
 * Converts text between the UTF-8 of descriptors, the Latin-1 bytes of 8-bit settings and UTF-16
 * message texts. utf8ToLatin1 goes through utf8ToUtf16 and refuses any character outside U+0001 to
 * U+00FF. latin1ToUtf8 widens each byte back. utf16ToUtf8 joins surrogate pairs and replaces lone
 * surrogates, and these last two both write through appendUtf8.
 */
#include "textcodec.h"

#include <cstdio>

#include "blockwriter.h"

namespace tarvo::pack {
namespace {

// U+00E9 takes the two-byte form: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F) give C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string codePoint(char32_t cp) {
    char text[16];
    // At least four hex digits, so U+20AC and U+0100 come out as shown.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

}  // namespace

bool utf8ToLatin1(std::string_view utf8, std::string& out, std::string& reason) {
    std::u16string units = utf8ToUtf16(utf8);
    std::string bytes;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate is joined with the next unit only so the message can name the whole
        // character. Any joined value exceeds 0xFF and fails below, so i is not advanced.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        if (cp == 0) {
            reason = "a zero character would end the text early";
            return false;
        }
        if (cp > 0xFF) {
            reason = "the character " + codePoint(cp) +
                     " does not fit: this setting is stored as 8-bit text (Latin-1, U+0001 to U+00FF)";
            return false;
        }
        bytes += static_cast<char>(cp);
    }
    // out changes only on success; each failure leaves it as it was.
    out = std::move(bytes);
    return true;
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    // The cast keeps bytes 0x80 to 0xFF from turning into negative code points.
    for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

bool utf16ToUtf8(std::u16string_view text, std::string& out) {
    bool valid = true;
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            valid = false;
        }
        appendUtf8(out, cp);
    }
    return valid;
}

}  // namespace tarvo::pack
