/*
 * Tests transfers between images and interleaved pixel buffers, and fills with one colour, where a
 * colour conversion runs on the way. Expected pixels are mostly worked out by calling Process
 * directly on plain arrays, so the clipping, tiling and channel handling of the transfer functions
 * are checked against code that has none of it. The cases run on a plane, a level and a pyramid,
 * with small helpers picking the function for each. The checks also cover pixels that must stay
 * unchanged.
 */
#include "colortransfers/LevelColorBuffers.h"
#include "colortransfers/PlaneColorBuffers.h"

#include "ColorTransferTesting.h"

#include <gtest/gtest.h>

using namespace Vemar::DataStorage;
using namespace Vemar::DataStorage::Testing;

namespace {

const Kind Kinds[] = {Kind::Plane, Kind::Level, Kind::Pyramid};

// Hands the same read to the function for the image's kind. A pyramid is passed as a whole, and
// the call then works on its current level.
void readConverted(Image& image, const DataRect& r, TestBuffer& buffer, const cProcessing::ptr_t& processing)
{
    if (image.kind == Kind::Plane)
        ReadPlaneRectConverted(*image.plane, r, buffer.bytes.data(), buffer.pitch, processing);
    else if (image.kind == Kind::Level)
        ReadLevelRectWithTransform(image.level(), r, buffer.bytes.data(), buffer.pitch, processing);
    else
        ReadLevelRectWithTransform(*image.pyramid, r, buffer.bytes.data(), buffer.pitch, processing);
}

void writeConverted(Image& image, const DataRect& r, const TestBuffer& buffer, const cProcessing::ptr_t& processing)
{
    if (image.kind == Kind::Plane)
        WritePlaneRectConverted(*image.plane, r, buffer.bytes.data(), buffer.pitch, processing);
    else if (image.kind == Kind::Level)
        WriteLevelRectWithTransform(image.level(), r, buffer.bytes.data(), buffer.pitch, processing);
    else
        WriteLevelRectWithTransform(*image.pyramid, r, buffer.bytes.data(), buffer.pitch, processing);
}

// Every pixel of the buffer: the converted source pixel where r meets the image, else untouched.
void expectRead(TestBuffer& buffer, const DataRect& r, const std::vector<uint8_t>& converted, const std::string& what)
{
    const size_t px = size_t(buffer.pixelSize);
    if (r.isEmpty() || r.width() > 4096 || r.height() > 4096) {
        // An empty rectangle, or one over 4096 on a side, is not walked pixel by pixel; the
        // transfer must not have written anything for it.
        EXPECT_TRUE(buffer.untouched()) << what;
        return;
    }
    const DataRect bounds(0, 0, ModelWidth, ModelHeight);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const uint8_t* got = buffer.at(x, y);
            // Decided first because the index into converted is unsigned: a negative x or y would
            // wrap to a huge offset. Inside, pixel (2, 1) is found at (ModelWidth + 2) * px.
            if (inside(bounds, x, y)) {
                ASSERT_EQ(0, std::memcmp(got, &converted[(size_t(y) * ModelWidth + size_t(x)) * px], px))
                    << what << " at (" << x << ", " << y << ")";
                continue;
            }
            // Pixels of r beyond the image must keep the sentinel bytes, not receive zeros or a
            // repeated edge.
            for (size_t b = 0; b < px; ++b)
                ASSERT_EQ(got[b], TestBuffer::Sentinel) << what << " outside at (" << x << ", " << y << ")";
        }
    }
}

// A buffer over r holding input pixels of the layout: every sample a function of its position
// (floats within 0..1).
TestBuffer inputBuffer(const DataRect& r, const ProcessingLayout& layout)
{
    TestBuffer buffer(r, layout.in.pixelSize);
    if (r.isEmpty() || r.width() > 4096 || r.height() > 4096)
        return buffer;
    // Channels are placed by their offset in the format, so the order and sample types of the
    // input layout do not matter here.
    const PixelFormat& in = layout.in.format;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t i = 0; i < in.count(); ++i)
                modelElement(in.entry(i).type, x, y, in.entry(i).id, 5, buffer.at(x, y) + in.offset(i));
    return buffer;
}

