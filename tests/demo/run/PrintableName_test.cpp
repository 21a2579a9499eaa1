// How the demo prints a file name: as it stands unless it holds control characters, which are
// escaped in a quoted form that no terminal acts on and no line break splits.

#include "tools/demo/run/PrintableName.h"

#include <gtest/gtest.h>

#include <string>

using Vemar::Demo::PrintableName;

namespace {

struct NameCase
{
    std::string name;
    std::string printed;
};

TEST(PrintableName, OnlyNamesWithControlCharactersAreQuotedAndEscaped)
{
    const NameCase cases[] = {
        {"/photos/cat.png", "/photos/cat.png"},
        {"/photos/say \"cheese\" \\ 2.png", "/photos/say \"cheese\" \\ 2.png"}, // nothing to escape
        {"caf\xc3\xa9 \xe2\x82\xac.png", "caf\xc3\xa9 \xe2\x82\xac.png"}, // UTF-8, a continuation byte of 0x82
        {"latin\351.png", "latin\351.png"}, // not UTF-8, no control character
        {"new\nline.png", "\"new\\nline.png\""},
        {"a\tb\rc\x01"
         "d\x7f.png",
            "\"a\\tb\\rc\\x01d\\x7f.png\""},
        {"\x1b[2J\"q\"\\.png", "\"\\x1b[2J\\\"q\\\"\\\\.png\""}, // quotes and backslashes escaped once quoted
        {"c1 \xc2\x9b.png", "\"c1 \\u009b.png\""}, // a control character of UTF-8
        {"c1 \x9b.png", "\"c1 \\x9b.png\""}, // the same as a byte of an 8-bit encoding
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(PrintableName(c.name), c.printed) << c.printed;
}

} // namespace
