// Raw DEFLATE data (RFC 1951), as a jar's compressed entries hold it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::pack {

// Decompresses `size` bytes into `out`. Fails with a reason for data that is damaged, ends
// early or would grow past `limit` bytes: what init reads comes from any jar it is given.
bool inflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out, std::string& error);

}  // namespace tarvo::pack
