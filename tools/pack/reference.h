// The descriptor reference (docs/descriptor-reference.md), written from the settings table
// so that the page and what the tool accepts cannot drift apart.
#pragma once
#include <string>

namespace tarvo::pack {

std::string descriptorReference();

}  // namespace tarvo::pack
