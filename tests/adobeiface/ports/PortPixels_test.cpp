// The pixel copies behind the channel ports, over real pyramids: reads at a level for each depth
// and rectangle case against a plain model, writes to the base level, scaled reads against the
// resampler, and the refusals of plug-in arguments (nothing is written when one is refused).

#include "adobeiface/ports/PortPixels.h"

#include "adobeiface/samples/HostSamples.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/resampling/ChannelResampling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// Fills pyramids from a formula, sends their alpha channel through ReadPortLevel,
// WritePortBaseLevel and ReadPortScaled, and compares the results byte by byte. OwnValue is the
// root of the expectations: MakePyramid stores its values, OwnSample gives one back as stored
// bytes, and HostSample converts that to the plug-in's type. Buffers start filled with a sentinel,
// so a byte the code should have left alone shows up when it changes. The port calls clip the
// rectangle passed to them in place, so the tests hand over a copy and then check what came back.
constexpr int32_t kWidth = 150;
constexpr int32_t kHeight = 90;
// Fill for the plug-in's memory before a call. A byte that must not be written is checked by still
// holding this value afterwards.
constexpr uint8_t kSentinel = 0xA5;

// A stored sample of the model at (x, y), in the channel's own type.
double OwnValue(ChannelType type, int32_t x, int32_t y)
{
    // Steps of 7 across and 13 down give neighbouring samples different values, so a copy that is
    // off by one column or row is noticed. At (1, 1) v is 20; at the last sample (149, 89) it is
    // 2200, so the 8-bit values wrap several times.
    const uint32_t v = uint32_t(x * 7 + y * 13);
    switch (type) {
    case ChannelType_u8:
        return double(v % 256);
    case ChannelType_u16:
        // The factor spreads the small v over the 16-bit range: at (1, 1) 20 * 331 gives 6620, and
        // larger products wrap at 65536.
        return double((v * 331) % 65536);
    default:
        // v % 1000 runs from 0 to 999, so dividing by 999 keeps float samples in 0 to 1 with both
        // ends possible.
        return double(v % 1000) / 999.0;
    }
}

// A pyramid of one channel 13 filled with the model.
std::unique_ptr<DataPyramid> MakePyramid(ChannelType type)
{
    auto pyramid = std::make_unique<DataPyramid>(type, QSize(kWidth, kHeight));
    DataChannel* channel = pyramid->level(0).channelForWrite(ChannelId_Alpha);
    const int32_t size = channelTypeElementSize(type);
    // Rows are packed here without slack, which is why writeRect below gets a stride of exactly
    // kWidth * size bytes.
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * size);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* at = bytes.data() + (size_t(y) * kWidth + x) * size;
            const double v = OwnValue(type, x, y);
            if (type == ChannelType_u8) {
                *at = uint8_t(v);
            } else if (type == ChannelType_u16) {
                const uint16_t s = uint16_t(v);
                // The byte buffer is not typed as 16-bit or float samples, so the value is copied
                // in bytewise instead of being stored through a cast pointer.
                std::memcpy(at, &s, 2);
            } else {
                const float f = float(v);
                std::memcpy(at, &f, 4);
            }
        }
    }
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns one. The same holds for HostSample.
    EXPECT_TRUE(channel->writeRect(channel->bounds(), bytes.data(), int64_t(kWidth) * size));
    return pyramid;
}

// The model's sample at (x, y) as the channel stores it.
std::vector<uint8_t> OwnSample(ChannelType own, int32_t x, int32_t y)
{
    // The buffer is exactly one element long, 1, 2 or 4 bytes by type, so whole vectors can be
    // compared with what a channel read gives.
    std::vector<uint8_t> stored(static_cast<size_t>(channelTypeElementSize(own)));
    const double v = OwnValue(own, x, y);
    if (own == ChannelType_u8) {
        stored[0] = uint8_t(v);
    } else if (own == ChannelType_u16) {
        const uint16_t s = uint16_t(v);
        std::memcpy(stored.data(), &s, 2);
    } else {
        const float f = float(v);
        std::memcpy(stored.data(), &f, 4);
    }
    return stored;
}

