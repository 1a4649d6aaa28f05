// Brings every process into the state later steps expect: configuration read,
// flavor known, working directory set.
#pragma once
#include <windows.h>

#include <string>

void initEnvironment(HINSTANCE instance);

// The working directory key 146 names, expanded and made absolute, into `full`
// (textBufferSize units); false when the key is empty and the directory is left as the
// process found it.
bool configuredWorkingDirectory(wchar_t* full);

// The whole value of an environment variable, however long: a path list cut short
// would name a wrong directory. False when the variable is not set.
bool readEnvironmentVariable(const char* name, std::string& value);
// Sets the variables of key 30300 ("NAME=value" words, each value expanded against
// what is set so far) in the Windows environment and the C runtime's copy, so that the
// JVM and every process the application starts see them. An empty value removes the
// variable.
void setConfiguredEnvironment();
// A path setting made absolute: a relative one against the working directory when one
// is configured, beside the executable otherwise (a service started without one runs
// in the system's folder). False, and `full` empty, when the path does not fit.
bool resolveSettingPath(wchar_t* full, const wchar_t* path);
// Sets PATH in the Windows environment and in the C runtime's copy, which the runtime's
// own lookups read; nullptr removes it. Logged as "Setting <label> <value>".
void setPath(const char* value, const wchar_t* label);
