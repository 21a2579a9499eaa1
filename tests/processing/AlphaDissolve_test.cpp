// The alpha dissolve: the hashed thresholds (worked values, 32-bit wrapping without undefined
// behaviour), the source levels with and without opacity, the opacity scales, the shortcut and
// the dependence of the pattern on tile index, seed and piece shape.

#include "processing/DataProcessingAlphaDissolve.h"

#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using AlphaDissolveDetail::threshold;
using Vemar::Testing::MessageCapture;

TEST(AlphaDissolve, ThresholdsOfTheFirstElementsOfATile)
{
    EXPECT_EQ(threshold(0, 1, 1, 0), 55198);
    const uint16_t firstEight[] = {55198, 21972, 38710, 39672, 20708, 21304, 62960, 63304};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(threshold(0, 1, 1, x), firstEight[x]) << x;
}

// Extreme seeds and tile indices overflow every product; the hash wraps (UBSan checks that no
// signed overflow happens) and stays a function of its inputs.
TEST(AlphaDissolve, ThresholdWrapsForExtremeInputs)
{
    const int32_t values[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 0x7fffffff, 123456789};
    for (int32_t tile : values)
        for (int32_t seed : values)
            for (int32_t x : {0, 1, 4095})
                EXPECT_EQ(threshold(tile, seed, 1, x), threshold(tile, seed, 1, x));
}

TEST(AlphaDissolve, LevelsAgainstThresholdsThroughProcess)
{
    DataProcessing_alpha_dissolve<-1, -1> d8;
    d8.setOpacity(1.0f);
    const ProcessingSize one{1, 1};
    uint8_t out = 7;
    const uint8_t below = 214, above = 215, zero = 0, full = 255;
    d8.process(&out, &below, &one, 0);
    EXPECT_EQ(out, 0); // 214 * 257 = 54998 < 55198
    d8.process(&out, &above, &one, 0);
    EXPECT_EQ(out, 255); // 55255 >= 55198
    d8.process(&out, &zero, &one, 0);
    EXPECT_EQ(out, 0);
    d8.process(&out, &full, &one, 0);
    EXPECT_EQ(out, 255);

    // A 16-bit level of 40000 over the first eight thresholds of a whole tile.
    DataProcessing_alpha_dissolve<-2, -2> d16;
    d16.setOpacity(1.0f);
    std::vector<uint16_t> src(4096, 40000), dst(4096, 1);
    const ProcessingSize tile{4096, 1};
    d16.process(dst.data(), src.data(), &tile, 0);
    const uint16_t expected[] = {0, 65535, 65535, 65535, 65535, 65535, 0, 0};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dst[size_t(x)], expected[x]) << x;
}

// A float level a hair above 1.0 clamps to full and stays opaque; NaN is transparent.
TEST(AlphaDissolve, FloatLevelsClamp)
{
    DataProcessing_alpha_dissolve<-1, -3> d;
    d.setOpacity(1.0f);
    const ProcessingSize size{64, 1};
    std::vector<float> src(64, 1.00001f);
    std::vector<uint8_t> dst(64, 7);
    d.process(dst.data(), src.data(), &size, 3);
    for (uint8_t v : dst)
        EXPECT_EQ(v, 255);
    std::fill(src.begin(), src.end(), std::numeric_limits<float>::quiet_NaN());
    d.process(dst.data(), src.data(), &size, 3);
    for (uint8_t v : dst)
        EXPECT_EQ(v, 0);
}

