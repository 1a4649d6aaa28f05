#include "foreignservice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ForeignService, TheProgramOfARegisteredCommandLine) {
    const struct {
        const char* line;
        const char* program;
    } cases[] = {
        {"\"C:\\Program Files\\Q\\q.exe\"", "C:\\Program Files\\Q\\q.exe"},
        {"\"C:\\Program Files\\Q\\q.exe\" extra \"x y\"", "C:\\Program Files\\Q\\q.exe"},
        {"C:\\Apps\\q.exe -service", "C:\\Apps\\q.exe"},
        {"C:\\Apps\\q.exe\targ", "C:\\Apps\\q.exe"},
        {"C:\\Windows\\system32\\svchost.exe", "C:\\Windows\\system32\\svchost.exe"},
        {"\"C:\\open quote", "C:\\open quote"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char program[64];
        ASSERT_TRUE(programOfCommandLine(c.line, program, sizeof program)) << c.line;
        EXPECT_STREQ(program, c.program) << c.line;
    }
}

TEST(ForeignService, AProgramThatDoesNotFitIsRefused) {
    std::string line = "\"" + std::string(20, 'x') + "\"";
    char program[20];
    EXPECT_FALSE(programOfCommandLine(line.c_str(), program, sizeof program));
    EXPECT_STREQ(program, "");
    char exact[21];
    EXPECT_TRUE(programOfCommandLine(line.c_str(), exact, sizeof exact));
}

}  // namespace
