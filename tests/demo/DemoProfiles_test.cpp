// The result carries a profile only when it describes the written pixels: the input's own when it
// is a readable profile of the image's colour space, sRGB for a CMYK input written as sRGB, none
// otherwise; the demo says in its own words what it did with a profile it left out, and the
// colour engine's complaints about it stay off the terminal. It carries the input's gamma,
// chromaticities and significant bits too, and a PNG's EXIF orientation. The inputs are the fixtures of
// another encoder with an iCCP or sRGB chunk put in here, and JPEGs written by libjpeg.

#include "demo/DemoRun.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/Profile.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Vemar;
using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

std::string resource(const char* name)
{
    return ReadBytes(std::string(VEMAR_SOURCE_DIR "/resources/") + name);
}

std::string srgbProfile()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    EXPECT_TRUE(CMM::MakeSRGBProfile()->Save(buffer));
    return bytes.toStdString();
}

std::string withProfile(const std::string& fixture, const std::string& profile, const std::string& name = "ICC profile")
{
    const std::string body = IccpBody(profile);
    return WithChunkAfterHeader(FixtureBytes(fixture), PngChunk("iCCP", name + body.substr(body.find('\0'))));
}

// The body of the PNG's first chunk of that type; empty when it has none.
std::string chunkBody(const std::string& png, const std::string& type)
{
    for (const auto& chunk : PngChunks(png))
        if (chunk.first == type)
            return chunk.second;
    return {};
}

struct ProfileCase
{
    const char* name;
    std::function<std::string()> input; // the input file's bytes
    bool keepsOwn; // the result's iCCP is the input's profile
    bool srgb; // the result says sRGB
    const char* note; // what the demo says, or nothing
};

const ProfileCase kCases[] = {
    {"rgb-own.png", [] { return withProfile("interlaced.png", srgbProfile()); }, true, false, nullptr},
    // The profile keeps its name.
    {"rgb-own-named.png", [] { return withProfile("interlaced.png", srgbProfile(), "ProPhoto linear"); }, true, false,
        nullptr},
    {"gray-own.png", [] { return withProfile("gray4.png", resource("gray.icc")); }, true, false, nullptr},
    {"rgb-gray-profile.png", [] { return withProfile("interlaced.png", resource("gray.icc")); }, false, false,
        "profile: the embedded profile describes gray, not RGB; the document leaves it out and the result "
        "carries no profile"},
    {"rgb-cmyk-profile.png", [] { return withProfile("trns.png", resource("cmyk.icc")); }, false, false,
        "profile: the embedded profile describes CMYK, not RGB; the document leaves it out and the result "
        "carries no profile"},
    {"rgb-unreadable-profile.png", [] { return withProfile("interlaced.png", std::string(400, 'x')); }, false, false,
        "profile: the embedded profile is not a readable ICC profile; the document leaves it out and the "
        "result carries no profile"},
    {"rgb-abstract-profile.png",
        [] {
            std::string abstract = srgbProfile();
            abstract.replace(12, 4, "abst");
            return withProfile("interlaced.png", abstract);
        },
        false, false, "profile: the embedded profile is a device link, abstract or named-colour profile"},
    {"rgb-unpackable-profile.png",
        [] {
            const std::string broken = std::string("ICC profile\0\0", 13) + std::string(60, '\x55');
            return WithChunkAfterHeader(FixtureBytes("interlaced.png"), PngChunk("iCCP", broken));
        },
        false, false,
        "profile: the embedded profile cannot be unpacked; the document leaves it out and the result carries "
        "no profile"},
    {"rgb-srgb-flag.png",
        [] { return WithChunkAfterHeader(FixtureBytes("interlaced.png"), PngChunk("sRGB", std::string(1, '\0'))); },
        false, true, nullptr},
    // The sRGB chunk keeps its rendering intent (absolute colorimetric).
    {"rgb-srgb-absolute.png",
        [] { return WithChunkAfterHeader(FixtureBytes("interlaced.png"), PngChunk("sRGB", std::string(1, '\3'))); },
        false, true, nullptr},
    // A file that says sRGB beside a profile of its own: the result says its colour space once, and
    // the sRGB chunk it leaves out is said.
    {"rgb-own-and-srgb.png",
        [] {
            return WithChunkAfterHeader(
                withProfile("interlaced.png", srgbProfile()), PngChunk("sRGB", std::string(1, '\1')));
        },
        true, false,
        "converted: its sRGB chunk is left out of the result, which says its colour space by the embedded profile "
        "(iCCP) alone"},
    {"rgb-unreadable-profile-and-srgb.png",
        [] {
            return WithChunkAfterHeader(
                withProfile("interlaced.png", std::string(400, 'x')), PngChunk("sRGB", std::string(1, '\0')));
        },
        false, false,
        "converted: its sRGB chunk is left out of the result, as the embedded profile (iCCP) beside it is"},
};

TEST_F(DemoRun, TheResultCarriesAProfileOnlyWhenItDescribesItsPixels)
{
    for (const ProfileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string input = path(c.name);
        const std::string bytes = c.input();
        ASSERT_TRUE(WriteBytes(input, bytes));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        if (c.note != nullptr) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("profile:"), std::string::npos) << output;
        }
        // The sRGB chunk goes without a word only with an embedded profile it is said beside.
        EXPECT_EQ(output.find("sRGB chunk") != std::string::npos, HasChunk(bytes, "sRGB") && HasChunk(bytes, "iCCP"))
            << output;

        const std::string result = ReadBytes(input.substr(0, input.rfind('.')) + "-filtered.png");
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(HasChunk(result, "iCCP"), c.keepsOwn);
        if (c.keepsOwn) {
            EXPECT_EQ(IccpProfile(result), IccpProfile(bytes));
            const std::string name = chunkBody(bytes, "iCCP");
            EXPECT_EQ(chunkBody(result, "iCCP").substr(0, name.find('\0')), name.substr(0, name.find('\0')));
        }
        EXPECT_EQ(HasChunk(result, "sRGB"), c.srgb);
        if (c.srgb) {
            EXPECT_EQ(chunkBody(result, "sRGB"), chunkBody(bytes, "sRGB"));
        }
    }
}

