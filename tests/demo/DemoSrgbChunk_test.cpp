// A PNG's sRGB chunk goes into its result, with its rendering intent, where no embedded profile
// stands beside it; beside one, it is left out and the demo says so, and the result says its colour
// space by the profile alone, or carries none when the profile is left out too. The inputs are the
// fixtures of another encoder with the chunks put in here.

#include "demo/ProfileCases.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoPngProfile;
using Vemar::Testing::FixtureBytes;

namespace {

const ProfileCase kCases[] = {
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

TEST_F(DemoPngProfile, AnSrgbChunkIsCarriedOnlyWhereNoProfileStandsBesideIt)
{
    for (const ProfileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        expectCarried(c);
    }
}

} // namespace
