// tarvo-reference: prints the descriptor reference that the settings table makes
// (`make reference` writes it to docs/descriptor-reference.md). Built natively, never shipped.
#include <cstdio>

#include "reference.h"

int main() {
    const std::string page = tarvo::pack::descriptorReference();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
