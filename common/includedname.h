// Names of the files a launcher carries: the launcher extracts them below its work
// directory and tarvo-pack inspect --extract below the folder it is given, both under
// these rules, so a name that one refuses the other refuses too.
#pragma once

// Why `name` could reach outside the folder it is extracted into, or nullptr when it stays
// inside: parts separated by single backslashes. Refused: an empty name or part (so a
// leading, doubled or trailing backslash), a part made only of dots and blanks (".", ".."),
// a colon (drive or stream), a slash, and device names such as "con" or "nul.txt".
const char* includedFileNameProblem(const char* name);

inline bool isAcceptableIncludedFileName(const char* name) { return includedFileNameProblem(name) == nullptr; }
