// tarvo-pack init: the descriptor written from a jar (manifest, main class version, names,
// paths), its refusals, and the jar reading below it (zip entries, inflate, manifest).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "clifixture.h"
#include "descriptor.h"
#include "inflate.h"
#include "initdescriptor.h"
#include "jarfile.h"

namespace tarvo::packtest {
namespace {

using tarvo::pack::Block;
using tarvo::pack::Diagnostic;

// One member of a test archive: the name it is stored under and the exact bytes it holds.
struct Entry {
    std::string name;
    Bytes bytes;
};

// Copies the characters of s byte for byte, with no terminator, so manifests and entry contents
// keep their line endings exactly as the test writes them.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first bytes of a class file compiled for `major` (52: Java 8, 61: Java 17).
Bytes classFile(int major) { return {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, static_cast<uint8_t>(major >> 8), static_cast<uint8_t>(major)}; }

// Jars are written by Python's zipfile, a writer independent of the reader under test.
void makeZip(const fs::path& zip, const std::vector<Entry>& entries, const std::string& method = "deflated",
             int level = 6) {
    // The script reads its arguments as the archive path, the method, the level, then name and
    // source pairs; pairing argv[4::2] with argv[5::2] turns "a src0 b src1" into (a, src0) and
    // (b, src1).
    std::string command = "python3 -c " + shellQuote(
        "import sys, zipfile\n"
        "method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', method, compresslevel=int(sys.argv[3])) as z:\n"
        "    for name, source in zip(sys.argv[4::2], sys.argv[5::2]):\n"
        "        z.writestr(name, open(source, 'rb').read())\n");
    command += " " + shellQuote(zip.string()) + " " + method + " " + std::to_string(level);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each entry's bytes go through a side file such as app.jar.0 rather than the command
        // line, so NUL bytes and random noise reach the archive unchanged.
        fs::path source = zip.string() + "." + std::to_string(i);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // shell command that reads the file runs.
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(entries[i].bytes.data()), entries[i].bytes.size());
        command += " " + shellQuote(entries[i].name) + " " + shellQuote(source.string());
    }
    // A failed ASSERT here returns only from makeZip; the calling test goes on and fails later, at
    // the missing or stale archive.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Init : public PackCli {
protected:
    // The manifest is always the first entry and is written verbatim, so each test chooses CRLF or
    // LF and any continuation lines; `more` is taken by value, so the insert leaves the caller's
    // list untouched.
    void jar(const std::string& name, const std::string& manifest, std::vector<Entry> more = {}) {
        more.insert(more.begin(), {"META-INF/MANIFEST.MF", text(manifest)});
        makeZip(dir / name, more);
    }
    // The written descriptor builds the launcher the way build reads it.
    void expectItBuilds(const std::string& descriptor) {
        Block block;
        std::vector<Diagnostic> problems;
        // The reader takes a callback as its third argument; this one returns false for every
        // call.
        auto none = [](const std::string&, std::vector<uint8_t>&, std::string&) { return false; };
        // On failure, only the first diagnostic's reason is shown.
        EXPECT_TRUE(tarvo::pack::readDescriptor(slurp(path(descriptor)), descriptor, none, block, problems))
            << (problems.empty() ? "" : problems[0].reason);
    }
};

