// Where HotSpot leaves its fatal error file (hs_err_pid<pid>.log) and the heap dump of
// -XX:+HeapDumpOnOutOfMemoryError. Both go to the working directory by default, which
// for a service started without one is the system's folder: the files would be lost
// among the system's, or refused. A service's JVM is told to put them beside its
// console log, or beside the executable without one, unless the user named them.
#pragma once
#include <string>

#include "vmoptions.h"

// The options to add for `folder` (8-bit, ending in a backslash): -XX:ErrorFile unless
// an option of `options` or a word of `toolOptions` (JAVA_TOOL_OPTIONS, which the JVM
// reads before the list) names one; -XX:HeapDumpPath when heap dumps are on and no
// path is named. A "%" of the folder is doubled for the error file, whose name the JVM
// expands; the heap dump path is left alone for such a folder.
JvmOptionList crashFileOptions(const JvmOptionList& options, const std::string& toolOptions,
                               const std::string& folder);

// Where the crash files of a JVM with these options go, as /check tells it: the error
// file's name, and the heap dumps' path or "off".
struct CrashFilePlaces {
    std::string errorFile, heapDumps;
};
CrashFilePlaces crashFilePlaces(const JvmOptionList& options, const std::string& toolOptions);

// The folder: the console log's ([service] console-log) when set, else the executable's.
// Empty when the folder cannot be named in the file APIs' code page.
std::string crashFileFolder();
