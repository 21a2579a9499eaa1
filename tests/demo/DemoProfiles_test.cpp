// A PNG's result carries a profile only when it describes the written pixels: the input's own when
// it is a readable profile of the image's colour space, none otherwise; the demo says in its own
// words what it did with a profile it left out, and the colour engine's complaints about it stay off
// the terminal. The inputs are the fixtures of another encoder with an iCCP chunk put in here. (An
// sRGB chunk: DemoSrgbChunk_test; a JPEG's profile: DemoJpegProfiles_test; the chunks that say how
// to take the samples: DemoSampleChunks_test.)

#include "demo/ProfileCases.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoPngProfile;
using Vemar::Testing::FixtureBytes;

namespace {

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
};

TEST_F(DemoPngProfile, TheResultCarriesAProfileOnlyWhenItDescribesItsPixels)
{
    for (const ProfileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        expectCarried(c);
    }
}

} // namespace
