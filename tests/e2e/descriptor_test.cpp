// A launcher built by tarvo-pack.exe from a descriptor runs the application with what
// the descriptor asked for, and keeps doing so after Authenticode signing. Signing needs
// the Linux tools openssl and osslsigncode, which a Windows process under Wine cannot
// run and wait for, so ctest signs first (signing/prepare.sh, a fixture) and
// SignedDescriptorLauncher runs what it left, named by TARVO_SIGNED_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "optionlist.h"
#include "runfixture.h"

namespace tarvo::test {
namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += "[" + part + "]";
    return text;
}

// What a run of a launcher built from the test's descriptor must show: `bin` is the
// launcher's folder as the launcher spells it, `classPath` the configured entries.
struct Expected {
    std::string classPathEntries;
    std::wstring unsignedExe;  // the included files end where this file ends
};

void expectTheDescriptorsRun(const RunOutcome& o, const Expected& e) {
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_EQ(plainText(o.process.out), "started\n");
    EXPECT_EQ(o.trace.mainClass(), "com/tarvo/runtime/WinLauncher");
    EXPECT_EQ(joined(o.trace.mainArgs()),
              joined({"false", "com.quendro.server.ServerMain", "${installer:sys.tempDir}\\err.log", "", "false",
                      "last", "first", "two words", "say \"hi\"", "C:\\my dir\\"}));
    OptionList options = o.trace.options();
    auto at = std::find(options.begin(), options.end(), "-Dstandin.main=print:started");
    ASSERT_NE(at, options.end()) << showOptions(options);
    OptionList configured(at, std::min(at + 5, options.end()));
    EXPECT_EQ(joined(configured),
              joined({"-Dstandin.main=print:started", "-Dtitle=My Server", "-Dq=it's", "-Dpath=C:\\a b\\", "-Xmx64m"}));
    std::string tempDir;
    for (const std::string& option : options)
        if (option.rfind("-Dtarvo.tempDir=", 0) == 0) tempDir = option.substr(16);
    ASSERT_FALSE(tempDir.empty()) << showOptions(options);
    std::string classPath = "-Djava.class.path=" + tempDir + "\\extra.jar;" + e.classPathEntries;
    EXPECT_NE(std::find(options.begin(), options.end(), classPath), options.end())
        << classPath << "\n" << showOptions(options);
    std::string position = "-Dtarvo.unextractedPosition=" + std::to_string(readFile(e.unsignedExe).size());
    EXPECT_NE(std::find(options.begin(), options.end(), position), options.end()) << showOptions(options);
    EXPECT_TRUE(o.trace.violations().empty()) << o.describe();
}

ProcessOptions runOptions() {
    ProcessOptions options;
    options.env[L"PATH"] = L"C:\\windows\\system32;C:\\windows";
    return options;
}

class DescriptorRun : public RunTest {};

