// What a launcher built from a descriptor that says little gets: a JVM search that ends
// with JAVA_HOME, and the English text of every message it may show. A block without a
// message (another tool wrote it) still says which failure it was, never an empty line.
#include <gtest/gtest.h>

#include <string>

#include "configkeys.h"
#include "runfixture.h"

namespace tarvo::test {
namespace {

std::string defaultText(ConfigKey key, const std::string& argument) {
    for (const DefaultMessage& m : defaultMessages) {
        if (m.key != key) continue;
        std::string text = m.text;
        size_t at = text.find("{0}");
        if (at != std::string::npos) text.replace(at, 3, argument);
        return text;
    }
    return "<no default text for " + std::to_string(key) + ">";
}

// The message a run printed, without the log's path that follows it.
std::string firstLine(const ProcessResult& r) {
    std::string err = plainText(r.err);
    return err.substr(0, err.find('\n'));
}

class DescriptorDefaults : public RunTest {
protected:
    // Builds app<N>.exe from the descriptor with the real tarvo-pack.exe.
    std::wstring build(const std::string& descriptor) {
        std::wstring name = L"app" + std::to_wstring(++built);
        EXPECT_TRUE(writeFile(dir / (name + L".toml"), descriptor));
        ProcessOptions inDir;
        inDir.cwd = dir.path();
        ProcessResult r =
            runProcess(quoteArgument(distDir() + L"\\tarvo-pack.exe") + L" build " + name + L".toml", inDir);
        EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
        return dir / (name + L".exe");
    }

    // No JVM anywhere but where the case puts one.
    ProcessOptions withoutJava() {
        ProcessOptions options;
        options.env[L"PATH"] = L"C:\\windows\\system32;C:\\windows";
        for (const wchar_t* name : {L"JAVA_HOME", L"JDK_HOME", L"TARVO_JAVA_HOME", L"ZANDORIUM_JAVA_HOME"})
            options.env[name] = L"";
        return options;
    }

    int built = 0;
};

const char mainOnly[] = "[application]\nmain-class = \"com.example.Main\"\n";

TEST_F(DescriptorDefaults, WithoutASearchSettingJavaHomeIsSearchedAndAnEmptySearchLeavesItOut) {
    std::wstring found = build(std::string(mainOnly) + "[jvm]\noptions = [\"-Dstandin.main=print:started\"]\n");
    ProcessOptions options = withoutJava();
    options.env[L"JAVA_HOME"] = javaHome();
    RunOutcome o = start(found, L"/run", options);
    EXPECT_EQ(o.process.exitCode, 0u) << o.describe();
    EXPECT_EQ(plainText(o.process.out), "started\n");
    EXPECT_TRUE(contains(o.log, "Testing location JAVA_HOME (type E)")) << o.log;

    std::wstring none = build(std::string(mainOnly) + "[java]\nsearch = []\n");
    RunOutcome without = start(none, L"/run", options);
    EXPECT_EQ(without.process.exitCode, 1u) << without.describe();
    EXPECT_FALSE(without.trace.created());
    EXPECT_FALSE(contains(without.log, "JAVA_HOME (type E)")) << without.log;
}

TEST_F(DescriptorDefaults, AFailureIsToldInTheDefaultEnglishText) {
    // No JVM at all.
    std::wstring noJvm = build(std::string(mainOnly) + "[java]\nsearch = [{ env = \"NOT_SET_ANYWHERE\" }]\n");
    RunOutcome o = start(noJvm, L"/run", withoutJava());
    EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
    EXPECT_EQ(firstLine(o.process), defaultText(MessageNoJvm, "64"));

    // A required class path entry that is not there.
    std::wstring missing = dir / L"lib\\missing.jar";
    std::wstring noJar = build("[application]\nmain-class = \"com.example.Main\"\nclass-path = [{ path = '" +
                               narrow(missing) + "' }]\n[java]\nsearch = [{ bundled = '" + narrow(javaHome()) + "' }]\n");
    RunOutcome jar = start(noJar, L"/run", withoutJava());
    EXPECT_EQ(jar.process.exitCode, 1u) << jar.describe();
    EXPECT_EQ(firstLine(jar.process), defaultText(MessageClassPathMissing, narrow(missing)));
}

TEST_F(DescriptorDefaults, ABlockWithoutTheMessageNamesItsNumber) {
    std::wstring exe = pack(makeBlock({{JvmSearchSequence, "Bnowhere"}}));
    RunOutcome o = start(exe, L"/run", withoutJava());
    EXPECT_EQ(o.process.exitCode, 1u) << o.describe();
    EXPECT_EQ(firstLine(o.process), "Message 1016 (64): this launcher holds no text for it and cannot say more.");
}

}  // namespace
}  // namespace tarvo::test
