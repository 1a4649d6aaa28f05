// Conversions between the descriptor's UTF-8 and the block's encodings: string records
// hold 8-bit text that the launcher widens byte by byte (so Latin-1), message records
// hold UTF-16LE.
#pragma once
#include <string>
#include <string_view>

namespace tarvo::pack {

// UTF-8 to Latin-1 bytes. False, with the offending character in `reason`, for a
// character above U+00FF or a zero character (the launcher's texts end at a zero).
bool utf8ToLatin1(std::string_view utf8, std::string& out, std::string& reason);
std::string latin1ToUtf8(std::string_view bytes);

// UTF-16 to UTF-8; false when the text holds an unpaired surrogate (then replaced by U+FFFD).
bool utf16ToUtf8(std::u16string_view text, std::string& out);

}  // namespace tarvo::pack