TEST_F(DescriptorRun, ALauncherBuiltFromADescriptorRunsWithWhatItAsks) {
    std::string base = narrow(dir.path());
    std::string descriptor =
        "[service]\n"
        "name = \"Quendro\"\n"
        "\n"
        "[application]\n"
        "main-class = \"com.quendro.server.ServerMain\"\n"
        "arguments = [\"first\", \"two words\", 'say \"hi\"', 'C:\\my dir\\']\n"
        "class-path = [\n"
        "  { path = '" + base + "\\lib\\tarvo-runtime.jar' },\n"
        "  { scan = '" + base + "\\lib\\ext' },\n"
        "  { scan = '" + base + "\\lib\\none', required = false },\n"
        "]\n"
        "\n"
        "[java]\n"
        "min-version = \"1.8\"\n"
        "search = [{ bundled = '" + narrow(javaHome()) + "' }]\n"
        "\n"
        "[jvm]\n"
        "options = [\"-Dstandin.main=print:started\", \"-Dtitle=My Server\", \"-Dq=it's\", "
        "'-Dpath=C:\\a b\\', \"-Xmx64m\"]\n"
        "\n"
        "[redirect]\n"
        "stderr = '${installer:sys.tempDir}\\err.log'\n"
        "max-size = \"10M\"\n"
        "keep = 3\n"
        "\n"
        "[[files]]\n"
        "name = \"extra.jar\"\n"
        "source = \"extra.jar\"\n";
    javahome::makeDirectories(dir / L"lib\\ext");
    ASSERT_TRUE(writeFile(dir / L"lib\\tarvo-runtime.jar", "runtime"));
    ASSERT_TRUE(writeFile(dir / L"lib\\ext\\a.jar", "a"));
    ASSERT_TRUE(writeFile(dir / L"extra.jar", std::string(7000, 'x')));
    ASSERT_TRUE(writeFile(dir / L"app.toml", descriptor));

    ProcessOptions inDir;
    inDir.cwd = dir.path();
    ProcessResult built = runProcess(quoteArgument(distDir() + L"\\tarvo-pack.exe") + L" build app.toml -o app.exe", inDir);
    ASSERT_EQ(built.exitCode, 0u) << built.out << built.err;
    std::wstring exe = dir / L"app.exe";
    RunOutcome o = start(exe, L"/run last", runOptions());
    expectTheDescriptorsRun(o, {base + "\\lib\\tarvo-runtime.jar;" + base + "\\lib\\ext\\a.jar", exe});
    // The rotation reaches the Java side as bytes and a count.
    OptionList rotation;
    for (const std::string& option : o.trace.options())
        if (option.rfind("-Dtarvo.redirect.", 0) == 0) rotation.push_back(option);
    EXPECT_EQ(joined(rotation), joined({"-Dtarvo.redirect.maxSize=10485760", "-Dtarvo.redirect.keep=3"}));
}

// Runs the launchers signing/prepare.sh built and signed (ctest runs it first).
class SignedDescriptorLauncher : public RunTest {
protected:
    void SetUp() override {
        char unixDir[4096] = "";
        GetEnvironmentVariableA("TARVO_SIGNED_DIR", unixDir, sizeof unixDir);
        if (!unixDir[0]) GTEST_SKIP() << "runs after signing/prepare.sh with TARVO_SIGNED_DIR set";
        std::string path = std::string("Z:") + unixDir;
        std::replace(path.begin(), path.end(), '/', '\\');
        app = widen(path) + L"\\app";
        if (!exists(app + L"\\jre")) javahome::JavaHome::jre("1.8.0_202").build(app + L"\\jre");
    }
    std::wstring app;
};

TEST_F(SignedDescriptorLauncher, StillFindsItsBlockAndFilesBehindTheSignature) {
    std::wstring bin = app + L"\\bin";
    std::string entries = narrow(bin) + "\\..\\lib\\tarvo-runtime.jar;" + narrow(bin) + "\\..\\lib\\ext\\a.jar";
    for (const wchar_t* name : {L"app.exe", L"signed.exe"}) {
        SCOPED_TRACE(narrow(name));
        ASSERT_TRUE(exists(bin + L"\\" + name));
        expectTheDescriptorsRun(start(bin + L"\\" + name, L"/run last", runOptions()), {entries, bin + L"\\app.exe"});
    }
    ASSERT_GT(readFile(bin + L"\\signed.exe").size(), readFile(bin + L"\\app.exe").size());
    // inspect reads the block in front of the signature.
    ProcessResult shown = runProcess(quoteArgument(distDir() + L"\\tarvo-pack.exe") + L" inspect " +
                                     quoteArgument(bin + L"\\signed.exe"));
    EXPECT_EQ(shown.exitCode, 0u) << shown.err;
    EXPECT_TRUE(contains(shown.out, "main-class = \"com.quendro.server.ServerMain\"")) << shown.out;
}

}  // namespace
}  // namespace tarvo::test
