// The system's own words for an error code, written beside the number wherever a user
// reads one: a number alone sends them searching.
#pragma once
#include <cstddef>

// "1060: The specified service does not exist as an installed service." in `text`; the
// number alone when the system has no text for it.
void describeSystemError(unsigned long code, char* text, size_t size);

// The same as a value, for a text composed on the spot.
struct SystemErrorText {
    char text[300];
};
SystemErrorText systemError(unsigned long code);
