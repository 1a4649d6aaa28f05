// The end of the child's output, kept in memory while no console log or redirect file
// keeps it: a JVM that fails at its start says why on its standard error, and the Event
// Log error that reports its end shows those last lines. Nothing of it reaches a disk.
#pragma once
#include <cstddef>
#include <string>

// Starts the tail of a new child: empty, and kept only when `keep`.
void beginOutputTail(bool keep);
// Appends a piece of the child's output; the draining thread calls it. Only the last
// 64 KB stay.
void keepOutputTail(const char* data, size_t size);
// The last lines kept (at most 30, at most 8 KB), lines ended by CR LF; empty when the
// child said nothing.
std::wstring outputTailText();

// The last `maxLines` lines of `data` within its last `maxBytes` bytes, without carriage
// returns and trailing empty lines; a line cut by the byte limit is left out, unless it
// is the only one.
std::string lastLines(const std::string& data, size_t maxLines, size_t maxBytes);