TEST(ColorBuffers, ReadsOfEveryRectangleCaseMatchTheModel)
{
    for (const Conversion& conversion : conversions()) {
        const cProcessing::ptr_t processing = conversion.processing();
        ASSERT_TRUE(processing) << conversion.name;
        const ProcessingLayout layout = LayoutOf(processing.get());
        for (Kind kind : Kinds) {
            Image image = makeImage(kind, conversion.from, conversion.fromType, 2);
            // The whole image is converted once, outside the functions under test; each rectangle
            // is then compared with its part of this result. One image can serve all rectangles
            // because they are only read.
            const std::vector<uint8_t> converted
                = convertedPixels(*processing, imagePixels(image, layout.in.format), layout);
            for (const RectCase& c : rectCases()) {
                TestBuffer buffer(c.rect, layout.out.pixelSize);
                readConverted(image, c.rect, buffer, processing);
                expectRead(
                    buffer, c.rect, converted, std::string(conversion.name) + ", " + kindName(kind) + ", " + c.name);
                // A failed ASSERT in a helper returns from the helper alone, so the loops have to
                // stop here themselves.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(ColorBuffers, WritesOfEveryRectangleCaseMatchTheModel)
{
    for (const Conversion& conversion : conversions()) {
        const cProcessing::ptr_t processing = conversion.processing();
        ASSERT_TRUE(processing) << conversion.name;
        const ProcessingLayout layout = LayoutOf(processing.get());
        for (Kind kind : Kinds) {
            for (const RectCase& c : rectCases()) {
                // Made anew for each rectangle, unlike in the read test, because the write changes
                // it and before has to describe the state just ahead of it.
                Image image = makeImage(kind, conversion.to, conversion.toType, 1);
                const std::vector<uint8_t> before = imagePixels(image, layout.out.format);
                const TestBuffer buffer = inputBuffer(c.rect, layout);
                writeConverted(image, c.rect, buffer, processing);
                // The model: each buffer pixel inside the image converted on its own.
                std::vector<uint8_t> converted(before.size(), 0);
                // Only pixels both in the rectangle and in the image may change. Elsewhere
                // converted stays 0 and the lambda below returns false, so that the content from
                // before is expected there.
                const DataRect v = c.rect.intersected(image.bounds());
                for (int32_t y = v.top; y < v.bottom; ++y)
                    for (int32_t x = v.left; x < v.right; ++x)
                        processing->Process(const_cast<TestBuffer&>(buffer).at(x, y),
                            &converted[(size_t(y) * ModelWidth + size_t(x)) * size_t(layout.out.pixelSize)], 1);
                // The lambda names the source pixel for an image pixel; converted is laid out in
                // image coordinates, so it is the same position.
                expectConverted(
                    imagePixels(image, layout.out.format), before, converted, layout.out.pixelSize,
                    [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
                        sx = x;
                        sy = y;
                        return inside(v, x, y);
                    },
                    std::string(conversion.name) + ", " + kindName(kind) + ", " + c.name);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(ColorBuffers, AWholeTileWrittenWithOneColourBecomesUniform)
{
    const Conversion& conversion = conversions()[0];
    const cProcessing::ptr_t processing = conversion.processing();
    const ProcessingLayout layout = LayoutOf(processing.get());
    // With tiles of 64 pixels, column 64 / 64 = 1 and row 1 give index 1 * 3 + 1 = 4.
    const DataRect tile(64, 64, 128, 128); // tile 4: three tiles across
    TestBuffer buffer(tile, layout.in.pixelSize);
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        for (int32_t x = tile.left; x < tile.right; ++x)
            std::memcpy(buffer.at(x, y), "\x20\x90\xF0", 3);
    for (Kind kind : Kinds) {
        Image image = makeImage(kind, conversion.to, conversion.toType, 1);
        writeConverted(image, tile, buffer, processing);
        for (ChannelId id : conversion.to)
            EXPECT_TRUE(image.channel(id)->isTileUniform(4)) << kindName(kind) << " channel " << id;
    }
}

TEST(ColorBuffers, APyramidReadsAndWritesItsCurrentLevel)
{
    // 300 x 260: level 1 is 150 x 130, three tiles across where level 0 has five.
    const Conversion& conversion = conversions()[0];
    const cProcessing::ptr_t processing = conversion.processing();
    const ProcessingLayout layout = LayoutOf(processing.get());
    DataPyramid pyramid(conversion.from, conversion.fromType, QSize(300, 260), nullptr);
    for (ChannelId id : conversion.from)
        fillModel(*pyramid.level(0).channel(id), id, 3);
    // The level is switched after level 0 has been filled, and the expected pixels are then taken
    // from level 1 itself, so the test does not depend on how the smaller level is computed.
    pyramid.setCurrentLevel(1, true);
    PyramidLevel& level = pyramid.level(1);
    const std::vector<uint8_t> converted = convertedPixels(*processing,
        interleavedPixels(
            [&](ChannelId id) { return level.channel(level.bounds(), id); }, ModelWidth, ModelHeight, layout.in.format),
        layout);
    // Sticks out two pixels to the left and one to the right and bottom of the 150 x 130 level.
    // Column 150 and row 130 exist in level 0, so a read from the wrong level would overwrite
    // sentinels there.
    const DataRect r(-2, 60, 151, 131);
    TestBuffer buffer(r, layout.out.pixelSize);
    ReadLevelRectWithTransform(pyramid, r, buffer.bytes.data(), buffer.pitch, processing);
    expectRead(buffer, r, converted, "current level 1");

    // Written into level 1 of an RGB pyramid through the reverse direction's processing.
    DataPyramid target(conversion.to, conversion.toType, QSize(300, 260), nullptr);
    target.setCurrentLevel(1, true);
    const TestBuffer input = inputBuffer(DataRect(0, 0, ModelWidth, ModelHeight), layout);
    WriteLevelRectWithTransform(target, input.rect, input.bytes.data(), input.pitch, processing);
    std::vector<uint8_t> want(size_t(ModelWidth) * ModelHeight * size_t(layout.out.pixelSize));
    for (int32_t y = 0; y < ModelHeight; ++y)
        for (int32_t x = 0; x < ModelWidth; ++x)
            processing->Process(const_cast<TestBuffer&>(input).at(x, y),
                &want[(size_t(y) * ModelWidth + size_t(x)) * size_t(layout.out.pixelSize)], 1);
    // Read back from level 1 by its index, without going through the current level, to show where
    // the write landed.
    PyramidLevel& written = target.level(1);
    EXPECT_EQ(want,
        interleavedPixels([&](ChannelId id) { return written.channel(written.bounds(), id); }, ModelWidth, ModelHeight,
            layout.out.format));
}

TEST(ColorBuffers, TransfersThatCannotRunTouchNothing)
{
    const Conversion& conversion = conversions()[0];
    const cProcessing::ptr_t processing = conversion.processing();
    const ProcessingLayout layout = LayoutOf(processing.get());
    // The processing's input layout is 16-bit RGB, the image's channels are 8-bit.
    const cProcessing::ptr_t wrongType = Conversion{"", RGBSet, ChannelType_u16, CMYKSet, ChannelType_u16}.processing();
    ASSERT_TRUE(wrongType);
    const DataRect r(0, 0, ModelWidth, ModelHeight);
    for (Kind kind : Kinds) {
        Image source = makeImage(kind, conversion.from, conversion.fromType, 2);
        for (const cProcessing::ptr_t& p : {wrongType, cProcessing::ptr_t()}) {
            // Eight bytes hold a pixel of wrongType's output, four channels of 16 bits, so even a
            // transfer that ran by mistake would have room for its pixels.
            TestBuffer buffer(r, 8);
            readConverted(source, r, buffer, p);
            EXPECT_TRUE(buffer.untouched()) << kindName(kind);
        }
        // Written: the CMYK image is 8-bit, the layout 16-bit.
        Image target = makeImage(kind, conversion.to, conversion.toType, 1);
        const std::vector<uint8_t> before = imagePixels(target, layout.out.format);
        // Laid out for wrongType, so that the mismatch under test is the type of the image's
        // channels, not the buffer.
        const TestBuffer input = inputBuffer(r, LayoutOf(wrongType.get()));
        for (const cProcessing::ptr_t& p : {wrongType, cProcessing::ptr_t()}) {
            writeConverted(target, r, input, p);
            EXPECT_EQ(before, imagePixels(target, layout.out.format)) << kindName(kind);
        }
    }
}

// --- fills of one colour ---

void fillRect(Image& image, const DataRect& rect, const void* color, const cProcessing::ptr_t& processing)
{
    if (image.kind == Kind::Plane)
        FillPlaneRectWithColor(*image.plane, rect, color, processing);
    else if (image.kind == Kind::Level)
        FillLevelRectWithColor(image.level(), rect, color, processing);
    else
        FillPyramidRectWithColor(*image.pyramid, rect, color, processing);
}

// Region counterpart of fillRect, so that a test can fill the same area by either path.
void fillRegion(Image& image, const DataRegion& region, const void* color, const cProcessing::ptr_t& processing)
{
    if (image.kind == Kind::Plane)
        FillPlaneRegionWithColor(*image.plane, region, color, processing);
    else if (image.kind == Kind::Level)
        FillLevelRegionWithColor(image.level(), region, color, processing);
    else
        FillPyramidRegionWithColor(*image.pyramid, region, color, processing);
}

TEST(ColorFills, EveryRectangleCaseFillsTheConvertedColour)
{
    for (const Conversion& conversion : conversions()) {
        const cProcessing::ptr_t processing = conversion.processing();
        const ProcessingLayout layout = LayoutOf(processing.get());
        uint8_t color[64] = {};
        for (int32_t i = 0; i < layout.in.format.count(); ++i)
            modelElement(layout.in.format.entry(i).type, 11, 3, i, 4, color + layout.in.format.offset(i));
        std::vector<uint8_t> one(size_t(layout.out.pixelSize));
        processing->Process(color, one.data(), 1);
        std::vector<uint8_t> converted;
        // A fill gives each pixel the same converted colour, so repeating one pixel over the
        // model's size lets expectConverted serve here as in the write test.
        for (int32_t p = 0; p < ModelWidth * ModelHeight; ++p)
            converted.insert(converted.end(), one.begin(), one.end());
        for (Kind kind : Kinds) {
            for (const RectCase& c : rectCases()) {
                // A region made of one rectangle has to give the same result as the rectangle
                // itself.
                for (bool region : {false, true}) {
                    Image image = makeImage(kind, conversion.to, conversion.toType, 1);
                    const std::vector<uint8_t> before = imagePixels(image, layout.out.format);
                    if (region)
                        fillRegion(image, DataRegion(c.rect), color, processing);
                    else
                        fillRect(image, c.rect, color, processing);
                    expectConverted(imagePixels(image, layout.out.format), before, converted, layout.out.pixelSize,
                        movedRect(c.rect, QPoint(0, 0)),
                        std::string(conversion.name) + ", " + kindName(kind) + ", " + c.name);
                    if (HasFatalFailure())
                        return;
                    // This rectangle covers tile 4 completely; for partly covered tiles the test
                    // asks nothing about uniformity.
                    if (c.rect == DataRect(64, 64, 128, 128)) {
                        for (ChannelId id : conversion.to)
                            EXPECT_TRUE(image.channel(id)->isTileUniform(4)) << kindName(kind) << " channel " << id;
                    }
                }
            }
        }
    }
}

TEST(ColorFills, ChannelsOfAnotherTypeGetTheElementConvertedAndMissingOnesAreSkipped)
{
    // The layout is 16-bit CMYK; the image holds 8-bit Cyan, Magenta and Yellow, no Black.
    const cProcessing::ptr_t processing = Conversion{"", RGBSet, ChannelType_u8, CMYKSet, ChannelType_u16}.processing();
    ASSERT_TRUE(processing);
    const uint8_t color[3] = {200, 40, 90};
    uint16_t cmyk[4] = {};
    processing->Process(color, cmyk, 1);
    const ChannelSet cmy(3, ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow);
    const DataRect rect(10, 10, 20, 20);
    for (Kind kind : Kinds) {
        Image image = makeImage(kind, cmy, ChannelType_u8, 1);
        fillRect(image, rect, color, processing);
        // Walks cmyk in step with the image's channels, which works because Cyan, Magenta and
        // Yellow come first in the output; the fourth element, Black, has no channel to go to and
        // is not read. EXPECT_EQ evaluates its arguments once, so k++ advances by one per channel.
        int32_t k = 0;
        for (ChannelId id : cmy) {
            // Brings 16 bits down to 8: 65535 gives (65535 + 127) / 257 = 255, 129 gives 0 and 130
            // gives 1. Position (15, 15) lies in the filled rectangle.
            EXPECT_EQ(elementAt(*image.channel(id), 15, 15)[0], uint8_t((cmyk[k++] + 127) / 257))
                << kindName(kind) << " channel " << id;
            // Column 25 is past the rectangle's right edge at 20, so the value the image was made
            // with must still be there.
            EXPECT_EQ(elementAt(*image.channel(id), 25, 15), convertedModel(-1, -1, 25, 15, id, 1));
        }
    }
}

} // namespace