TEST(AlphaDissolve, OpacityScalesAndShortcut)
{
    DataProcessing_alpha_dissolve<-1, -1> d8;
    // Before any setOpacity the opacity is 0: a defined all-zero result.
    EXPECT_EQ(d8.opacityS(), 0);
    EXPECT_TRUE(d8.alwaysCheckShortcut());
    EXPECT_EQ(d8.shortcut(nullptr), -1);
    d8.setOpacity(1.0f);
    EXPECT_EQ(d8.opacityS(), 255);
    d8.setOpacity(0.5f);
    EXPECT_EQ(d8.opacityS(), 128);
    d8.setOpacity(0.5f / 255.0f);
    EXPECT_EQ(d8.opacityS(), 0);
    d8.setOpacity(-0.3f);
    EXPECT_EQ(d8.opacityS(), 0);
    EXPECT_EQ(d8.opacity(), -0.3f);
    EXPECT_TRUE(d8.alwaysCheckShortcut());

    DataProcessing_alpha_dissolve<-1, -2> d16;
    d16.setOpacity(0.5f);
    EXPECT_EQ(d16.opacityS(), 32768);
    DataProcessing_alpha_dissolve<-1, -3> df;
    df.setOpacity(2.0f);
    EXPECT_EQ(df.opacityS(), 1.0f);
    EXPECT_FALSE(df.alwaysCheckShortcut());

    const uint8_t zero = 0, v254 = 254, full = 255;
    d8.setOpacity(0.0f);
    EXPECT_EQ(d8.shortcut(nullptr), -1);
    EXPECT_EQ(d8.shortcut(&zero), 1);
    d8.setOpacity(0.7f);
    EXPECT_EQ(d8.shortcut(nullptr), 0);
    EXPECT_EQ(d8.shortcut(&zero), 1);
    EXPECT_EQ(d8.shortcut(&full), 0); // full source but partial opacity
    d8.setOpacity(1.0f);
    EXPECT_EQ(d8.shortcut(&full), 1);
    EXPECT_EQ(d8.shortcut(&v254), 0);

    // Opacity 0: every level is 0.
    d8.setOpacity(0.0f);
    const ProcessingSize one{1, 1};
    uint8_t out = 9;
    d8.process(&out, &full, &one, 0);
    EXPECT_EQ(out, 0);
}

TEST(AlphaDissolve, PartialOpacityScalesTheLevel)
{
    DataProcessing_alpha_dissolve<-2, -1> d;
    d.setOpacity(0.5f); // 128
    // Level ((255 * 128 + 127) / 255) * 257 = 128 * 257 = 32896 against threshold 55198: 0;
    // against 21972 (x = 1): full.
    const uint8_t src[2] = {255, 255};
    uint16_t dst[2] = {};
    const ProcessingSize size{2, 1};
    d.process(dst, src, &size, 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 65535);
}

TEST(AlphaDissolve, PatternDependsOnTileIndexSeedAndPieceShape)
{
    DataProcessing_alpha_dissolve<-1, -1> d;
    d.setOpacity(1.0f);
    std::vector<uint8_t> src(4096, 128), a(4096), b(4096), c(4096);
    const ProcessingSize whole{4096, 1};
    d.process(a.data(), src.data(), &whole, 0);
    d.process(b.data(), src.data(), &whole, 1);
    d.process(c.data(), src.data(), &whole, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    d.setSeed(7);
    d.process(c.data(), src.data(), &whole, 0);
    EXPECT_NE(a, c);
    // The same tile cut into rows of 64 counts n down from 64: another pattern.
    d.setSeed(1);
    const ProcessingSize rows{64, 64};
    d.process(c.data(), src.data(), &rows, 0);
    EXPECT_NE(a, c);
}

TEST(AlphaDissolve, FactorySetsTheSeed)
{
    const BaseDataProcessing::ptr_t zero = CreateAlphaDissolveProcessing(-1, -1, 0);
    const BaseDataProcessing::ptr_t seven = CreateAlphaDissolveProcessing(-1, -1, 7);
    ASSERT_TRUE(zero && seven);
    EXPECT_EQ(static_cast<AlphaDissolveProcessing*>(zero.get())->seed(), 1);
    EXPECT_EQ(static_cast<AlphaDissolveProcessing*>(seven.get())->seed(), 7);
    EXPECT_EQ(zero->opacity(), 0.0f);
    EXPECT_EQ(zero->argumentType(0), -1);
    EXPECT_EQ(zero->argumentType(1), -1);
    EXPECT_EQ(zero->argumentType(2), 0);
    const MessageCapture capture;
    EXPECT_FALSE(CreateAlphaDissolveProcessing(-4, -1, 5));
    EXPECT_EQ(MessageCapture::messages(), std::vector<std::string>{"( -4, -1 ) unsupported parameters type\n"});
}

} // namespace
} // namespace Vemar::DataStorage
