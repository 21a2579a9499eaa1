/*
 * Checks fitting, bicubic resampling and the conversion to 8 bits on images built in memory,
 * without a document. MakeChannel fills a channel from a function of (x, y), the code under test
 * replaces the image's channels, and SampleOf reads single results back. Resampling turns samples
 * into floats, with 8 and 16-bit values scaled to 0..1; ConvertTo8Bit brings such floats down to
 * bytes. FitToSize and ConvertTo8Bit also take a TileReader, whose memory limit is what Account
 * sets up.
 */
#include "thumbnail/container/TileReader.h"
#include "thumbnail/render/ImageScaling.h"
#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/ReaderErrors.h"
#include "thumbnail/stream/SectionReader.h"
#include "thumbnail/stream/StreamReader.h"

#include "thumbnail/FailureText.h"
#include "thumbnail/render/ImageBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using namespace VemarTest;

// A memory account of its own for each test (the reader's tile reader keeps it).
struct Account
{
    // Members are initialised in the order they are declared, and each is handed to the next:
    // reader, section, tiles. Reordering them would pass on an object not yet constructed. The 16
    // bytes give the section a range that lies inside its stream.
    explicit Account(std::uint64_t maxBytes = ReaderLimits{}.maxImageBytes)
        : reader(std::make_shared<MemoryByteStream>(std::vector<std::uint8_t>(16)))
        , section(reader, 0, 16)
        , tiles(section, limitsOf(maxBytes))
    { }
    // Static because the constructor calls it while the members are still being initialised;
    // limits other than maxImageBytes keep their defaults.
    static ReaderLimits limitsOf(std::uint64_t maxBytes)
    {
        ReaderLimits limits;
        limits.maxImageBytes = maxBytes;
        return limits;
    }
    StreamReader reader;
    SectionReader section;
    TileReader tiles;
};

struct FitCase
{
    std::int32_t width, height, size, fittedWidth, fittedHeight;
};

TEST(ImageScalingTest, FittedSizeKeepsTheAspectAndNeverEnlarges)
{
    // The longer side becomes size and the other follows: 300 x 299 at 256 gives 299 * 256 / 300 =
    // 255.1, so 255. For 100000 x 10 the short side comes to 0.03 and is raised to 1.
    const FitCase cases[] = {
        {1000, 500, 256, 256, 128}, {300, 299, 256, 256, 255}, {200, 100, 256, 200, 100}, // already fits
        {256, 256, 256, 256, 256}, {500, 500, 100, 100, 100}, {500, 1000, 256, 128, 256},
        {100000, 10, 256, 256, 1}, // a side rounding to 0 keeps one row
        {10, 100000, 256, 1, 256}, {0, 500, 256, 0, 500}, // no pixels: unchanged
        {1000, 500, 0, 1000, 500}, // no size: unchanged (rendering refuses it before)
    };
    for (const FitCase& c : cases) {
        const PixelSize fitted = FittedSize(c.width, c.height, c.size);
        EXPECT_EQ(fitted.width, c.fittedWidth) << c.width << " x " << c.height << " at " << c.size;
        EXPECT_EQ(fitted.height, c.fittedHeight) << c.width << " x " << c.height << " at " << c.size;
    }
}

TEST(ImageScalingTest, FirstAndLastSamplesAreKeptExactly)
{
    // 8-bit, 16-bit, float and double sources; the resampled channel is float, 8/16-bit scaled to 0..1.
    const auto value = [](std::int32_t x, std::int32_t y) { return (x * 7 + y * 13) % 251; };
    // value stays in 0..250, so it fits a byte, and times 257 it reaches at most 64250, which fits
    // 16 bits. Since 65535 = 255 * 257, the 8 and 16-bit images scale to the same fractions.
    ThumbnailImage u8, u16, f32, f64;
    u8.setChannel(ThumbnailImage::Red, MakeChannel<std::uint8_t>(300, 170, value));
    u16.setChannel(
        ThumbnailImage::Red, MakeChannel<std::uint16_t>(300, 170, [&](auto x, auto y) { return value(x, y) * 257; }));
    f32.setChannel(
        ThumbnailImage::Red, MakeChannel<float>(300, 170, [&](auto x, auto y) { return value(x, y) / 4.0f; }));
    f64.setChannel(
        ThumbnailImage::Red, MakeChannel<double>(300, 170, [&](auto x, auto y) { return value(x, y) / 4.0; }));
    ResampleBicubic<std::uint8_t>(100, 57, u8);
    ResampleBicubic<std::uint16_t>(100, 57, u16);
    ResampleBicubic<float>(100, 57, f32);
    ResampleBicubic<double>(100, 57, f64);
    for (const ThumbnailImage* image : {&u8, &u16, &f32, &f64}) {
        ASSERT_EQ(image->width(), 100);
        ASSERT_EQ(image->height(), 57);
        ASSERT_EQ(image->channel(ThumbnailImage::Red)->elementType(), ElementF32);
    }
    const auto& c8 = *u8.channel(ThumbnailImage::Red);
    // Output column 99 of 100 maps to source column 299 of 300, and output row 56 of 57 to source
    // row 169 of 170. At a whole source position the cubic weights are 1 for that sample and 0 for
    // its neighbours, hence EXPECT_EQ instead of a tolerance.
    EXPECT_EQ(SampleOf<float>(c8, 0, 0), float(value(0, 0)) / 255.0f);
    EXPECT_EQ(SampleOf<float>(c8, 99, 0), float(value(299, 0)) / 255.0f); // last column: last source column
    EXPECT_EQ(SampleOf<float>(c8, 0, 56), float(value(0, 169)) / 255.0f);
    EXPECT_EQ(SampleOf<float>(*u16.channel(ThumbnailImage::Red), 99, 0), float(value(299, 0) * 257) / 65535.0f);
    EXPECT_EQ(SampleOf<float>(*f32.channel(ThumbnailImage::Red), 99, 0), value(299, 0) / 4.0f);
    EXPECT_EQ(SampleOf<float>(*f64.channel(ThumbnailImage::Red), 0, 0), value(0, 0) / 4.0f);
}

