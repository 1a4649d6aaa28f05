// The TOML library (toml++, header-only use) with the options the pack tool builds it with.
#pragma once
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#endif
#include <toml++/toml.h>