TEST_F(Init, WritesTheServiceOfTheJarFromItsManifestAndMainClass) {
    // The %20 in Class-Path must come out as a space in "lib\b c.jar", and class file major 61
    // must give min-version "17".
    jar("order-service.jar", "Manifest-Version: 1.0\r\nMain-Class: com.example.orders.Main\r\n"
                             "Class-Path: lib/a.jar lib/b%20c.jar\r\n\r\n",
        {{"com/example/orders/Main.class", classFile(61)}});
    // Empty files stand where Class-Path points, relative to the jar's folder.
    fs::create_directories(dir / "lib");
    writeText("lib/a.jar", "");
    writeText("lib/b c.jar", "");
    CliResult r = run({"init", path("order-service.jar")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string toml = slurp(dir / "order-service.toml");
    // Most fragments end in a space because the value is padded before its trailing comment;
    // fragments starting with "#" are settings written commented out.
    for (const char* expected : {
             "name = \"order-service\" ", "display-name = \"Order Service\" ", "restart = \"on-failure\" ",
             "console-log = 'logs\\console.log' ", "kind = \"service\" ",
             "main-class = \"com.example.orders.Main\"  # from the manifest of order-service.jar\n",
             "  { path = 'order-service.jar' },", "  { path = 'lib\\a.jar' },", "  { path = 'lib\\b c.jar' },",
             "  { path = 'tarvo-runtime.jar' },", "min-version = \"17\" ",
             "search = [\"registry\", \"installed\", { env = \"JAVA_HOME\" }]",
             "stdout = 'logs\\order-service.log' ", "stderr = 'logs\\order-service-error.log' ",
             "# options = [", "# account = \"virtual\"", "# tcp = ", "# ready = \"health\"", "# APP_HOME = "})
        EXPECT_NE(toml.find(expected), std::string::npos) << expected << "\n" << toml;
    // Every line that sets something says what it does.
    std::istringstream lines(toml);
    // Commented-out settings such as "# tcp = " also contain " = ", so they too must carry a "  #
    // " explanation, and so must each "  {" class-path entry.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" = ") != std::string::npos || line.rfind("  {", 0) == 0) {
            EXPECT_NE(line.find("  # "), std::string::npos) << line;
        }
    }
    // The command's output points the user to the next step, the build.
    EXPECT_NE(r.out.find("tarvo-pack build"), std::string::npos);
    expectItBuilds("order-service.toml");
}

