// A PNG's result carries a profile only when it describes the written pixels: the input's own when
// it is a readable profile of the image's colour space, none otherwise; the demo says in its own
// words what it did with a profile it left out, and the colour engine's complaints about it stay off
// the terminal. The inputs are the fixtures of another encoder with an iCCP or sRGB chunk put in
// here. (A JPEG's profile: DemoJpegProfiles_test; the chunks that say how to take the samples:
// DemoSampleChunks_test.)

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

} // namespace
