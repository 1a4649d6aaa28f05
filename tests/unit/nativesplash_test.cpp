// The -splash: option is the launcher's to act on: every one leaves the JVM's options,
// the last one names the image (as with the java launcher), and nothing else moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nativesplash.h"

namespace {

struct SplashOptionCase {
    const char* what;
    std::vector<std::string> options;
    bool found;
    std::string image;
    std::vector<std::string> left;
};

TEST(SplashOption, LeavesTheJvmOptionsAndNamesTheLastImage) {
    const SplashOptionCase cases[] = {
        {"none", {"-Xmx64m", "-Dsplash:x=1"}, false, "", {"-Xmx64m", "-Dsplash:x=1"}},
        {"no options", {}, false, "", {}},
        {"one", {"-Xmx64m", "-splash:logo.png", "-Da=b"}, true, "logo.png", {"-Xmx64m", "-Da=b"}},
        {"first", {"-splash:c:\\app\\my logo.png", "-Da=b"}, true, "c:\\app\\my logo.png", {"-Da=b"}},
        {"last", {"-Da=b", "-splash:a.png"}, true, "a.png", {"-Da=b"}},
        {"several, the last wins", {"-splash:a.png", "-Da=b", "-splash:b.gif", "-Dc=d"}, true, "b.gif",
         {"-Da=b", "-Dc=d"}},
        {"empty image", {"-splash:", "-Da=b"}, true, "", {"-Da=b"}},
        {"only splash", {"-splash:a.png"}, true, "a.png", {}},
        // Not the option: no colon, another case, a prefix inside another option.
        {"look-alikes", {"-splash", "-Splash:a.png", "-XX:splash:a.png", "--splash:a.png"}, false, "",
         {"-splash", "-Splash:a.png", "-XX:splash:a.png", "--splash:a.png"}},
    };
    for (const SplashOptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> texts = c.options;
        std::vector<JavaVMOption> options;
        for (std::string& text : texts) options.push_back(JavaVMOption{text.data(), nullptr});
        JavaVMInitArgs initArgs{};
        initArgs.version = JNI_VERSION_1_2;
        initArgs.nOptions = static_cast<jint>(options.size());
        initArgs.options = options.data();
        std::string image = "stale";
        EXPECT_EQ(takeSplashOption(initArgs, image), c.found);
        if (c.found) {
            EXPECT_EQ(image, c.image);
        }
        std::vector<std::string> left;
        for (jint i = 0; i < initArgs.nOptions; ++i) left.push_back(initArgs.options[i].optionString);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(initArgs.options, options.data());
    }
}

}  // namespace