// The example a newcomer copies is what init writes for the example's jar
// (examples/myapp/src, compiled for Java 17).
TEST_F(Init, TheExampleIsWhatInitWritesForItsJar) {
    // With no Class-Path, the descriptor lists only the jar and the runtime jar.
    jar("myapp.jar", "Manifest-Version: 1.0\r\nMain-Class: com.example.myapp.Main\r\n\r\n",
        {{"com/example/myapp/Main.class", classFile(61)}});
    CliResult r = run({"init", path("myapp.jar")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The comparison is byte for byte, so any change to init's layout or wording must be copied
    // into the example.
    EXPECT_EQ(slurp(dir / "myapp.toml"), slurp(fs::path(TARVO_SOURCE_DIR) / "examples/myapp/myapp.toml"))
        << "examples/myapp/myapp.toml is not what init writes: write it again with tarvo-pack init myapp.jar";
    const std::string readme = slurp(fs::path(TARVO_SOURCE_DIR) / "README.md");
    // If the heading is missing, the inner find gives npos, the outer find then gives npos too,
    // and the ASSERT stops the test.
    size_t block = readme.find("```toml\n", readme.find("## A minimal descriptor"));
    ASSERT_NE(block, std::string::npos);
    // block + 8 skips the 8 characters of "```toml\n"; the length runs up to the closing fence.
    EXPECT_EQ(readme.substr(block + 8, readme.find("```", block + 8) - block - 8), slurp(dir / "myapp.toml"))
        << "the README's minimal descriptor is not examples/myapp/myapp.toml";
}

TEST_F(Init, NamesPathsAndVersionFollowTheOptionsAndTheClassFile) {
    // Each case gives a class major, extra init options, the descriptor path expected from them
    // and fragments it must hold.
    struct Case {
        const char* what;
        int major;
        std::vector<std::string> options;
        const char* descriptor;
        std::vector<const char*> expected;
    } cases[] = {
        {"Java 8 runtimes report 1.8", 52, {}, "app.toml", {"min-version = \"1.8\"", "name = \"app\""}},
        {"Java 25", 69, {}, "app.toml", {"min-version = \"25\""}},
        {"--name", 61, {"--name", "Billing_Gateway"}, "Billing_Gateway.toml",
         {"name = \"Billing_Gateway\"", "display-name = \"Billing Gateway\"", "logs\\Billing_Gateway.log"}},
        {"-o elsewhere: paths from the launcher's folder", 61, {"-o", "dist/bin/svc.toml"}, "dist/bin/svc.toml",
         {"{ path = '..\\..\\app.jar' }", "{ path = 'tarvo-runtime.jar' }"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Outputs of the previous case are removed first, because init refuses to write over an
        // existing file.
        fs::remove_all(dir / "dist");
        fs::remove(dir / c.descriptor);
        // A bare LF manifest with no Manifest-Version line; the jar is rewritten with each case's
        // class major (52 gives "1.8", 69 gives "25").
        jar("app.jar", "Main-Class: app.Main\n", {{"app/Main.class", classFile(c.major)}});
        // Recreated after the removal above, so the folder of the -o case exists.
        fs::create_directories(dir / "dist/bin");
        std::vector<std::string> args = {"init", "app.jar"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Run through the shell from dir, so the relative "app.jar" and the -o path resolve
        // against the test folder.
        std::string command = "cd " + shellQuote(dir.string()) + " && " + shellQuote(TARVO_PACK_EXE);
        for (const std::string& a : args) command += " " + shellQuote(a);
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        const std::string toml = slurp(dir / c.descriptor);
        for (const char* expected : c.expected) EXPECT_NE(toml.find(expected), std::string::npos) << expected << "\n" << toml;
        expectItBuilds(c.descriptor);
    }
}

TEST_F(Init, AJarWithoutMainClassIsRefusedUntilMainClassNamesOne) {
    // Major 55 is used later: once a main class is named, min-version reads "11".
    jar("lib.jar", "Manifest-Version: 1.0\n", {{"lib/Tool.class", classFile(55)}});
    CliResult refused = run({"init", path("lib.jar")});
    // Exit code 2 marks a refusal; no descriptor may be left behind.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("lib.jar names no Main-Class in its manifest"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--main-class"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "lib.toml"));

    CliResult named = run({"init", path("lib.jar"), "--main-class", "lib.Tool"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    const std::string toml = slurp(dir / "lib.toml");
    // The trailing comment names where the main class came from, here the option rather than the
    // manifest.
    EXPECT_NE(toml.find("main-class = \"lib.Tool\"                 # named by --main-class\n"), std::string::npos) << toml;
    EXPECT_NE(toml.find("min-version = \"11\""), std::string::npos);
}

TEST_F(Init, AMainClassFromElsewhereLeavesTheVersionToTheUser) {
    // The jar holds only its manifest, so there is no class file to read a version from: init
    // still succeeds, warns on stderr and leaves min-version commented at "17".
    jar("thin.jar", "Main-Class: other.Main\n");
    CliResult r = run({"init", path("thin.jar")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("other.Main is not a class of thin.jar: set java.min-version"), std::string::npos) << r.err;
    EXPECT_NE(slurp(dir / "thin.toml").find("# min-version = \"17\""), std::string::npos);
    expectItBuilds("thin.toml");
}

TEST_F(Init, NeverWritesOverAFileOrThroughALink) {
    jar("app.jar", "Main-Class: app.Main\n", {{"app/Main.class", classFile(61)}});
    writeText("app.toml", "# mine\n");
    writeText("elsewhere.txt", "keep\n");
    // Both links point into dir: one at an existing file, one at nothing. fs::exists follows
    // links, so the dangling one looks absent and has to be refused as a link itself.
    fs::create_symlink(dir / "elsewhere.txt", dir / "linked.toml");
    fs::create_symlink(dir / "missing.txt", dir / "dangling.toml");
    for (const char* target : {"app.toml", "linked.toml", "dangling.toml"}) {
        SCOPED_TRACE(target);
        CliResult r = run({"init", path("app.jar"), "-o", path(target)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("exists: init never overwrites a file"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(dir / "app.toml"), "# mine\n");
    EXPECT_EQ(slurp(dir / "elsewhere.txt"), "keep\n");
    // Writing through the dangling link would have created missing.txt.
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));
}

TEST_F(Init, AJarThatCannotBeReadSaysWhy) {
    writeText("text.jar", "not a zip at all");
    Bytes damaged;
    {
        // A fixed seed keeps the damaged bytes the same on every run; random letters compress
        // poorly, so the deflated manifest runs well past byte 140.
        std::mt19937 random(7);
        std::string big(4000, 'x');
        for (char& c : big) c = static_cast<char>('a' + random() % 26);
        makeZip(dir / "good.jar", {{"META-INF/MANIFEST.MF", text("Main-Class: a.B\n" + big)}});
        damaged = read("good.jar");
        // The manifest's compressed data starts after its local header; spoil its middle.
        for (size_t i = 100; i < 140; ++i) damaged[i] ^= 0x5A;
        write("damaged.jar", damaged);
    }
    // An unreadable input exits with 1, while wrong arguments exit with 2.
    struct Case {
        const char* jar;
        int exitCode;
        const char* says;
    } cases[] = {
        {"text.jar", 1, "text.jar is no jar or zip archive"},
        {"damaged.jar", 1, "damaged.jar has a damaged entry META-INF/MANIFEST.MF"},
        {"absent.jar", 1, "absent.jar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jar);
        CliResult r = run({"init", path(c.jar)});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Argument errors: no jar, two jars, and --name without a value.
    EXPECT_EQ(run({"init"}).exitCode, 2);
    EXPECT_EQ(run({"init", "a.jar", "b.jar"}).exitCode, 2);
    EXPECT_EQ(run({"init", "a.jar", "--name"}).exitCode, 2);
}

TEST(JarFile, InflatesWhatZlibWritesAtEveryLevelAndRefusesMore) {
    std::mt19937 random(43);
    // 70000 random bytes exceed 65535, the largest deflate stored block, so level 0 and
    // incompressible input need several blocks; the repeated lines exercise back-references.
    std::string noise(70000, ' '), repeated;
    for (char& c : noise) c = static_cast<char>(random());
    for (int i = 0; i < 3000; ++i) repeated += "line " + std::to_string(i % 17) + " of the manifest\n";
    // The process id in the folder name keeps parallel runs apart.
    const fs::path folder = fs::temp_directory_path() / ("tarvo-inflate-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The empty and one-byte contents cover the smallest streams.
    for (const std::string& content : {std::string(), std::string("a"), repeated, noise}) {
        for (auto [method, level] : {std::pair<const char*, int>{"stored", 0}, {"deflated", 0}, {"deflated", 1},
                                      {"deflated", 6}, {"deflated", 9}}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(level) + ", " + std::to_string(content.size()));
            makeZip(folder / "t.zip", {{"x.txt", text(content)}, {"y/z.bin", text(noise.substr(0, 100))}}, method, level);
            std::string bytes = slurp(folder / "t.zip");
            Bytes zip(bytes.begin(), bytes.end()), out;
            bool found = false;
            std::string error;
            ASSERT_TRUE(pack::readJarEntry(zip, "x.txt", content.size(), out, found, error)) << error;
            EXPECT_EQ(std::string(out.begin(), out.end()), content);
            // "Y/Z.BIN" finds "y/z.bin", so the lookup ignores case.
            ASSERT_TRUE(pack::readJarEntry(zip, "Y/Z.BIN", 100, out, found, error)) << error;
            EXPECT_EQ(std::string(out.begin(), out.end()), noise.substr(0, 100));
            // An absent entry fails with found false, which sets it apart from the size refusal
            // below.
            EXPECT_FALSE(pack::readJarEntry(zip, "absent", 100, out, found, error));
            EXPECT_FALSE(found);
            // The empty content is skipped because size() - 1 would wrap around to the largest
            // size_t.
            if (!content.empty()) {
                // A limit one below the entry's size is refused even though the entry is found:
                // for "a", a limit of 0 fails.
                EXPECT_FALSE(pack::readJarEntry(zip, "x.txt", content.size() - 1, out, found, error));
                EXPECT_TRUE(found);
            }
        }
    }
    fs::remove_all(folder);
}

TEST(JarFile, InflateRefusesDataThatEndsEarlyOrPointsBeforeItsStart) {
    struct Case {
        const char* what;
        Bytes data;
        const char* says;
    } cases[] = {
        {"nothing", {}, "ends before its last block"},
        {"a stored block shorter than it says", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'}, "damaged stored block"},
        {"a stored length without its complement", {0x01, 0x01, 0x00, 0x00, 0x00, 'a'}, "damaged stored block"},
        // Fixed codes: length 3 at distance 1 with nothing written yet.
        {"a distance before the start", {0x03, 0x02, 0x00}, "distance back before the start"},
        {"a reserved block type", {0x07}, "unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        std::string error;
        // The limit of 1000 output bytes is never reached by these inputs.
        EXPECT_FALSE(pack::inflate(c.data.data(), c.data.size(), 1000, out, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(JarFile, TheManifestsMainSectionGivesMainClassAndClassPath) {
    // The lowercase key must match, the line starting with a space continues "Very" into
    // "VeryLongName", and the Main-Class after the blank line belongs to a named section and is
    // ignored.
    pack::Manifest m = pack::parseManifest(
        "Manifest-Version: 1.0\r\nmain-class: com.example.Very\r\n LongName\r\nClass-Path:  a.jar  lib/b.jar\r\n"
        "  lib/c.jar\r\n\r\nName: other/\r\nMain-Class: not.This\r\n");
    EXPECT_EQ(m.mainClass, "com.example.VeryLongName");
    // Runs of spaces separate Class-Path items, including across the continuation line.
    EXPECT_EQ(m.classPath, (std::vector<std::string>{"a.jar", "lib/b.jar", "lib/c.jar"}));
    EXPECT_EQ(pack::parseManifest("Manifest-Version: 1.0\n").mainClass, "");
}

TEST(JarFile, NamesAndVersionsForTheDescriptor) {
    EXPECT_EQ(pack::serviceNameOfJar("myapp.jar"), "myapp");
    // Only the .jar suffix is stripped (in any case); inner dots stay.
    EXPECT_EQ(pack::serviceNameOfJar("h2-2.3.232.jar"), "h2-2.3.232");
    EXPECT_EQ(pack::serviceNameOfJar("Tool.JAR"), "Tool");
    EXPECT_EQ(pack::displayNameOf("myapp"), "Myapp");
    // Dashes and underscores become single spaces, leading and trailing ones are dropped, and each
    // word is capitalized; dots are kept.
    EXPECT_EQ(pack::displayNameOf("order_service-v2"), "Order Service V2");
    EXPECT_EQ(pack::displayNameOf("--x--"), "X");
    EXPECT_EQ(pack::displayNameOf("h2-2.3.232"), "H2 2.3.232");
    // Majors below 53 read "1." plus major minus 44 (50 gives "1.6"); from 53 on, just major minus
    // 44 (61 gives "17").
    EXPECT_EQ(pack::javaVersionOfMajor(50), "1.6");
    EXPECT_EQ(pack::javaVersionOfMajor(52), "1.8");
    EXPECT_EQ(pack::javaVersionOfMajor(53), "9");
    EXPECT_EQ(pack::javaVersionOfMajor(61), "17");
    EXPECT_EQ(pack::classFileMajor(classFile(65)), 65);
    // Bytes that do not start with the class file magic give 0.
    EXPECT_EQ(pack::classFileMajor(text("not a class")), 0);
}

}  // namespace
}  // namespace tarvo::packtest
