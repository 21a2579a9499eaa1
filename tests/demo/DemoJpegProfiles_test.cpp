// A JPEG's result carries no profile of its own: a CMYK JPEG's is written as sRGB and says so,
// whatever profile the input carried; an RGB JPEG with a profile of another colour space loses it,
// and the demo says so in its own words. The inputs are written by libjpeg.

#include "demo/DemoRun.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;

namespace {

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
        {"cmyk-own.jpg", 4, JCS_CMYK, ReadBytes(VEMAR_SOURCE_DIR "/resources/cmyk.icc"), true, nullptr},
        {"rgb-gray-profile.jpg", 3, JCS_RGB, ReadBytes(VEMAR_SOURCE_DIR "/resources/gray.icc"), false,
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