std::string bigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The fixture with the chunks put in after its header (so before its palette and pixels).
std::string withChunks(const std::string& fixture, const std::vector<std::pair<std::string, std::string>>& chunks)
{
    std::string bytes = FixtureBytes(fixture);
    for (const auto& [type, body] : chunks)
        bytes = WithChunkAfterHeader(bytes, PngChunk(type, body));
    return bytes;
}

// The fixture with the chunk put in before its IEND chunk.
std::string afterPixels(const std::string& fixture, const std::string& chunk)
{
    const std::string bytes = FixtureBytes(fixture);
    return bytes.substr(0, bytes.size() - 12) + chunk + bytes.substr(bytes.size() - 12);
}

// The chunks of a file that say how to take its samples or show them, in the order they stand.
std::vector<std::pair<std::string, std::string>> sampleChunks(const std::string& png)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& chunk : PngChunks(png))
        if (chunk.first == "sBIT" || chunk.first == "gAMA" || chunk.first == "cHRM" || chunk.first == "eXIf")
            kept.push_back(chunk);
    return kept;
}

TEST_F(DemoRun, TheResultCarriesTheChunksThatSayHowToTakeItsSamples)
{
    std::string primaries; // sRGB's white point and primaries, in 100000ths
    for (uint32_t v : {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})
        primaries += bigEndian32(v);
    const std::string linear = bigEndian32(100000); // gamma 1.0
    const struct
    {
        const char* name;
        std::string input;
        std::vector<std::pair<std::string, std::string>> carried;
        const char* note; // what the demo says, or nothing
    } cases[] = {
        {"linear.png", withChunks("png/rgb-8.png", {{"cHRM", primaries}, {"gAMA", linear}, {"sBIT", "\5\6\5"}}),
            {{"sBIT", "\5\6\5"}, {"gAMA", linear}, {"cHRM", primaries}}, nullptr},
        // The palette's significant bits become those of the RGB it is expanded to, the alpha made of
        // its tRNS has all 8.
        {"palette.png", withChunks("png/palette-2-trns.png", {{"sBIT", "\4\4\4"}}), {{"sBIT", "\4\4\4\x08"}}, nullptr},
        {"gray4.png", withChunks("png/gray-4.png", {{"gAMA", "\1\2\3"}, {"sBIT", "\3"}}), {{"sBIT", "\3"}},
            "converted: its gAMA chunk is damaged and left out of the result"},
        {"gray16.png", withChunks("png/gray-16.png", {{"sBIT", "\x0c"}}), {},
            "converted: its sBIT chunk (12 significant bits of 16) is left out of the result"},
        {"turned.png", withChunks("png/rgb-8.png", {{"eXIf", OrientationBlock(6, false)}}),
            {{"eXIf", OrientationBlock(6, true)}}, "converted: its EXIF orientation 6 goes into the result"},
        // An eXIf after the pixels is said to be left out, not dropped without a word.
        {"turned-after.png", afterPixels("png/rgb-8.png", PngChunk("eXIf", OrientationBlock(6, false))), {},
            "converted: its EXIF data (eXIf) after the pixels is left out of the result, its orientation 6 with it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = path(c.name);
        ASSERT_TRUE(WriteBytes(input, c.input));
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        expectQuiet(output);
        if (c.note != nullptr) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        }
        const std::string result = ReadBytes(input.substr(0, input.rfind('.')) + "-filtered.png");
        EXPECT_EQ(sampleChunks(result), c.carried);
    }
}

// A CMYK JPEG's result is written as sRGB and says so, whatever profile the input carried; an RGB
// JPEG with a profile of another colour space loses it.
TEST_F(DemoRun, JpegResultsCarrySrgbForCmykAndNoForeignProfile)
{
    const struct
    {
        const char* name;
        int components;
        J_COLOR_SPACE space;
        std::string profile;
        bool srgb;
        const char* note;
    } cases[] = {
        {"cmyk.jpg", 4, JCS_CMYK, {}, true, "profile: the document is meant in the bundled CMYK profile"},
        {"cmyk-own.jpg", 4, JCS_CMYK, resource("cmyk.icc"), true, nullptr},
        {"rgb-gray-profile.jpg", 3, JCS_RGB, resource("gray.icc"), false,
            "profile: the embedded profile describes gray, not RGB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSpec spec;
        spec.width = 48;
        spec.height = 32;
        spec.components = c.components;
        spec.space = c.space;
        spec.profile.assign(c.profile.begin(), c.profile.end());
        ASSERT_TRUE(WriteJpeg(path(c.name), spec, [](int x, int y, int k) { return uint8_t(x * 5 + y * 3 + k * 60); }));
        std::string output;
        ASSERT_EQ(run(path(c.name), output), 0) << output;
        expectQuiet(output);
        if (c.note != nullptr) {
            EXPECT_NE(output.find(c.note), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("profile:"), std::string::npos) << output;
        }
        const std::string name = c.name;
        const std::string result = ReadBytes(path(name.substr(0, name.rfind('.')) + "-filtered.png"));
        EXPECT_FALSE(HasChunk(result, "iCCP"));
        EXPECT_EQ(HasChunk(result, "sRGB"), c.srgb);
    }
}

} // namespace
