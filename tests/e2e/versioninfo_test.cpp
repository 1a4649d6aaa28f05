// The version the launcher and the pack tool carry: as Windows reads their resources
// (what Explorer's properties show), as the pack tool's own reader reads them, and as
// tarvo-pack prints it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "peversion.h"
#include "tarvoversion.h"
#include "testutil.h"

namespace tarvo::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct WindowsView {
    uint16_t fixed[4] = {};
    std::string fileVersion, productVersion, description;
};

std::string stringValue(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return "";
    return narrow(value);
}

// What version.dll reads from the file, the reader Explorer uses.
bool readWithWindows(const std::wstring& path, WindowsView& view) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return false;
    view.fixed[0] = HIWORD(fixed->dwFileVersionMS);
    view.fixed[1] = LOWORD(fixed->dwFileVersionMS);
    view.fixed[2] = HIWORD(fixed->dwFileVersionLS);
    view.fixed[3] = LOWORD(fixed->dwFileVersionLS);
    view.fileVersion = stringValue(info, L"FileVersion");
    view.productVersion = stringValue(info, L"ProductVersion");
    view.description = stringValue(info, L"FileDescription");
    return true;
}

Bytes bytesOf(const std::wstring& path) {
    std::string content = readFile(path);
    return Bytes(content.begin(), content.end());
}

struct Shipped {
    const char* name;
    const wchar_t* file;
    const char* description;
};

// Test names stay the same from build to build: no addresses in them.
void PrintTo(const Shipped& shipped, std::ostream* os) { *os << shipped.name; }

class ShippedVersion : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedVersion, WindowsAndThePackToolReadTheProjectsVersion) {
    std::wstring path = distDir() + L"\\" + GetParam().file;
    WindowsView windows;
    ASSERT_TRUE(readWithWindows(path, windows)) << "no version resource, error " << GetLastError();
    uint16_t expected[4] = {TARVO_VERSION_MAJOR, TARVO_VERSION_MINOR, TARVO_VERSION_PATCH, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(windows.fixed[i], expected[i]) << "component " << i;
    EXPECT_EQ(windows.fileVersion, TARVO_VERSION_TEXT);
    EXPECT_EQ(windows.productVersion, TARVO_VERSION_TEXT);
    EXPECT_EQ(windows.description, GetParam().description);

    pack::PeVersion own;
    std::string error;
    ASSERT_TRUE(pack::readPeVersion(bytesOf(path), own, error)) << error;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(own.fileVersion[i], windows.fixed[i]) << "component " << i;
    EXPECT_EQ(own.fileVersionText, windows.fileVersion);
    EXPECT_EQ(own.productVersionText, windows.productVersion);
    EXPECT_EQ(own.description, windows.description);
}

INSTANTIATE_TEST_SUITE_P(Executables, ShippedVersion,
                         ::testing::Values(Shipped{"launcher", L"tarvo-launcher.exe", "Tarvo service launcher"},
                                           Shipped{"pack", L"tarvo-pack.exe", "Tarvo pack tool"}),
                         [](const ::testing::TestParamInfo<Shipped>& info) { return std::string(info.param.name); });

// The reader takes whatever a file says: damage anywhere on the way to the version
// resource is refused with a reason, never read past the file.
TEST(PeVersionReader, RefusesDamagedImages) {
    Bytes launcher = bytesOf(launcherPath());
    pack::PeVersion intact;
    std::string error;
    ASSERT_TRUE(pack::readPeVersion(launcher, intact, error)) << error;
    size_t pe = launcher[60] | launcher[61] << 8;
    size_t optional = pe + 24;
    size_t resourceDirectory = optional + 112 + 16;
    uint32_t resourceRva = launcher[resourceDirectory] | launcher[resourceDirectory + 1] << 8 |
                           launcher[resourceDirectory + 2] << 16 | uint32_t{launcher[resourceDirectory + 3]} << 24;
    // The resource section's file offset, from the section table.
    size_t sectionCount = launcher[pe + 6] | launcher[pe + 7] << 8;
    size_t table = optional + (launcher[pe + 20] | launcher[pe + 21] << 8);
    size_t resources = 0;
    for (size_t i = 0; i < sectionCount; ++i) {
        auto field = [&](size_t at) {
            return uint32_t{launcher[at]} | uint32_t{launcher[at + 1]} << 8 | uint32_t{launcher[at + 2]} << 16 |
                   uint32_t{launcher[at + 3]} << 24;
        };
        size_t h = table + 40 * i;
        if (field(h + 12) <= resourceRva && resourceRva < field(h + 12) + field(h + 16))
            resources = field(h + 20) + (resourceRva - field(h + 12));
    }
    ASSERT_NE(resources, 0u);

    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;  // written at `at`; empty: the file is cut at `at`
    };
    const Case cases[] = {
        {"no MZ", 0, {'X'}},
        {"PE header moved past the end", 60, {0xF0, 0xFF, 0xFF, 0x7F}},
        {"resource directory's address outside every section", resourceDirectory, {0xF0, 0xFF, 0xFF, 0x7F}},
        {"resource directory far larger than its section", resourceDirectory + 4, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"type directory claims 65535 entries", resources + 14, {0xFF, 0xFF}},
        {"file cut inside the resource directory", resources + 20, {}},
        {"file cut at the resource section", resources, {}},
    };
    for (const Case& c : cases) {
        Bytes image = launcher;
        if (c.bytes.empty())
            image.resize(c.at);
        else
            std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(c.at));
        pack::PeVersion version;
        error.clear();
        EXPECT_FALSE(pack::readPeVersion(image, version, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(pack::describePeVersion(image), "") << c.what;
    }
}

TEST(PackToolVersion, VersionOptionAndInspectNameTheVersion) {
    std::wstring pack = quoteArgument(distDir() + L"\\tarvo-pack.exe");
    ProcessResult shown = runProcess(pack + L" --version");
    EXPECT_EQ(shown.exitCode, 0u) << shown.err;
    EXPECT_EQ(shown.out, std::string("tarvo-pack ") + TARVO_VERSION_TEXT + "\r\n");

    TempDir dir;
    ASSERT_TRUE(writeFile(dir / L"app.toml", "[application]\nmain-class = \"a.B\"\n"));
    ProcessOptions inDir;
    inDir.cwd = dir.path();
    ProcessResult built = runProcess(pack + L" build app.toml -o app.exe", inDir);
    ASSERT_EQ(built.exitCode, 0u) << built.err;
    ProcessResult inspected = runProcess(pack + L" inspect app.exe", inDir);
    ASSERT_EQ(inspected.exitCode, 0u) << inspected.err;
    EXPECT_EQ(splitLines(inspected.out).at(0), std::string("# Tarvo service launcher ") + TARVO_VERSION_TEXT + "\r")
        << inspected.out;
}

}  // namespace
}  // namespace tarvo::test
