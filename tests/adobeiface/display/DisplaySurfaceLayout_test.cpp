// The drawing surface as the README's "Pixel display" table gives it to plug-in authors: every
// field of the declared record, its C type, its byte offset, and the record's size, read from the
// README itself so that the table and the declaration cannot drift apart.

#include "adobeiface/interface/UIHooks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

using namespace Vemar::AdobeIFace;

namespace {

// Cuts one section out of the README: from the line break before its heading up to the next
// level-two heading, or to the end of the file if it is the last one. A README that lacks the
// heading, or that could not be opened, gives an empty string.
std::string PixelDisplaySection()
{
    std::ifstream file(std::filesystem::path(VEMAR_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const size_t start = all.find("\n## Pixel display\n");
    if (start == std::string::npos)
        return {};
    // Starting at start + 1 skips the line break that opens this section's own heading; from start
    // itself the search would find that heading again and give an empty section. Third-level
    // headings do not end the section, since the pattern wants a space after two hash signs.
    const size_t end = all.find("\n## ", start + 1);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Field
{
    std::string type;
    size_t offset;
};

TEST(DisplaySurfaceLayout, TheReadmeTableMatchesTheDeclaredRecord)
{
    const std::string section = PixelDisplaySection();
    ASSERT_FALSE(section.empty()) << "README.md has no \"Pixel display\" section";

    // | `field` | `C type` | offset | meaning |
    std::map<std::string, Field> documented;
    // A match starts at a row's line break and stops at the bar after the offset, so the next
    // row's line break is left for the next match. The heading row and the ruler have no
    // back-quoted name and are passed over.
    const std::regex row(R"(\n\| `(\w+)` \| `([\w* ]+)` \| (\d+) \|)");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
        documented[(*it)[1]] = Field{(*it)[2], size_t(std::stoul((*it)[3]))};

    // The type names here are plain text; the static assertions below tie them to the real field
    // types, so a changed type has to be changed in both places.
    const std::map<std::string, Field> declared = {
        {"version", {"int32_t", offsetof(DisplaySurface, version)}},
        {"width", {"int32_t", offsetof(DisplaySurface, width)}},
        {"height", {"int32_t", offsetof(DisplaySurface, height)}},
        {"rowBytes", {"int32_t", offsetof(DisplaySurface, rowBytes)}},
        {"pixelFormat", {"int32_t", offsetof(DisplaySurface, pixelFormat)}},
        {"hResolution", {"int32_t", offsetof(DisplaySurface, hResolution)}},
        {"vResolution", {"int32_t", offsetof(DisplaySurface, vResolution)}},
        {"pixels", {"uint8_t*", offsetof(DisplaySurface, pixels)}},
    };
    static_assert(std::is_same_v<decltype(DisplaySurface::version), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::width), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::height), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::rowBytes), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::pixelFormat), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::hResolution), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::vResolution), int32_t>);
    static_assert(std::is_same_v<decltype(DisplaySurface::pixels), uint8_t*>);
    // Eight fields and nothing else: the sizes of the fields and the padding before the pointer.
    static_assert(sizeof(DisplaySurface) == offsetof(DisplaySurface, pixels) + sizeof(uint8_t*));

    // The loop below finds fields the table lacks; only this count notices a row for a field that
    // is not declared.
    EXPECT_EQ(documented.size(), declared.size()) << "one table row a field";
    for (const auto& [name, field] : declared) {
        SCOPED_TRACE(name);
        const auto found = documented.find(name);
        ASSERT_NE(found, documented.end()) << "the README's table lacks the field";
        EXPECT_EQ(found->second.type, field.type);
        EXPECT_EQ(found->second.offset, field.offset);
    }

    const std::regex size(R"(record is (\d+) bytes)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(section, match, size)) << "the README states the record's size";
    EXPECT_EQ(std::stoul(match[1]), sizeof(DisplaySurface));
    // The README gives both padding bytes inclusively, hence the + 1 on the second. With 8-byte
    // pointers, seven int32_t fields end at 28 and the pointer starts at 32, so the text has to
    // say 28 to 31.
    const std::regex padding(R"(bytes (\d+) to (\d+) are padding)");
    ASSERT_TRUE(std::regex_search(section, match, padding));
    EXPECT_EQ(std::stoul(match[1]), offsetof(DisplaySurface, vResolution) + sizeof(int32_t));
    EXPECT_EQ(std::stoul(match[2]) + 1, offsetof(DisplaySurface, pixels));
}

} // namespace
