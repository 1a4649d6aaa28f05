// The shared vectors in tests/vectors, which the Maven plugin's tests check too: each
// descriptor with the block it builds (NAME.hex) and what inspect prints for that block
// (NAME.inspect), or the problems it reports (NAME.errors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor.h"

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

std::vector<std::string> names(const std::string& suffix) {
    std::vector<std::string> found;
    for (const fs::directory_entry& e : fs::directory_iterator(vectors)) {
        std::string name = e.path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix)) found.push_back(name.substr(0, name.size() - suffix.size()));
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

class BuiltVector : public ::testing::TestWithParam<std::string> {};
class RefusedVector : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltVector, BuildsTheExpectedBlockAndInspectPrintsTheExpectedDescriptor) {
    const std::string& name = GetParam();
    pack::Block block;
    std::vector<pack::Diagnostic> problems;
    ASSERT_TRUE(read(name, block, problems)) << name << ": " << (problems.empty() ? "" : problems[0].reason);
    std::vector<uint8_t> expected = fromHex(slurp(vectors / (name + ".hex")));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pack::serializeBlock(block), expected) << name;
    std::string described = pack::describeBlock(block, [](const pack::IncludedFile& f) {
        std::string source = f.name;
        std::replace(source.begin(), source.end(), '\\', '/');
        return source;
    });
    EXPECT_EQ(described, slurp(vectors / (name + ".inspect"))) << name;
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

INSTANTIATE_TEST_SUITE_P(Vectors, BuiltVector, ::testing::ValuesIn(names(".hex")), testName);
INSTANTIATE_TEST_SUITE_P(Vectors, RefusedVector, ::testing::ValuesIn(names(".errors")), testName);

}  // namespace
}  // namespace tarvo::packtest
