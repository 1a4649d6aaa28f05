// Paths between wide text and the 8-bit form the file APIs take.
#pragma once
#include <cstddef>

// Code page of the 8-bit file APIs.
unsigned fileApiCodePage();
// Wide to 8-bit in the file-API code page; `lossy` tells whether "?" had to stand in.
bool toAnsiPath(const wchar_t* src, char* dst, size_t size, bool* lossy);
bool fromAnsiPath(const char* src, wchar_t* dst, size_t size);
