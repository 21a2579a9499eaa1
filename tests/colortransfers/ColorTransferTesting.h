#pragma once

#include "cmm/Processing.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/PixelPlane.h"
#include "colorbridge/CreateProcessing.h"
#include "colortransfers/ProcessingLayout.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/TransferTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A plain array model for the colour-converting transfers: a container's channels read into one
// interleaved array in a processing's layout, and the processing applied to that array one pixel
// a call. A transfer is right when every pixel it wrote equals the processing's answer for the
// pixel it came from, and every other pixel is what it was.

namespace Vemar::DataStorage::Testing {

using CMM::cProcessing;

const ChannelSet GraySet(1, ChannelId_Gray);
const ChannelSet RGBSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
const ChannelSet CMYKSet(4, ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black);
const ChannelSet LabSet(3, ChannelId_L, ChannelId_A, ChannelId_B);

inline ChannelSet withAlpha(ChannelSet set)
{
    set.insert(ChannelId_Alpha);
    return set;
}

// One colour conversion between two colour models and element types, default profiles on both
// sides.
struct Conversion
{
    const char* name;
    ChannelSet from;
    ChannelType fromType;
    ChannelSet to;
    ChannelType toType;

    cProcessing::ptr_t processing() const
    {
        return CreateProcessing(PixelFormat(from, fromType), nullptr, PixelFormat(to, toType), nullptr, -1, -1, -1);
    }
};

inline const std::vector<Conversion>& conversions()
{
    static const std::vector<Conversion> all = {
        {"RGB 8 to CMYK 8", RGBSet, ChannelType_u8, CMYKSet, ChannelType_u8},
        {"RGB 16 to Lab 16", RGBSet, ChannelType_u16, LabSet, ChannelType_u16},
        {"Gray 8 to RGB 16", GraySet, ChannelType_u8, RGBSet, ChannelType_u16},
        {"Lab float to RGB float", LabSet, ChannelType_f32, RGBSet, ChannelType_f32},
    };
    return all;
}

enum class Kind
{
    Plane,
    Level,
    Pyramid
};

inline const char* kindName(Kind kind)
{
    return kind == Kind::Plane ? "plane" : kind == Kind::Level ? "level" : "pyramid";
}

// A plane, or a pyramid used as a pyramid or through its level 0, of the model's size.
struct Image
{
    Kind kind = Kind::Plane;
    std::unique_ptr<PixelPlane> plane;
    std::unique_ptr<DataPyramid> pyramid;

    PyramidLevel& level() { return pyramid->level(0); }
    DataChannel* channel(ChannelId id) { return plane ? plane->channel(id) : pyramid->level(0).channel(id); }
    DataRect bounds() const { return DataRect(0, 0, ModelWidth, ModelHeight); }
};

// Every channel holds the model of `seed`; with `uniformTiles`, the whole tile (1, 0) and the edge
// tile (2, 1) hold one value per channel.
inline Image makeImage(Kind kind, const ChannelSet& set, ChannelType type, int32_t seed, bool uniformTiles = true)
{
    Image image;
    image.kind = kind;
    const QSize size(ModelWidth, ModelHeight);
    if (kind == Kind::Plane)
        image.plane = std::make_unique<PixelPlane>(set, type, size, nullptr);
    else
        image.pyramid = std::make_unique<DataPyramid>(set, type, size, nullptr);
    for (ChannelId id : set) {
        DataChannel& channel = *image.channel(id);
        fillModel(channel, id, seed);
        if (!uniformTiles)
            continue;
        uint8_t value[8];
        modelElement(type, 3, 5, id, seed + 7, value);
        channel.fill(DataRect(64, 0, 128, 64), value);
        modelElement(type, 9, 1, id, seed + 9, value);
        channel.fill(DataRect(128, 64, 150, 128), value);
    }
    return image;
}

// The channels of the layout's entries read into one interleaved array (pixel size of the layout,
// rows of `width` pixels).
template <typename ChannelOf>
std::vector<uint8_t> interleavedPixels(ChannelOf&& channelOf, int32_t width, int32_t height, const PixelFormat& format)
{
    const size_t pixel = size_t(format.pixelSize());
    std::vector<uint8_t> out(size_t(width) * size_t(height) * pixel, 0);
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelId id = format.entry(i).id;
        if (id == ChannelId_None)
            continue;
        const DataChannel* channel = channelOf(id);
        EXPECT_NE(channel, nullptr) << "channel " << id;
        if (channel == nullptr)
            continue;
        const size_t e = size_t(channel->elementSize());
        std::vector<uint8_t> all(size_t(width) * size_t(height) * e);
        EXPECT_TRUE(channel->readRect(DataRect(0, 0, width, height), all.data(), int64_t(width) * int64_t(e)));
        for (size_t p = 0; p < size_t(width) * size_t(height); ++p)
            std::memcpy(&out[p * pixel + size_t(format.offset(i))], &all[p * e], e);
    }
    return out;
}

inline std::vector<uint8_t> imagePixels(Image& image, const PixelFormat& format)
{
    return interleavedPixels([&](ChannelId id) { return image.channel(id); }, ModelWidth, ModelHeight, format);
}

// The processing's output for every pixel of `in`, converted one pixel a call.
inline std::vector<uint8_t> convertedPixels(
    cProcessing& processing, const std::vector<uint8_t>& in, const ProcessingLayout& layout)
{
    const size_t inSize = size_t(layout.in.pixelSize);
    const size_t outSize = size_t(layout.out.pixelSize);
    const size_t count = in.size() / inSize;
    std::vector<uint8_t> out(count * outSize, 0);
    for (size_t p = 0; p < count; ++p)
        processing.Process(&in[p * inSize], &out[p * outSize], 1);
    return out;
}

// Compares two interleaved images of the model's size pixel by pixel: wherever fromSource(x, y)
// gives a source position the result holds the converted source pixel there, elsewhere the
// original pixel. fromSource returns false for pixels that keep their value.
template <typename FromSource>
void expectConverted(const std::vector<uint8_t>& result, const std::vector<uint8_t>& original,
    const std::vector<uint8_t>& converted, int32_t pixelSize, FromSource&& fromSource, const std::string& what)
{
    const size_t px = size_t(pixelSize);
    for (int32_t y = 0; y < ModelHeight; ++y) {
        for (int32_t x = 0; x < ModelWidth; ++x) {
            const size_t at = (size_t(y) * ModelWidth + size_t(x)) * px;
            int32_t sx = 0;
            int32_t sy = 0;
            const uint8_t* want
                = fromSource(x, y, sx, sy) ? &converted[(size_t(sy) * ModelWidth + size_t(sx)) * px] : &original[at];
            ASSERT_EQ(0, std::memcmp(want, &result[at], px)) << what << " at (" << x << ", " << y << ")";
        }
    }
}

// The source position of destination pixel (x, y) for a rectangle r (source positions) moved by
// offset, clipped to both images.
inline auto movedRect(const DataRect& r, QPoint offset)
{
    return [=](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        const int64_t fx = int64_t(x) - offset.x();
        const int64_t fy = int64_t(y) - offset.y();
        if (r.isEmpty() || fx < r.left || fx >= r.right || fy < r.top || fy >= r.bottom || fx < 0 || fy < 0
            || fx >= ModelWidth || fy >= ModelHeight)
            return false;
        sx = int32_t(fx);
        sy = int32_t(fy);
        return true;
    };
}

} // namespace Vemar::DataStorage::Testing
