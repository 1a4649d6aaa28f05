// What every unit may know about the role of this process, set by the entry before
// anything else runs.
#pragma once
#include "textbuf.h"

extern char serviceName[textBufferSize];
extern bool isService;      // false only for the run words
extern bool noRedirection;  // true only for the /run family
// The last word of the service child's command line: the service process adds it, and
// the entry knows the child by it.
inline constexpr char restartMarker[] = "__zdr_restart";