// The plug-in's value of the model's sample at (x, y) in the depth's type.
std::vector<uint8_t> HostSample(ChannelType own, ChannelType host, int32_t x, int32_t y)
{
    const std::vector<uint8_t> stored = OwnSample(own, x, y);
    std::vector<uint8_t> out(size_t(channelTypeElementSize(host)));
    // The expectation uses the same converter family as the ports, so tests built on it check
    // placement, clipping and the choice of types. The actual numbers of the 16-bit range are
    // pinned in SixteenBitSamplesArriveInThePluginRange.
    EXPECT_TRUE(ConvertToHostSamples(out.data(), stored.data(), host, own, 1));
    return out;
}

// Any depth other than 8 or 16 falls through to float, so callers must pass 8, 16 or 32. The
// refused depths are given to the port functions directly and do not come through here.
ChannelType TypeOfDepth(int32_t depth)
{
    return depth == 8 ? ChannelType_u8 : depth == 16 ? ChannelType_u16 : ChannelType_f32;
}

// A rectangle as the plug-in asks for it and as the call must hand it back. VRect is ordered top,
// left, bottom, right, while DataRect in these tests takes left, top, right, bottom; mixing them
// up swaps the axes.
struct RectCase
{
    const char* name;
    VRect asked; // top, left, bottom, right
    VRect clipped;
};

// An empty result keeps the asked top and left and pulls bottom and right up to them. So the
// inverted {30, 60, 10, 20} comes back as {30, 60, 30, 60}, and the last case collapses its
// columns too, although columns 10 to 30 exist in the channel.
const RectCase kRectCases[] = {
    {"inside", {10, 20, 30, 60}, {10, 20, 30, 60}},
    {"ten past the right edge", {5, kWidth - 30, 25, kWidth + 10}, {5, kWidth - 30, 25, kWidth}},
    {"over the top-left corner", {-4, -6, 8, 9}, {0, 0, 8, 9}},
    {"inverted", {30, 60, 10, 20}, {30, 60, 30, 60}},
    {"outside", {kHeight + 5, 10, kHeight + 15, 30}, {kHeight + 5, 10, kHeight + 5, 10}},
};

} // namespace