TEST(ImageScalingTest, CubicInterpolationOfALinearRampIsExact)
{
    // Cubic Lagrange weights reproduce a straight line: inner samples land on the ramp.
    ThumbnailImage image;
    image.setChannel(ThumbnailImage::Gray, MakeChannel<float>(129, 3, [](auto x, auto) { return float(x); }));
    // 129 columns shrink to 65, a step of (129 - 1) / (65 - 1) = 2, so output column i lies at
    // source x = 2 * i: column 10 must read 20.
    ResampleBicubic<float>(65, 3, image);
    const auto& c = *image.channel(ThumbnailImage::Gray);
    for (std::int32_t i = 1; i < 63; ++i)
        EXPECT_NEAR(SampleOf<float>(c, i, 1), float(2 * i), 1e-3) << i;
}

TEST(ImageScalingTest, SingleRowsAndColumnsReadPositionZero)
{
    struct Case
    {
        std::int32_t w, h, W, H;
    };
    // One source column or row, one output column or row: nothing is read before a row, no 0 / 0.
    for (const Case c :
        {Case{1, 40, 1, 10}, Case{40, 1, 10, 1}, Case{1, 1, 1, 1}, Case{40, 40, 1, 1}, Case{3, 300, 1, 256}}) {
        ThumbnailImage image;
        image.setChannel(
            ThumbnailImage::Gray, MakeChannel<std::uint8_t>(c.w, c.h, [](auto x, auto y) { return 100 + x + y; }));
        ResampleBicubic<std::uint8_t>(c.W, c.H, image);
        ASSERT_EQ(image.width(), c.W);
        ASSERT_EQ(image.height(), c.H);
        const float first = SampleOf<float>(*image.channel(ThumbnailImage::Gray), 0, 0);
        EXPECT_TRUE(std::isfinite(first));
        // With one output column the last source column is expected: 40 x 40 to 1 x 1 gives (100 +
        // 39) / 255, and 3 x 300 to 1 x 256 gives 102 / 255. Rows differ: the single row of the 1
        // x 1 result comes from source row 0, or y would have added to the sample.
        if (c.W == 1 && c.w > 1)
            EXPECT_EQ(first, float(100 + c.w - 1) / 255.0f) << "a single column takes the last column";
        else
            EXPECT_EQ(first, 100.0f / 255.0f);
    }
}

// All four channels must come back at the new size and as floats; one left behind would differ
// from the rest in width and element type.
TEST(ImageScalingTest, FitToSizeResamplesEveryChannelAndCountsTheMemory)
{
    ThumbnailImage image;
    for (int id : {ThumbnailImage::Red, ThumbnailImage::Green, ThumbnailImage::Blue, ThumbnailImage::Alpha})
        image.setChannel(id, MakeChannel<std::uint16_t>(1000, 500, [id](auto x, auto) { return x * id; }));
    Account account;
    FitToSize(image, 256, account.tiles);
    EXPECT_EQ(image.width(), 256);
    EXPECT_EQ(image.height(), 128);
    EXPECT_EQ(image.channelCount(), 4);
    for (int id : {ThumbnailImage::Red, ThumbnailImage::Green, ThumbnailImage::Blue, ThumbnailImage::Alpha})
        EXPECT_EQ(image.channel(id)->elementType(), ElementF32);

    // The same image with too little memory left is refused before the new channels are made.
    ThumbnailImage big;
    big.setChannel(ThumbnailImage::Gray, MakeChannel<std::uint8_t>(1000, 500, [](auto, auto) { return 1; }));
    // A 256 x 128 float channel takes 4 x 2 tiles of 4096 samples, 4 bytes each: 131072 bytes. The
    // account holds one byte less, so FitToSize must fail, and big must keep its old width.
    Account small(4 * 4096 * 4 * 2 - 1);
    EXPECT_EQ(failureText([&] { FitToSize(big, 256, small.tiles); }), DamagedFileText);
    EXPECT_EQ(big.width(), 1000);
}

