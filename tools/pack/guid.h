// Identifiers of an installer package: GUIDs as Windows Installer writes them
// ("{6C1B7A52-3E0F-4B8E-9D51-2F6A0C4E9A11}"), name-based ones derived with SHA-1 so
// that the same inputs always give the same identifiers, and fresh random ones.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::pack {

using Sha1Digest = std::array<uint8_t, 20>;
Sha1Digest sha1(std::string_view data);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in hex digits of either case, optionally in
// braces. On success `canonical` is the braced upper-case form.
bool parseGuid(std::string_view text, std::string& canonical);

// A name-based GUID (RFC 4122 version 5) in the namespace of a canonical GUID.
std::string nameGuid(const std::string& namespaceGuid, std::string_view name);

// A random GUID (version 4), for a person to paste where one is missing.
std::string randomGuid();

}  // namespace tarvo::pack