// Each channel type read at each depth, for each rectangle case: the samples land at their place
// relative to the rectangle asked for, the rest of the buffer keeps its bytes, and the clipped
// rectangle comes back.
TEST(PortPixels, ReadsLevelZeroForEveryTypeDepthAndRectangle)
{
    for (const ChannelType own : {ChannelType_u8, ChannelType_u16, ChannelType_f32}) {
        auto pyramid = MakePyramid(own);
        for (const int32_t depth : {8, 16, 32}) {
            const ChannelType host = TypeOfDepth(depth);
            const int32_t d = depth / 8;
            for (const RectCase& c : kRectCases) {
                SCOPED_TRACE(testing::Message() << "own " << own << " depth " << depth << " " << c.name);
                // An inverted rectangle has negative extents; they count as 0 here so that the
                // buffer size and the loops below stay valid.
                const int32_t w = std::max(0, c.asked.right - c.asked.left);
                const int32_t h = std::max(0, c.asked.bottom - c.asked.top);
                const int32_t colBytes = d + 1; // one spare byte a sample: not packed
                // Three slack bytes end each row, so row and column strides are independent. The
                // 40 columns of the first case at depth 8 take 2 bytes each, which makes 83 bytes
                // a row.
                const int32_t rowBytes = w * colBytes + 3;
                // The 8 extra bytes are the lead-in that the bit offset of 64 skips. At least one
                // row is allocated, so the buffer also has bytes to check when the height is 0.
                std::vector<uint8_t> buffer(size_t(rowBytes) * std::max(h, 1) + 8, kSentinel);
                // The fields are the data pointer, bits per row, bits per column, bit offset of
                // the first sample, and depth. All distances are in bits, hence the factors of 8.
                PixelMemoryDesc desc{buffer.data(), rowBytes * 8, colBytes * 8, 8 * 8, depth};
                VRect rect = c.asked;
                // An empty clipped rectangle is a success too: the inverted and outside cases must
                // return 0 and write nothing.
                ASSERT_EQ(ReadPortLevel(*pyramid, ChannelId_Alpha, 0, rect, desc), 0);
                EXPECT_EQ(rect.top, c.clipped.top);
                EXPECT_EQ(rect.left, c.clipped.left);
                EXPECT_EQ(rect.bottom, c.clipped.bottom);
                EXPECT_EQ(rect.right, c.clipped.right);
                for (int32_t r = 0; r < h; ++r) {
                    for (int32_t x = 0; x < w; ++x) {
                        const int32_t px = c.asked.left + x;
                        const int32_t py = c.asked.top + r;
                        // Positions count from the asked corner, not the clipped one. For the
                        // rectangle starting at top -4, left -6, the channel's sample (0, 0) lands
                        // in row 4, column 6 of the buffer.
                        const uint8_t* at = buffer.data() + 8 + size_t(r) * rowBytes + size_t(x) * colBytes;
                        const bool inside = px >= c.clipped.left && px < c.clipped.right && py >= c.clipped.top
                            && py < c.clipped.bottom;
                        if (inside) {
                            const std::vector<uint8_t> expected = HostSample(own, host, px, py);
                            ASSERT_EQ(std::memcmp(at, expected.data(), size_t(d)), 0) << px << "," << py;
                        } else {
                            for (int k = 0; k < d; ++k)
                                ASSERT_EQ(at[k], kSentinel) << px << "," << py;
                        }
                        ASSERT_EQ(at[d], kSentinel) << "the spare byte of each sample stays";
                    }
                }
                for (int k = 0; k < 8; ++k)
                    ASSERT_EQ(buffer[size_t(k)], kSentinel) << "before the bit offset";
            }
        }
    }
}

TEST(PortPixels, SixteenBitSamplesArriveInThePluginRange)
{
    auto pyramid = std::make_unique<DataPyramid>(ChannelType_u16, QSize(4, 4));
    // Only eight values are given and the rest are zero, so rows 2 and 3 of the channel are 0. The
    // stride of 8 in the write below is four samples of 2 bytes.
    const uint16_t full[16] = {65535, 65535, 65535, 65535, 1, 2, 32768, 0};
    pyramid->level(0).channelForWrite(ChannelId_Alpha)->writeRect(DataRect(0, 0, 4, 4), full, 8);
    uint16_t out[8] = {};
    PixelMemoryDesc desc{out, 4 * 16, 16, 0, 16};
    VRect rect{0, 0, 2, 4};
    ASSERT_EQ(ReadPortLevel(*pyramid, ChannelId_Alpha, 0, rect, desc), 0);
    // Full scale 65535 becomes 32768, so the plug-in's range has 32769 steps and not 65536. A
    // stored 1 is worth just over half a step and still gives 0: the expected values are cut down,
    // not rounded to nearest.
    EXPECT_EQ(out[0], 32768);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[6], 16384);
}

// A coarser level is read as the pyramid builds it from level 0.
TEST(PortPixels, ReadsACoarserLevel)
{
    auto pyramid = MakePyramid(ChannelType_u8);
    ASSERT_GE(pyramid->levelCount(), 2);
    PyramidLevel& one = pyramid->level(1);
    // The expected bytes are taken straight from the level's channel, and an 8-bit channel read at
    // depth 8 needs no conversion, so the two buffers can be compared whole.
    const DataChannel* built = one.channel(one.bounds(), ChannelId_Alpha);
    ASSERT_NE(built, nullptr);
    std::vector<uint8_t> expected(size_t(one.width()) * one.height());
    ASSERT_TRUE(built->readRect(one.bounds(), expected.data(), one.width()));

    std::vector<uint8_t> out(expected.size(), 0);
    PixelMemoryDesc desc{out.data(), one.width() * 8, 8, 0, 8};
    VRect rect{0, 0, one.height(), one.width()};
    ASSERT_EQ(ReadPortLevel(*pyramid, ChannelId_Alpha, 1, rect, desc), 0);
    EXPECT_EQ(out, expected);
}

