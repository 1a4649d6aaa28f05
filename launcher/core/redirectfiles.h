// The Java side's redirect files as main receives their names: expanded and made
// absolute beside the executable.
#pragma once
#include <string>

#include "configkeys.h"

// The name of the redirect file `fileKey` (RedirectFile1 or RedirectFile2); empty when
// `enabledKey` is off. A name that still begins with "$" is left for the Java side.
std::wstring redirectFileName(ConfigKey enabledKey, ConfigKey fileKey);
