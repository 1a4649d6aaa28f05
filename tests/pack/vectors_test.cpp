// The shared vectors in tests/vectors, which the Maven plugin's tests check too: each
// descriptor with the block it builds (NAME.hex) and what inspect prints for that block
// (NAME.inspect), or the problems it reports (NAME.errors). A block without a descriptor
// was written by another tool; inspect must still print it as expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blockreader.h"
#include "descriptor.h"
#include "includedname.h"
#include "packtestutil.h"

namespace tarvo::packtest {
namespace {

namespace fs = std::filesystem;
const fs::path vectors = fs::path(TARVO_SOURCE_DIR) / "tests" / "vectors";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Vectors with a file of `suffix`, and with a descriptor or without one.
std::vector<std::string> names(const std::string& suffix, bool withDescriptor) {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(vectors)) {
        std::string name = e.path().filename().string();
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        name.resize(name.size() - suffix.size());
        if (fs::exists(vectors / (name + ".toml")) == withDescriptor) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint8_t> fromHex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool filesBesideVectors(const std::string& source, std::vector<uint8_t>& content, std::string& reason) {
    fs::path path = vectors / source;
    if (!fs::is_regular_file(path)) {
        reason = source + " does not exist";
        return false;
    }
    std::string bytes = slurp(path);
    content.assign(bytes.begin(), bytes.end());
    return true;
}

bool read(const std::string& name, pack::Block& block, std::vector<pack::Diagnostic>& problems) {
    return pack::readDescriptor(slurp(vectors / (name + ".toml")), name + ".toml", filesBesideVectors, block, problems);
}

// The `source` inspect writes without --extract: the name with "/".
std::string sourceByName(const pack::IncludedFile& f) {
    std::string source = f.name;
    std::replace(source.begin(), source.end(), '\\', '/');
    return source;
}

class BuiltVector : public ::testing::TestWithParam<std::string> {};
class ForeignVector : public ::testing::TestWithParam<std::string> {};
class RefusedVector : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltVector, BuildsTheExpectedBlockAndInspectPrintsTheExpectedDescriptor) {
    const std::string& name = GetParam();
    pack::Block block;
    std::vector<pack::Diagnostic> problems;
    ASSERT_TRUE(read(name, block, problems)) << name << ": " << (problems.empty() ? "" : problems[0].reason);
    std::vector<uint8_t> expected = fromHex(slurp(vectors / (name + ".hex")));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pack::serializeBlock(block), expected) << name;
    EXPECT_EQ(pack::describeBlock(block, sourceByName), slurp(vectors / (name + ".inspect"))) << name;
}

TEST_P(ForeignVector, InspectPrintsTheExpectedDescriptor) {
    const std::string& name = GetParam();
    Bytes image = makePe();
    std::vector<uint8_t> tail = fromHex(slurp(vectors / (name + ".hex")));
    ASSERT_FALSE(tail.empty());
    image.insert(image.end(), tail.begin(), tail.end());
    pack::PackedLauncher packed;
    std::string error;
    ASSERT_TRUE(pack::readPackedLauncher(image, packed, error)) << error;
    EXPECT_EQ(pack::describeBlock(packed.block, sourceByName), slurp(vectors / (name + ".inspect"))) << name;
}

TEST_P(RefusedVector, ReportsTheExpectedProblemsInOrder) {
    const std::string& name = GetParam();
    pack::Block block;
    std::vector<pack::Diagnostic> problems;
    ASSERT_FALSE(read(name, block, problems)) << name;
    std::string reported;
    for (const pack::Diagnostic& d : problems)
        reported += std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.reason + "\n";
    std::string expected = slurp(vectors / (name + ".errors"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(reported, expected) << name;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The rule for included file names that the launcher extracts by, and the Maven plugin
// mirrors: every name of the shared table gets its verdict.
TEST(IncludedNamesVector, EveryNameGetsTheTablesVerdict) {
    std::istringstream table(slurp(vectors / "included-names.txt"));
    int checked = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string verdict = line.substr(0, tab), name = line.substr(tab + 1);
        const char* problem = includedFileNameProblem(name.c_str());
        EXPECT_EQ(problem ? problem : "ok", verdict) << "name \"" << name << "\"";
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

INSTANTIATE_TEST_SUITE_P(Vectors, BuiltVector, ::testing::ValuesIn(names(".hex", true)), testName);
INSTANTIATE_TEST_SUITE_P(Vectors, ForeignVector, ::testing::ValuesIn(names(".hex", false)), testName);
INSTANTIATE_TEST_SUITE_P(Vectors, RefusedVector, ::testing::ValuesIn(names(".errors", true)), testName);

}  // namespace
}  // namespace tarvo::packtest