// Plug-in arguments that describe no usable request: 'Parm', and nothing is written.
TEST(PortPixels, RefusesBadLevelsChannelsAndMemoryDescriptions)
{
    auto pyramid = MakePyramid(ChannelType_u8);
    std::vector<uint8_t> buffer(4096, kSentinel);
    // The baseline: 16 packed 8-bit samples a row, which fits the 16 by 8 rectangle used below
    // exactly. Each case departs from it in the one respect its name gives, with the other fields
    // adjusted where needed so that they are not the reason for the refusal.
    const PixelMemoryDesc good{buffer.data(), 16 * 8, 8, 0, 8};
    struct Case
    {
        const char* name;
        int32_t level;
        ChannelId channel;
        PixelMemoryDesc desc;
    };
    const Case cases[] = {
        {"level -1", -1, ChannelId_Alpha, good},
        {"level past the last", pyramid->levelCount(), ChannelId_Alpha, good},
        {"a channel the pyramid lacks", 0, ChannelId_Red, good},
        {"null data", 0, ChannelId_Alpha, {nullptr, 16 * 8, 8, 0, 8}},
        {"depth 12", 0, ChannelId_Alpha, {buffer.data(), 16 * 8, 12, 0, 12}},
        {"depth 64", 0, ChannelId_Alpha, {buffer.data(), 16 * 64, 64, 0, 64}},
        {"depth 0", 0, ChannelId_Alpha, {buffer.data(), 16 * 8, 8, 0, 0}},
        {"negative row bits", 0, ChannelId_Alpha, {buffer.data(), -16 * 8, 8, 0, 8}},
        {"negative column bits", 0, ChannelId_Alpha, {buffer.data(), 16 * 8, -8, 0, 8}},
        {"negative bit offset", 0, ChannelId_Alpha, {buffer.data(), 16 * 8, 8, -8, 8}},
        {"bit offset inside a byte", 0, ChannelId_Alpha, {buffer.data(), 16 * 8, 8, 4, 8}},
        {"row bits inside a byte", 0, ChannelId_Alpha, {buffer.data(), 16 * 8 + 1, 8, 0, 8}},
        {"columns narrower than a sample", 0, ChannelId_Alpha, {buffer.data(), 16 * 16, 8, 0, 16}},
        {"rows that overlap", 0, ChannelId_Alpha, {buffer.data(), 15 * 8, 8, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VRect rect{0, 0, 8, 16};
        EXPECT_EQ(ReadPortLevel(*pyramid, c.channel, c.level, rect, c.desc), kSPBadParameterError);
        // A refused call hands the rectangle back as it was, so it is not emptied to signal the
        // error.
        EXPECT_EQ(rect.bottom, 8);
        EXPECT_EQ(rect.right, 16);
        VRect write{0, 0, 8, 16};
        // WritePortBaseLevel takes no level, so the two cases with a bad level have nothing to
        // test on the write side.
        if (c.level == 0) {
            EXPECT_EQ(WritePortBaseLevel(*pyramid, c.channel, write, c.desc), kSPBadParameterError);
        }
        for (const uint8_t b : buffer)
            ASSERT_EQ(b, kSentinel);
    }
    // The level's content is unchanged by the refused writes.
    std::vector<uint8_t> out(16 * 8);
    PixelMemoryDesc desc{out.data(), 16 * 8, 8, 0, 8};
    VRect rect{0, 0, 8, 16};
    ASSERT_EQ(ReadPortLevel(*pyramid, ChannelId_Alpha, 0, rect, desc), 0);
    // Index 17 is row 1, column 1 at 16 bytes a row, where the model holds 20. Had a refused write
    // gone through, the sentinel from the buffer, 165, would stand there instead.
    EXPECT_EQ(out[17], uint8_t(OwnValue(ChannelType_u8, 1, 1)));
}

// Writes land in level 0 in the channel's own type, clipped, and the coarser levels follow.
TEST(PortPixels, WritesTheBaseLevelInTheChannelsType)
{
    for (const ChannelType own : {ChannelType_u8, ChannelType_u16, ChannelType_f32}) {
        for (const int32_t depth : {8, 16, 32}) {
            SCOPED_TRACE(testing::Message() << "own " << own << " depth " << depth);
            auto pyramid = MakePyramid(own);
            const ChannelType host = TypeOfDepth(depth);
            const int32_t d = depth / 8;
            // Full scale in the plug-in's range at every sample, two samples a column.
            std::vector<uint8_t> full(static_cast<size_t>(d));
            // An 8-bit 255 is converted to the depth under test, which gives full scale in each
            // host type without writing the three constants out.
            const uint8_t ones[1] = {255};
            ASSERT_TRUE(ConvertToHostSamples(full.data(), ones, host, ChannelType_u8, 1));
            const int32_t w = 20;
            const int32_t h = 6;
            std::vector<uint8_t> source(size_t(w) * h * 2 * d);
            for (size_t k = 0; k < source.size(); k += size_t(d))
                std::memcpy(source.data() + k, full.data(), size_t(d));
            // The column stride is two samples wide, so only every second sample of the source is
            // meant to be used, and the rows cannot be copied as one block.
            PixelMemoryDesc desc{source.data(), w * 2 * d * 8, 2 * d * 8, 0, depth};
            // The rectangle is 20 by 6 but starts 10 columns and 3 rows from the channel's end, so
            // just the corner from (140, 87) to (149, 89) is written.
            VRect rect{kHeight - 3, kWidth - 10, kHeight - 3 + h, kWidth - 10 + w};
            ASSERT_EQ(WritePortBaseLevel(*pyramid, ChannelId_Alpha, rect, desc), 0);
            EXPECT_EQ(rect.bottom, kHeight);
            EXPECT_EQ(rect.right, kWidth);

            const DataChannel* channel = pyramid->level(0).channel(pyramid->level(0).bounds(), ChannelId_Alpha);
            std::vector<uint8_t> stored(size_t(channelTypeElementSize(own)));
            std::vector<uint8_t> expectedFull(stored.size());
            // What the channel should hold is found by converting back from the host value, so the
            // expectation includes whatever the way through the plug-in's type does to it.
            ASSERT_TRUE(ConvertFromHostSamples(expectedFull.data(), full.data(), own, host, 1));
            // This is the last sample of the channel and lies inside the clipped area. Just one
            // row is read, so the stride of 8 only has to be large enough for the widest element.
            ASSERT_TRUE(channel->readRect(DataRect(kWidth - 1, kHeight - 1, kWidth, kHeight), stored.data(), 8));
            EXPECT_EQ(stored, expectedFull);
            // Column 139 is directly left of the written area and must keep its model value; in an
            // 8-bit channel that is 82, well away from the written 255.
            ASSERT_TRUE(channel->readRect(DataRect(kWidth - 11, kHeight - 1, kWidth - 10, kHeight), stored.data(), 8));
            std::vector<uint8_t> untouched(stored.size());
            const double v = OwnValue(own, kWidth - 11, kHeight - 1);
            if (own == ChannelType_u8)
                untouched[0] = uint8_t(v);
            else if (own == ChannelType_u16) {
                const uint16_t s = uint16_t(v);
                std::memcpy(untouched.data(), &s, 2);
            } else {
                const float f = float(v);
                std::memcpy(untouched.data(), &f, 4);
            }
            EXPECT_EQ(stored, untouched);

            // The coarser level is rebuilt from the written base.
            PyramidLevel& one = pyramid->level(1);
            // The written corner is 10 columns by 3 rows, so the last sample of level 1 is
            // expected to come from full-scale samples alone and to equal them. A level 1 still
            // built from the old base would differ.
            const DataChannel* coarse = one.channel(one.bounds(), ChannelId_Alpha);
            ASSERT_TRUE(coarse->readRect(
                DataRect(one.width() - 1, one.height() - 1, one.width(), one.height()), stored.data(), 8));
            EXPECT_EQ(stored, expectedFull);
        }
    }
}

// Memory layouts a plug-in commonly gives, read and written over a rectangle that crosses tile
// edges and the channel's right edge. Rows of the channel's own samples side by side move
// between the tiles and the plug-in's memory as they are; the other layouts convert or spread
// the samples. Either way each sample lands at its place, the bytes between rows and past the
// last row stay, and what a write leaves outside its rectangle keeps its value.
TEST(PortPixels, ReadsAndWritesEveryCommonLayout)
{
    struct Layout
    {
        const char* name;
        ChannelType own;
        int32_t depth;
        int32_t colSpare; // bytes between samples
        int32_t rowSpare; // bytes after each row
    };
    const Layout layouts[] = {
        {"8-bit rows with slack", ChannelType_u8, 8, 0, 5},
        {"8-bit rows exactly the width", ChannelType_u8, 8, 0, 0},
        {"float rows with slack", ChannelType_f32, 32, 0, 12},
        {"16-bit side by side, in the plug-in's range", ChannelType_u16, 16, 0, 4},
        {"8-bit samples of a float channel", ChannelType_f32, 8, 0, 3},
        {"8-bit samples a byte apart", ChannelType_u8, 8, 1, 0},
    };
    // 116 columns by 70 rows are asked for, of which the last 6 columns lie past the channel's
    // right edge.
    const VRect asked{3, 40, 73, kWidth + 6};
    const VRect clipped{3, 40, 73, kWidth};
    const int32_t w = asked.right - asked.left;
    const int32_t h = asked.bottom - asked.top;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        auto pyramid = MakePyramid(l.own);
        const ChannelType host = TypeOfDepth(l.depth);
        const int32_t d = l.depth / 8;
        const int32_t colBytes = d + l.colSpare;
        const int32_t rowBytes = w * colBytes + l.rowSpare;
        const size_t end = 8 + size_t(rowBytes) * h;
        // Eight bytes precede the samples and 16 follow the last row, so a write on either side of
        // the described memory is caught by the whole-buffer comparison.
        std::vector<uint8_t> buffer(end + 16, kSentinel);
        const PixelMemoryDesc desc{buffer.data(), rowBytes * 8, colBytes * 8, 8 * 8, l.depth};
        // Finds the address of a channel position in the plug-in's memory, counted from the asked
        // corner. It works for positions past the channel's edge too, as long as they are inside
        // the asked rectangle.
        auto at = [&](int32_t px, int32_t py) {
            return buffer.data() + 8 + size_t(py - asked.top) * rowBytes + size_t(px - asked.left) * colBytes;
        };
        auto inside = [&](int32_t px, int32_t py) {
            return px >= clipped.left && px < clipped.right && py >= clipped.top && py < clipped.bottom;
        };

        VRect rect = asked;
        ASSERT_EQ(ReadPortLevel(*pyramid, ChannelId_Alpha, 0, rect, desc), 0);
        EXPECT_EQ(rect.right, clipped.right);
        std::vector<uint8_t> expected(buffer.size(), kSentinel);
        for (int32_t py = asked.top; py < asked.bottom; ++py) {
            for (int32_t px = asked.left; px < asked.right; ++px) {
                // The address from at() is turned into an offset, so the same position can be
                // filled in the expected buffer, which otherwise stays all sentinel.
                if (inside(px, py))
                    std::memcpy(expected.data() + (at(px, py) - buffer.data()), HostSample(l.own, host, px, py).data(),
                        size_t(d));
            }
        }
        ASSERT_EQ(buffer, expected) << "read: samples in place, every other byte kept";

        // Each sample written is the plug-in's value of its right-hand neighbour.
        for (int32_t py = asked.top; py < asked.bottom; ++py) {
            // Using the neighbour's value makes a write that did nothing visible: at (40, 3) an
            // 8-bit channel holds 63 and is given 70. The model is a formula, so px + 1 has a
            // value past the channel's width as well.
            for (int32_t px = asked.left; px < asked.right; ++px)
                std::memcpy(at(px, py), HostSample(l.own, host, px + 1, py).data(), size_t(d));
        }
        const std::vector<uint8_t> written = buffer;
        // The read above clipped rect to the channel, so the full request is put back before the
        // write; otherwise the write's own clipping would go untested.
        rect = asked;
        ASSERT_EQ(WritePortBaseLevel(*pyramid, ChannelId_Alpha, rect, desc), 0);
        EXPECT_EQ(rect.right, clipped.right);
        EXPECT_EQ(buffer, written) << "a write leaves the plug-in's memory as it was";

        const int32_t e = channelTypeElementSize(l.own);
        const DataChannel* channel = pyramid->level(0).channel(ChannelId_Alpha);
        std::vector<uint8_t> stored(size_t(kWidth) * kHeight * size_t(e));
        ASSERT_TRUE(channel->readRect(channel->bounds(), stored.data(), int64_t(kWidth) * e));
        std::vector<uint8_t> want(static_cast<size_t>(e));
        // The whole channel is walked, not just the asked rectangle, so a sample written anywhere
        // outside it is found.
        for (int32_t py = 0; py < kHeight; ++py) {
            for (int32_t px = 0; px < kWidth; ++px) {
                // The expected value goes to the plug-in's type and back, because that trip can
                // lose precision: a float channel written with 8-bit samples can only receive 256
                // different values.
                if (inside(px, py))
                    ASSERT_TRUE(ConvertFromHostSamples(
                        want.data(), HostSample(l.own, host, px + 1, py).data(), l.own, host, 1));
                else
                    want = OwnSample(l.own, px, py);
                ASSERT_EQ(
                    std::memcmp(stored.data() + (size_t(py) * kWidth + px) * size_t(e), want.data(), size_t(e)), 0)
                    << px << "," << py;
            }
        }
    }
}

TEST(PortPixels, WriteOutsideTheLevelChangesNothing)
{
    auto pyramid = MakePyramid(ChannelType_u8);
    std::vector<uint8_t> source(64, 0);
    PixelMemoryDesc desc{source.data(), 8 * 8, 8, 0, 8};
    // The first rectangle lies wholly above and left of the channel, the second is inverted. Both
    // succeed with an empty rectangle; rect is a copy in each round because the call changes it.
    for (VRect rect : {VRect{-20, -20, -10, -12}, VRect{10, 10, 5, 2}}) {
        ASSERT_EQ(WritePortBaseLevel(*pyramid, ChannelId_Alpha, rect, desc), 0);
        EXPECT_TRUE(rect.top >= rect.bottom || rect.left >= rect.right);
    }
    const DataChannel* channel = pyramid->level(0).channel(ChannelId_Alpha);
    uint8_t v = 0;
    // The model holds 144 at (2, 10), while the source is all zeros, so a stray write there would
    // show.
    ASSERT_TRUE(channel->readRect(DataRect(2, 10, 3, 11), &v, 1));
    EXPECT_EQ(v, uint8_t(OwnValue(ChannelType_u8, 2, 10)));
}

// Equal sizes copy; other sizes are the bicubic resampler's result; only the area is written.
TEST(PortPixels, ScaledReadsCopyOrResample)
{
    auto pyramid = MakePyramid(ChannelType_u8);
    const DataChannel* source = pyramid->level(0).channel(ChannelId_Alpha);

    {
        // The source rectangle comes first, then the destination, both as top, left, bottom,
        // right. These are 50 wide and 30 high, which fixes the buffer's size and stride.
        PSScaling scaling{{10, 20, 40, 70}, {10, 20, 40, 70}};
        const VRect area{10, 20, 40, 70};
        std::vector<uint8_t> out(50 * 30, kSentinel);
        PixelMemoryDesc desc{out.data(), 50 * 8, 8, 0, 8};
        ASSERT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, scaling, desc), 0);
        std::vector<uint8_t> expected(out.size());
        ASSERT_TRUE(source->readRect(DataRect(20, 10, 70, 40), expected.data(), 50));
        EXPECT_EQ(out, expected);
    }
    {
        // Twice the size: the destination's origin is the source's scaled.
        PSScaling scaling{{0, 0, 30, 40}, {0, 0, 60, 80}};
        const VRect area{0, 0, 60, 80};
        std::vector<uint8_t> out(80 * 60, kSentinel);
        PixelMemoryDesc desc{out.data(), 80 * 8, 8, 0, 8};
        ASSERT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, scaling, desc), 0);
        // The reference is a separate channel of the destination's size, filled by the resampler
        // directly from the same 40 by 30 source area, so the port must match it byte for byte.
        DataChannel reference(QSize(80, 60), ChannelType_u8);
        scaleChannelBicubic(reference, *source, reference.bounds(), DataRect(0, 0, 40, 30));
        std::vector<uint8_t> expected(out.size());
        ASSERT_TRUE(reference.readRect(reference.bounds(), expected.data(), 80));
        EXPECT_EQ(out, expected);
    }
    {
        // An area smaller than the destination: only its part is written, at its place.
        PSScaling scaling{{10, 20, 40, 70}, {10, 20, 40, 70}};
        // The area is given in destination coordinates, and its own corner is the first byte of
        // the buffer. So out[0] is the sample (30, 20), which is 214, and out[99] is (39, 29),
        // which is 138.
        const VRect area{20, 30, 30, 40};
        std::vector<uint8_t> out(10 * 10 + 4, kSentinel);
        PixelMemoryDesc desc{out.data(), 10 * 8, 8, 0, 8};
        ASSERT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, scaling, desc), 0);
        EXPECT_EQ(out[0], uint8_t(OwnValue(ChannelType_u8, 30, 20)));
        EXPECT_EQ(out[99], uint8_t(OwnValue(ChannelType_u8, 39, 29)));
        for (int k = 100; k < 104; ++k)
            EXPECT_EQ(out[size_t(k)], kSentinel);
    }
}

