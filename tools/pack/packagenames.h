// Names in an installer package: what Windows accepts for a file or folder, and what
// WiX would read as a variable.
#pragma once
#include <string>
#include <vector>

namespace tarvo::pack {

// A to Z lower-cased, as Windows compares names.
std::string lower(std::string text);

// WiX reads "$(...)" and "!(...)" in every attribute as variables; neither can be
// written so that both wixl and the WiX toolset read it back as text.
bool hasVariableSyntax(const std::string& text);

// Empty when Windows accepts `name` for a file or folder, otherwise why not.
std::string checkName(const std::string& name);

// The steps of a backslash-separated path, empty ones included.
std::vector<std::string> splitPath(const std::string& path);

}  // namespace tarvo::pack
