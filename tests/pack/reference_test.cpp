// The committed descriptor reference is the page the settings table makes: a setting added,
// renamed or given another default without `make reference` fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reference.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

std::string committedReference() {
    std::ifstream in(fs::path(TARVO_SOURCE_DIR) / "docs/descriptor-reference.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DescriptorReference, IsWhatTheSettingsTableGenerates) {
    const std::string generated = tarvo::pack::descriptorReference();
    const std::string committed = committedReference();
    if (generated == committed) return;
    size_t line = 1, at = 0;
    while (at < generated.size() && at < committed.size() && generated[at] == committed[at])
        if (generated[at++] == '\n') ++line;
    FAIL() << "docs/descriptor-reference.md differs from what the settings table generates, from line " << line
           << ": run `make reference` and commit docs/descriptor-reference.md";
}

TEST(DescriptorReference, NamesEverySettingWithAnExample) {
    const std::string page = tarvo::pack::descriptorReference();
    for (const tarvo::pack::Setting& s : tarvo::pack::settingsTable()) {
        SCOPED_TRACE(tarvo::pack::where(s));
        EXPECT_NE(page.find("| `" + tarvo::pack::where(s) + "` |"), std::string::npos);
        EXPECT_TRUE(*s.example) << "the row needs an example for the reference";
        EXPECT_TRUE(*s.help || *s.about) << "the row needs a help line or a text for the reference";
    }
}

}  // namespace