TEST(PortPixels, ScaledReadRefusals)
{
    auto pyramid = MakePyramid(ChannelType_u8);
    std::vector<uint8_t> out(64 * 64, kSentinel);
    PixelMemoryDesc desc{out.data(), 64 * 8, 8, 0, 8};
    // The area is small and fits the buffer in each case below, so the refusals come from the
    // scaling, the channel or the memory description.
    const VRect area{0, 0, 10, 10};
    // Extents of 0 or less.
    EXPECT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, PSScaling{{0, 0, 10, 10}, {0, 0, 0, 10}}, desc),
        kSPBadParameterError);
    EXPECT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, PSScaling{{0, 10, 10, 0}, {0, 0, 10, 10}}, desc),
        kSPBadParameterError);
    // A source outside the channel, a channel level 0 lacks.
    EXPECT_EQ(ReadPortScaled(
                  *pyramid, ChannelId_Alpha, area, PSScaling{{kHeight + 1, 0, kHeight + 11, 10}, {0, 0, 10, 10}}, desc),
        kResultFailure);
    // The missing channel gives kResultFailure here, whereas ReadPortLevel answers
    // kSPBadParameterError for the same channel. Callers that tell the two codes apart depend on
    // this difference.
    EXPECT_EQ(
        ReadPortScaled(*pyramid, ChannelId_Red, area, PSScaling{{0, 0, 10, 10}, {0, 0, 10, 10}}, desc), kResultFailure);
    // A destination far beyond memory: -1, not an overflowing size.
    EXPECT_EQ(
        ReadPortScaled(*pyramid, ChannelId_Alpha, area, PSScaling{{0, 0, 1, 1}, {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}}, desc),
        kResultFailure);
    // A refused memory description.
    PixelMemoryDesc odd{out.data(), 64 * 8, 8, 0, 24};
    EXPECT_EQ(ReadPortScaled(*pyramid, ChannelId_Alpha, area, PSScaling{{0, 0, 10, 10}, {0, 0, 10, 10}}, odd),
        kSPBadParameterError);
    for (const uint8_t b : out)
        ASSERT_EQ(b, kSentinel);
}
