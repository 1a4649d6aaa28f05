// /status json's strings: the record's texts are in the ANSI code page; JSON wants
// UTF-8 with quotes, backslashes and control characters escaped.
#include <gtest/gtest.h>

#include <windows.h>

#include "statuscommand.h"

namespace {

TEST(StatusJson, QuotesBackslashesAndControlCharactersAreEscaped) {
    struct Case {
        const char* text;
        const char* json;
    };
    for (Case c : {Case{"", "\"\""}, Case{"plain", "\"plain\""}, Case{"c:\\java\\bin", "\"c:\\\\java\\\\bin\""},
                   Case{"say \"hi\"", "\"say \\\"hi\\\"\""}, Case{"a\nb\tc\x01", "\"a\\u000ab\\u0009c\\u0001\""},
                   Case{"/ and ' stay", "\"/ and ' stay\""}})
        EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

TEST(StatusJson, AnsiTextBecomesUtf8) {
    if (GetACP() != 1252) GTEST_SKIP() << "the case is written for code page 1252, this prefix has " << GetACP();
    EXPECT_EQ(jsonString("C:\\Programme\\J\xe9r\xf4me"), "\"C:\\\\Programme\\\\J\xc3\xa9r\xc3\xb4me\"");
}

}  // namespace