TEST(ImageScalingTest, FitToSizeLeavesFittingAndRawImagesAlone)
{
    ThumbnailImage fits;
    fits.setChannel(ThumbnailImage::Gray, MakeChannel<std::uint8_t>(200, 100, [](auto, auto) { return 9; }));
    // Holding the channel keeps its address in use, so equal pointers below mean that FitToSize
    // left the same object in place instead of making an equal copy.
    const auto before = fits.channel(ThumbnailImage::Gray);
    ThumbnailImage raw;
    // At 1000 columns this channel is over the size of 256, yet with element type 3 it must keep
    // its width, and FitToSize must not fail on it.
    raw.setChannel(ThumbnailImage::Gray, std::make_shared<DataChannel>(1000, 10, 3));
    Account account;
    FitToSize(fits, 256, account.tiles);
    FitToSize(raw, 256, account.tiles);
    EXPECT_EQ(fits.channel(ThumbnailImage::Gray), before);
    EXPECT_EQ(raw.width(), 1000);
}

// Puts one sample through ConvertTo8Bit as a 1 x 1 image with a fresh account. T sets the source
// element type and thereby the conversion under test.
template <typename T> std::uint8_t convertOne(T sample)
{
    ThumbnailImage image;
    image.setChannel(ThumbnailImage::Gray, MakeChannel<T>(1, 1, [=](auto, auto) { return sample; }));
    Account account;
    ConvertTo8Bit(image, account.tiles);
    EXPECT_EQ(image.channel(ThumbnailImage::Gray)->elementType(), ElementU8);
    return SampleOf<std::uint8_t>(*image.channel(ThumbnailImage::Gray), 0, 0);
}

TEST(ImageScalingTest, ConvertTo8BitRoundsAndClamps)
{
    // 16-bit samples keep their high byte: 32768 >> 8 is 128 and 255 >> 8 is 0. Scaling with
    // rounding would turn 255 into 1, as 255 * 255 / 65535 is 0.99.
    EXPECT_EQ(convertOne<std::uint16_t>(65535), 255);
    EXPECT_EQ(convertOne<std::uint16_t>(32768), 128);
    EXPECT_EQ(convertOne<std::uint16_t>(255), 0);
    // Floating samples are multiplied by 255 and rounded: 0.999 gives 254.7 and so 255, 0.998
    // gives 254.49 and so 254, 0.5 gives 127.5 and so 128. Values outside 0..1 clamp to the nearer
    // end. NaN compares false with both ends, and casting it to an integer is undefined in C++, so
    // its 0 has to be arranged for.
    const struct
    {
        double sample;
        std::uint8_t expected;
    } floats[] = {{0.999, 255}, {0.998, 254}, {-0.1, 0}, {1.5, 255}, {0.0, 0}, {1.0, 255}, {0.5, 128},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 255},
        {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : floats) {
        EXPECT_EQ(convertOne<float>(static_cast<float>(c.sample)), c.expected) << c.sample;
        EXPECT_EQ(convertOne<double>(c.sample), c.expected) << c.sample;
    }
}

TEST(ImageScalingTest, ConvertTo8BitConvertsEveryChannelByTheFirstType)
{
    ThumbnailImage image;
    // A tile is 64 samples wide, so column 69 lies in a second tile and checks that the conversion
    // goes past the first. Its value 69 / 69 = 1 gives 255.
    image.setChannel(ThumbnailImage::Gray, MakeChannel<float>(70, 3, [](auto x, auto) { return x / 69.0f; }));
    image.setChannel(ThumbnailImage::Alpha, MakeChannel<float>(70, 3, [](auto, auto) { return 0.5f; }));
    Account account;
    ConvertTo8Bit(image, account.tiles);
    EXPECT_EQ(SampleOf<std::uint8_t>(*image.channel(ThumbnailImage::Gray), 69, 2), 255);
    EXPECT_EQ(SampleOf<std::uint8_t>(*image.channel(ThumbnailImage::Alpha), 5, 1), 128);
    EXPECT_EQ(image.width(), 70);

    ThumbnailImage eight;
    eight.setChannel(ThumbnailImage::Gray, MakeChannel<std::uint8_t>(3, 3, [](auto, auto) { return 7; }));
    // An image that is 8-bit already must keep its channel object, not merely equal samples.
    const auto before = eight.channel(ThumbnailImage::Gray);
    ConvertTo8Bit(eight, account.tiles);
    EXPECT_EQ(eight.channel(ThumbnailImage::Gray), before);
}

} // namespace
