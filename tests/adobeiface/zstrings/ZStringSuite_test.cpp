// The ZString suite: making, editing, reading back and reference counts.

#include "adobeiface/zstrings/ZStringSuite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Vemar::AdobeIFace;

namespace {

const ZStringSuiteRecord& Z()
{
    return *static_cast<const ZStringSuiteRecord*>(GetZStringSuite());
}

ASZString make(const char* text)
{
    ASZString id = 0;
    EXPECT_EQ(Z().MakeFromCString(text, 0xFFFFFFFFu, &id), 0);
    return id;
}

std::string text(ASZString id)
{
    ZStringEntry entry;
    if (!FindZString(id, &entry))
        return "<none>";
    return entry.text.toStdString();
}

TEST(ZStringSuiteTest, MakersMeasureTheirSources)
{
    const uint16_t units[] = {'a', 0, 'c', 'd'};
    const uint16_t marked[] = {0xFFFE, 'a'};
    const uint8_t pascal[] = {5, 'h', 'e', 'l', 'l', 'o'};
    const struct
    {
        const char* name;
        std::function<SPErr(ASZString*)> make;
        std::string expected;
    } cases[] = {
        {"unicode 7 bytes", [&](ASZString* out) { return Z().MakeFromUnicode(units, 7, out); }, std::string("a\0c", 3)},
        {"unicode keeps a byte-order mark as it is",
            [&](ASZString* out) { return Z().MakeFromUnicode(marked, 4, out); },
            "\xEF\xBF\xBE"
            "a"},
        {"unicode 0 bytes", [&](ASZString* out) { return Z().MakeFromUnicode(units, 0, out); }, ""},
        {"C measured", [&](ASZString* out) { return Z().MakeFromCString("abcdef", 0xFFFFFFFFu, out); }, "abcdef"},
        {"C 3 bytes", [&](ASZString* out) { return Z().MakeFromCString("abcdef", 3, out); }, "abc"},
        {"Pascal 4", [&](ASZString* out) { return Z().MakeFromPascalString(pascal, 4, out); }, "hel"},
        {"Pascal 0", [&](ASZString* out) { return Z().MakeFromPascalString(pascal, 0, out); }, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASZString id = 0;
        ASSERT_EQ(c.make(&id), 0);
        EXPECT_NE(id, 0);
        EXPECT_EQ(text(id), c.expected);
        EXPECT_EQ(Z().Release(id), 0);
    }
    ASZString out = 0;
    EXPECT_EQ(Z().MakeFromCString(nullptr, 1, &out), kSPBadParameterError);
    EXPECT_EQ(Z().MakeFromCString("a", 1, nullptr), kSPBadParameterError);
    EXPECT_EQ(Z().MakeFromUnicode(nullptr, 2, &out), kSPBadParameterError);
    EXPECT_EQ(Z().MakeFromPascalString(nullptr, 2, &out), kSPBadParameterError);
    EXPECT_EQ(Z().MakeRomanizationOfInteger(1, &out), kSPUnimplementedError);
    EXPECT_EQ(Z().MakeRomanizationOfDouble(1.0, &out), kSPUnimplementedError);
    EXPECT_EQ(Z().RemoveAccelerators(out), kSPUnimplementedError);
}

TEST(ZStringSuiteTest, EditsOfTheText)
{
    const struct
    {
        const char* name;
        const char* start;
        std::function<SPErr(ASZString)> edit;
        std::string expected;
    } cases[] = {
        {"replace inside", "abcdef", [](ASZString z) { return Z().Replace(z, 2, make("XY")); }, "abXYef"},
        {"replace past the end", "abcdef", [](ASZString z) { return Z().Replace(z, 5, make("XYZ")); }, "abcdeXYZ"},
        {"replace appends", "abcdef", [](ASZString z) { return Z().Replace(z, 6, make("X")); }, "abcdefX"},
        {"replace beyond", "abcdef", [](ASZString z) { return Z().Replace(z, 7, make("X")); }, "abcdef"},
        {"replace with itself", "ab", [](ASZString z) { return Z().Replace(z, 1, z); }, "aab"},
        {"ellipsis alone", "...", [](ASZString z) { return Z().TrimEllipsis(z); }, ""},
        {"two dots", "ab..", [](ASZString z) { return Z().TrimEllipsis(z); }, "ab.."},
        {"spaces", "  a \t b  ", [](ASZString z) { return Z().TrimSpaces(z); }, "a b"},
        {"one tab inside stays", "a\tb", [](ASZString z) { return Z().TrimSpaces(z); }, "a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ASZString z = make(c.start);
        EXPECT_EQ(c.edit(z), 0);
        EXPECT_EQ(text(z), c.expected);
    }
    EXPECT_EQ(Z().Replace(make("a"), 0, 0), kSPBadParameterError);
    EXPECT_EQ(Z().TrimEllipsis(0), kSPBadParameterError);
    EXPECT_EQ(Z().TrimSpaces(0), kSPBadParameterError);
}

TEST(ZStringSuiteTest, QuestionsAndLengths)
{
    EXPECT_EQ(Z().IsAllWhiteSpace(make("")), 0);
    EXPECT_EQ(Z().IsAllWhiteSpace(make("   ")), 1);
    EXPECT_EQ(Z().IsAllWhiteSpace(make(" \t ")), 0);
    EXPECT_EQ(Z().IsAllWhiteSpace(0), 0);
    EXPECT_EQ(Z().IsEmpty(0), 1);
    EXPECT_EQ(Z().IsEmpty(Z().GetEmpty()), 1);
    EXPECT_EQ(Z().IsEmpty(make("x")), 0);
    const ASZString abc = make("abc");
    EXPECT_EQ(Z().WillReplace(abc, 2), 1);
    EXPECT_EQ(Z().WillReplace(abc, 3), 0);
    EXPECT_EQ(Z().WillReplace(abc, 0xFFFFFFFFu), 1) << "the index is compared as signed";
    EXPECT_EQ(Z().LengthAsCString(abc), 3u);
    EXPECT_EQ(Z().LengthAsUnicodeCString(abc), 3u);
    EXPECT_EQ(Z().LengthAsPascalString(abc), 4u);
    EXPECT_EQ(Z().LengthAsCString(0), 0u);
    EXPECT_EQ(Z().LengthAsPascalString(make(std::string(300, 'x').c_str())), 255u);
}

TEST(ZStringSuiteTest, ReadBackWritesNoTerminatorAndRespectsTheRoom)
{
    const ASZString abc = make("abc");
    char c[8];
    std::memset(c, '#', sizeof c);
    ASSERT_EQ(Z().AsCString(abc, c, sizeof c, 1), 0);
    EXPECT_EQ(std::string(c, 4), "abc#");
    std::memset(c, '#', sizeof c);
    ASSERT_EQ(Z().AsCString(abc, c, 2, 1), 0);
    EXPECT_EQ(std::string(c, 3), "ab#");

    uint16_t u[4] = {9, 9, 9, 9};
    ASSERT_EQ(Z().AsUnicodeCString(abc, u, 4, 1), 0); // room in bytes: two units
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[1], 'b');
    EXPECT_EQ(u[2], 9);

    uint8_t p[8];
    std::memset(p, '#', sizeof p);
    ASSERT_EQ(Z().AsPascalString(abc, p, 3, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 4),
        std::string("\x02"
                    "ab#",
            4))
        << "length byte and text fit in the room";
    std::vector<uint8_t> big(300, '#');
    ASSERT_EQ(Z().AsPascalString(make(std::string(300, 'x').c_str()), big.data(), 10, 0), 0);
    EXPECT_EQ(big[0], 255);
    EXPECT_EQ(big[255], 'x');
    EXPECT_EQ(big[256], '#');

    EXPECT_EQ(Z().AsCString(abc, nullptr, 4, 1), kSPBadParameterError);
    EXPECT_EQ(Z().AsCString(0, c, 4, 1), kSPBadParameterError);
    EXPECT_EQ(Z().AsPascalString(abc, p, 0, 1), kSPBadParameterError);
    EXPECT_EQ(Z().AsUnicodeCString(abc, nullptr, 4, 1), kSPBadParameterError);
}

TEST(ZStringSuiteTest, CopiesKeepTheCountAndReleaseErases)
{
    const ASZString z = make("abc");
    ASSERT_EQ(Z().AddRef(z), 0);
    ASSERT_EQ(Z().AddRef(z), 0);
    ASZString copy = 0;
    ASSERT_EQ(Z().Copy(z, &copy), 0);
    EXPECT_EQ(text(copy), "abc");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(copy), "abc") << i;
        EXPECT_EQ(Z().Release(copy), 0);
    }
    EXPECT_EQ(text(copy), "<none>");
    EXPECT_EQ(Z().Release(copy), kSPBadParameterError);
    EXPECT_EQ(Z().AddRef(copy), kSPBadParameterError);
    EXPECT_EQ(Z().Copy(copy, &copy), kSPBadParameterError);
    EXPECT_EQ(Z().Copy(z, nullptr), kSPBadParameterError);
}

} // namespace
