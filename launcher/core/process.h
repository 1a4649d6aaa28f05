// What every unit may know about this process: its role, which the entry sets before
// anything else runs, and what the steps of a start leave for the later ones. Each is
// written by one unit only, named here.
#pragma once
#include <cstdint>

#include "textbuf.h"

// The entry: from the configuration, or the command words; serviceMain: from the
// Service Control Manager.
extern char serviceName[textBufferSize];
// The entry. The Java application this process starts (if any) runs as the service:
// true for every start but the run words, so the commands (/install, /status...) have
// it too.
extern bool javaRunsAsService;
extern bool noRedirection;  // the entry: true only for the /run family

// The entry: the last word of the service child's command line. The service process
// adds it, and the entry knows the child by it.
inline constexpr char restartMarker[] = "__zdr_restart";

// Who reads a fatal error. Nobody answers a message box in a process that the Service
// Control Manager started: the service child writes its errors to standard error (which
// the service process drains) and the log; a process that may be the service itself
// first offers the failure to the Service Control Manager, so the service ends stopped
// instead of waiting in its start.
// The entry sets it.
enum class FatalAudience { User, ServiceChild, PossibleService };
extern FatalAudience fatalAudience;

// Reading the configuration: true until the block has been read; then only when key
// 107 is 1 or 5.
extern bool guiErrorMode;

// initEnvironment, from key 2001: "t" for the wrapper flavor, anything else for the
// installer flavor.
enum class LauncherFlavor { Wrapper, Installer };
extern LauncherFlavor flavor;

// createWorkDir: the per-run work directory for included files; empty until it succeeds.
extern char workDir[textBufferSize];

// The extraction: the file position just behind the last entry read; 0 until files
// have been extracted.
extern uint32_t unextractedPosition;

// recordSelectedJvm: the JVM the search chose.
struct SelectedJvm {
    char home[textBufferSize];     // java executable's directory followed by "\.."
    char version[textBufferSize];  // version text of the selected JVM
};
extern SelectedJvm selectedJvm;

// checkSingleInstance: the name of the semaphore this process holds; empty until it has
// run (and when the name would not fit). Handed to the Java side.
extern char semaphoreName[textBufferSize];
