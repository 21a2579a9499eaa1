// The region drivers over real channels: the splitting of destination tiles into pieces, clipping
// to the destination and to sources placed at any offset (negative ones and sources smaller than
// the target), filling the clipped-off part, the shortcut answers (fill with one value, share a
// source tile, keep the destination), copy-on-write (sharing asserted on the descriptors),
// in-place runs at offset zero and at other offsets, progress totals and stop requests, and whole
// mask blends and products against the reference model element by element.

#include "datastorage/channels/DataChannel.h"
#include "kernels/SimdSwitch.h"
#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/DataProcessingMul3.h"
#include "processing/ProcessChannels.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/Mul3Reference.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

// A whole channel's elements in a plain array, row after row.
class Elements
{
public:
    // Takes a snapshot: the elements are copied out once here, so later writes to the channel do
    // not show. The tests rely on this when they build a "before" object ahead of a run that
    // writes into the same channel.
    explicit Elements(const DataChannel& channel)
        : width_(channel.width())
        , fmt_(fmtOf(channel.channelType()))
        , bytes_(size_t(channel.width()) * size_t(channel.height()) * size_t(channel.elementSize()))
    {
        // The pitch is the bare row size, so rows lie packed with no padding between them; at()
        // computes its offsets on that basis.
        EXPECT_TRUE(
            channel.readRect(channel.bounds(), bytes_.data(), int64_t(channel.width()) * channel.elementSize()));
    }

    // Widening y first keeps the index arithmetic in size_t. There is no range check, so callers
    // test coverage before asking. In a 200 wide channel, (3, 2) is element 2 * 200 + 3 = 403,
    // scaled by the element size.
    Val at(int x, int y) const { return load(fmt_, bytes_.data() + (size_t(y) * width_ + x) * elementSize(fmt_)); }

private:
    int width_;
    Fmt fmt_;
    std::vector<uint8_t> bytes_;
};

// Builds the elements in a packed array, calling the function once per element row by row, and
// writes them with a single writeRect over the whole bounds.
DataChannel::ptr_t makeChannel(int width, int height, ChannelType type, const std::function<Val(int, int)>& value)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(width, height), type));
    const Fmt f = fmtOf(type);
    std::vector<uint8_t> bytes(size_t(width) * height * elementSize(f));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The tag is overwritten with the channel's own format so that store() writes that
            // format. This retags and does not convert, so the function has to return values
            // already meant for this channel type.
            Val v = value(x, y);
            v.fmt = f;
            store(v, bytes.data() + (size_t(y) * width + x) * elementSize(f));
        }
    EXPECT_TRUE(channel->writeRect(channel->bounds(), bytes.data(), int64_t(width) * elementSize(f)));
    return channel;
}

// Seeded values of the format: integers over their range, floats mostly in 0..1 with a few
// outside and a NaN now and then.
std::function<Val(int, int)> randomValues(ChannelType type, uint32_t seed)
{
    return [type, seed](int x, int y) {
        // A fresh generator is seeded from the seed and the coordinates for each element, so a
        // value depends on its place and not on the order of calls. Two channels made with the
        // same type and seed therefore hold the same elements wherever they overlap.
        std::mt19937 rng(seed * 7919u + uint32_t(y) * 4099u + uint32_t(x));
        const uint32_t r = rng();
        if (type == -1)
            return Val::u8(r);
        if (type == -2)
            return Val::u16(r);
        // The single draw decides both whether the element is a NaN and, if not, its value, so
        // about one element in 97 is a NaN.
        if (r % 97 == 0)
            return Val::f32(std::numeric_limits<float>::quiet_NaN());
        // The remainder runs from 0 to 1099, which gives -0.05 up to about 1.049: a little below 0
        // and a little above 1, so the clamping of levels gets exercised too.
        return Val::f32(float(r % 1100) / 1000.0f - 0.05f);
    };
}

std::function<Val(int, int)> constant(Val v)
{
    return [v](int, int) { return v; };
}

// Forces the SIMD switch for one scope. The destructor also runs when a failed ASSERT returns
// early from a test, so a forced setting does not leak into the tests that follow.
class SimdSwitchGuard
{
public:
    explicit SimdSwitchGuard(int value) { setSse2Available(value); }
    // Detects afresh instead of restoring the earlier setting, so guards must not be nested: the
    // inner one would end the outer one's setting as well.
    ~SimdSwitchGuard() { redetectSse2(); }
};

// The target holds a plain pointer to the channel, so the channel has to outlive the run. The fill
// value is a byte whatever the channel's type; the driver scales it, as 200 becomes 51400 in a
// 16-bit channel.
ProcessTarget targetOf(DataChannel& channel, const DataRegion& region, bool fill = false, uint8_t fillValue = 0)
{
    ProcessTarget t;
    t.channel = &channel;
    t.region = region;
    t.fillOutside = fill;
    t.fillValue = fillValue;
    return t;
}

// Covers exactly the channel's bounds and leaves filling off, so elements that no source covers
// keep their old values.
ProcessTarget wholeOf(DataChannel& channel)
{
    return targetOf(channel, DataRegion(channel.bounds()));
}

// ---- splitting ----------------------------------------------------------------------------

TEST(ClipRegionToTile, SourceHalfATileAcrossSplitsIntoTwoColumns)
{
    // The offset is added to a destination coordinate to get the source coordinate. Destination
    // columns 64 to 128 read source columns 32 to 96, which cross the source's tile edge at 64, so
    // the cut falls at 64 + 32 = 96. Rows are not shifted and need no cut.
    const DataRect e(32, 0, 320, 256);
    std::vector<DataRect> pieces;
    ClipRegionToTile(DataRect(64, 64, 128, 128), pieces, e, DataRect(0, 0, 288, 256), QPoint(-32, 0));
    const std::vector<DataRect> expected = {DataRect(64, 64, 96, 128), DataRect(96, 64, 128, 128)};
    EXPECT_EQ(pieces, expected);
}

TEST(ClipRegionToTile, SourceAtTenTenSplitsIntoFourInOrder)
{
    // Destination 64 to 128 reads source 54 to 118 on both axes, so the source's tile edge at 64
    // cuts at 74 both ways. The expected list also fixes the order: left to right within a row of
    // pieces, then downwards.
    const DataRect e(10, 10, 300, 300);
    const DataRect sourceClip(0, 0, 290, 290);
    std::vector<DataRect> pieces;
    ClipRegionToTile(DataRect(64, 64, 128, 128), pieces, e, sourceClip, QPoint(-10, -10));
    const std::vector<DataRect> expected
        = {DataRect(64, 64, 74, 74), DataRect(74, 64, 128, 74), DataRect(64, 74, 74, 128), DataRect(74, 74, 128, 128)};
    EXPECT_EQ(pieces, expected);

    // The destination's first, partial tile reads source 0 to 54, which lies inside one source
    // tile, so it stays in one piece.
    pieces.clear();
    ClipRegionToTile(DataRect(10, 10, 64, 64), pieces, e, sourceClip, QPoint(-10, -10));
    EXPECT_EQ(pieces, std::vector<DataRect>{DataRect(10, 10, 64, 64)});
}

TEST(ClipRegionToTile, ThreeSourcesGiveAtMostSixteenPiecesEachInOneTileOfEach)
{
    // The second source reads columns 123 to 187 and the third 88 to 152; both cross 128, which
    // cuts the destination at columns 133 and 168. Rows are cut at 135 and 161 in the same way,
    // while the first source is aligned and adds no cut.
    const DataRect e(0, 0, 512, 512);
    const DataRect clips[3] = {DataRect(0, 0, 512, 512), DataRect(-5, -7, 507, 505), DataRect(-40, -33, 472, 479)};
    const QPoint offsets[3] = {QPoint(0, 0), QPoint(-5, -7), QPoint(-40, -33)};
    std::vector<DataRect> pieces;
    ClipRegionToTile(DataRect(128, 128, 192, 192), pieces, e, clips, offsets);
    // A destination tile is as wide as a source tile, so a source has at most one tile edge
    // strictly inside it on an axis. Three sources make at most three cuts, hence four columns by
    // four rows.
    EXPECT_LE(pieces.size(), 16u);
    int64_t area = 0;
    for (const DataRect& p : pieces) {
        area += p.width() * p.height();
        for (int k = 0; k < 3; ++k) {
            const int l = p.left + offsets[k].x(), t = p.top + offsets[k].y();
            // Right and bottom are exclusive, so the last element of the piece is one less.
            const int r = p.right - 1 + offsets[k].x(), b = p.bottom - 1 + offsets[k].y();
            // Integer division truncates toward zero, which would put -5 and 5 in the same tile.
            // Adding 64 first keeps coordinates down to -64 apart from the tile that starts at 0:
            // (-5 + 64) / 64 is 0, while (5 + 64) / 64 is 1.
            EXPECT_EQ((l + 64) / 64, (r + 64) / 64);
            EXPECT_EQ((t + 64) / 64, (b + 64) / 64);
        }
    }
    // Pieces that are each inside one source tile could still leave part of the destination tile
    // out; the sum of their areas has to be the whole tile.
    EXPECT_EQ(area, 64 * 64);
}

// ---- invert over channels -------------------------------------------------------------------

TEST(ProcessChannels, InvertInPlaceTurnsUniformTilesIntoUniformTiles)
{
    // At 150 by 70 the channel has three tile columns and two tile rows. Only tiles 0 and 1 are
    // whole; tile 2 is 22 columns wide and the second row is 6 high.
    DataChannel::ptr_t channel(new DataChannel(QSize(150, 70), -1)); // zeros, edge tiles partial
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    ProcessChannels2(op.get(), wholeOf(*channel), ProcessSource{channel.get(), 0, 0});
    const Elements e(*channel);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(e.at(x, y).i, 255u) << x << ", " << y;
    // The values alone would also be right in tiles written out element by element, so uniformity
    // is asked for separately, on the two whole tiles.
    EXPECT_TRUE(channel->isTileUniform(0));
    EXPECT_TRUE(channel->isTileUniform(1));
}

// A copied channel shares its tiles until one side is written. The inversion runs in place on the
// original, and the copy then serves both as proof that it was left alone and as the source of the
// expected values.
TEST(ProcessChannels, InvertInPlaceLeavesASharedCopyUntouched)
{
    for (int simd : {1, 0}) {
        const SimdSwitchGuard guard(simd);
        DataChannel::ptr_t channel = makeChannel(200, 130, -2, randomValues(-2, 5));
        DataChannel::ptr_t copy(new DataChannel(*channel));
        // Establishes that the tile really is shared beforehand; without it, the descriptors
        // differing after the run would prove nothing about copy-on-write.
        ASSERT_EQ(copy->tileDescriptor(0), channel->tileDescriptor(0));
        const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-2, -2);
        ProcessChannels2(op.get(), wholeOf(*channel), ProcessSource{channel.get(), 0, 0});
        EXPECT_NE(copy->tileDescriptor(0), channel->tileDescriptor(0));
        const Elements before(*copy), after(*channel);
        for (int y = 0; y < 130; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ(after.at(x, y).i, 65535u - before.at(x, y).i) << x << ", " << y << ", simd " << simd;
    }
}

// The destination read at another offset in place: every element comes from the channel as it
// was before the run, not from what earlier tiles of the run wrote.
TEST(ProcessChannels, InPlaceAtAnOffsetReadsTheChannelAsItWas)
{
    // With the offset (10, 7), element (64, 64) reads (54, 57), which belongs to tile 0. A run
    // that read its own output there would invert the value twice and give back the old one, so
    // the snapshot is taken before the run.
    DataChannel::ptr_t channel = makeChannel(200, 150, -1, randomValues(-1, 11));
    const Elements before(*channel);
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    ProcessChannels2(op.get(), wholeOf(*channel), ProcessSource{channel.get(), 10, 7});
    const Elements after(*channel);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            // Columns below 10 and rows below 7 have no source element, and with no fill they keep
            // what they held.
            const uint32_t expected = x >= 10 && y >= 7 ? 255u - before.at(x - 10, y - 7).i : before.at(x, y).i;
            ASSERT_EQ(after.at(x, y).i, expected) << x << ", " << y;
        }
}

// ---- clipping and filling -------------------------------------------------------------------

TEST(ProcessChannels, RegionBeyondTheChannelIsCutAndTheRestFilledConverted)
{
    // A new channel starts as zeros, so an element the run does not touch can be told from a
    // filled one (51400) and from an inverted one (250 * 257 = 64250).
    DataChannel::ptr_t dst(new DataChannel(QSize(100, 100), -2));
    DataChannel::ptr_t src = makeChannel(50, 40, -1, constant(Val::u8(5)));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-2, -1);
    // The region reaches past the channel on every side; the source covers (20, 30) to (70, 70).
    ProcessChannels2(
        op.get(), targetOf(*dst, DataRegion(DataRect(-30, -20, 130, 90)), true, 200), ProcessSource{src.get(), 20, 30});
    const Elements e(*dst);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // The fill byte is converted to the channel's type just as a level is: multiplying by
            // 257 takes 255 to 65535. Rows from 90 on are tested first below, because the region
            // ends there although the channel goes on.
            uint32_t expected = 51400; // 200 * 257
            if (y >= 90)
                expected = 0; // outside the region: untouched
            else if (x >= 20 && x < 70 && y >= 30 && y < 70)
                expected = 250u * 257u;
            ASSERT_EQ(e.at(x, y).i, expected) << x << ", " << y;
        }
}

// A source placed at (-10, -5) has its first columns and rows cut off: destination (0, 0) reads
// source (10, 5). The 70 by 60 source then reaches destination column 59 and row 54, and the rest
// keeps its 9.
TEST(ProcessChannels, NegativeSourceOffsetsAndSmallerSourcesWithoutFill)
{
    DataChannel::ptr_t dst = makeChannel(130, 90, -1, constant(Val::u8(9)));
    DataChannel::ptr_t src = makeChannel(70, 60, -1, randomValues(-1, 3));
    const Elements s(*src);
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    ProcessChannels2(op.get(), wholeOf(*dst), ProcessSource{src.get(), -10, -5});
    const Elements e(*dst);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 130; ++x) {
            // The lower bounds need no test, since x + 10 and y + 5 cannot be negative here.
            const bool covered = x + 10 < 70 && y + 5 < 60;
            const uint32_t expected = covered ? 255u - s.at(x + 10, y + 5).i : 9u;
            ASSERT_EQ(e.at(x, y).i, expected) << x << ", " << y;
        }
}

TEST(ProcessChannels, RegionOutsideTheSourceDoesNothingEvenWithFill)
{
    // The source ends at column and row 20 while the region starts at 50. Filling completes a
    // region that the source covers in part; with no overlap at all, even the region keeps its 9.
    DataChannel::ptr_t dst = makeChannel(100, 100, -1, constant(Val::u8(9)));
    DataChannel::ptr_t src = makeChannel(20, 20, -1, constant(Val::u8(1)));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    ProcessChannels2(
        op.get(), targetOf(*dst, DataRegion(DataRect(50, 50, 90, 90)), true, 77), ProcessSource{src.get(), 0, 0});
    const Elements e(*dst);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(e.at(x, y).i, 9u);
}

// ---- shortcuts through the driver ------------------------------------------------------------

TEST(ProcessChannels, ShortcutToASourceSharesItsWholeTiles)
{
    // The mask is a new channel and so all zeros, which makes the blend equal to its first source.
    // The channels are exactly two by two tiles, so each piece is a whole tile that can be shared
    // by its descriptor.
    DataChannel::ptr_t a = makeChannel(128, 128, -2, randomValues(-2, 21));
    DataChannel::ptr_t b = makeChannel(128, 128, -2, randomValues(-2, 22));
    DataChannel::ptr_t zeroMask(new DataChannel(QSize(128, 128), -1));
    DataChannel::ptr_t dst(new DataChannel(QSize(128, 128), -2));
    const BaseDataProcessing::ptr_t op = CreateIpol3Processing(-2, -2, -2, -1);
    ProcessChannels4(op.get(), wholeOf(*dst), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
        ProcessSource{zeroMask.get(), 0, 0});
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(dst->tileDescriptor(t), a->tileDescriptor(t)) << t; // shared, not copied

    // Another element type is converted, not shared.
    DataChannel::ptr_t dst8(new DataChannel(QSize(128, 128), -1));
    // The mask still picks the first source, but a 16-bit tile cannot stand in for an 8-bit one.
    // The expected conversion is (v + 127) / 257: 129 gives 0, 130 gives 1 and 65535 gives 255.
    const BaseDataProcessing::ptr_t op8 = CreateIpol3Processing(-1, -2, -2, -1);
    ProcessChannels4(op8.get(), wholeOf(*dst8), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
        ProcessSource{zeroMask.get(), 0, 0});
    const Elements e(*dst8), ea(*a);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(e.at(x, y).i, (ea.at(x, y).i + 127u) / 257u);
}

// A full mask picks the second source, which here is the output itself, so the driver has nothing
// to write. The descriptor taken before the run is compared afterwards, since equal values alone
// would not tell a kept tile from a copied one.
TEST(ProcessChannels, FullMaskKeepsTheOutputInPlace)
{
    DataChannel::ptr_t input = makeChannel(100, 80, -1, randomValues(-1, 31));
    DataChannel::ptr_t output = makeChannel(100, 80, -1, randomValues(-1, 32));
    DataChannel::ptr_t mask = makeChannel(100, 80, -1, constant(Val::u8(255)));
    const Elements before(*output);
    const TileDescriptor* tile0 = output->tileDescriptor(0);
    const BaseDataProcessing::ptr_t op = CreateIpol3Processing(-1, -1, -1, -1);
    ProcessChannels4(op.get(), wholeOf(*output), ProcessSource{input.get(), 0, 0}, ProcessSource{output.get(), 0, 0},
        ProcessSource{mask.get(), 0, 0});
    const Elements after(*output);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(after.at(x, y).i, before.at(x, y).i);
    EXPECT_EQ(output->tileDescriptor(0), tile0); // kept as it is, not copied
}

// The blend the plug-in host runs over an output that still shares the input's tiles where the
// filter wrote nothing (a copy of the input, its first rows rewritten). Where the blend gives
// the piece back unchanged (a mask tile of 0 or full, or any mask over integer samples that are
// the input's own) the output tile stays the input's: no private copy of the same bytes. Float
// mixes of equal values round, so they are computed. Values match the model everywhere.
TEST(ProcessChannels, BlendOverAnOutputSharingTheInputKeepsItShared)
{
    enum class Mask { Zero, Full, Half, Varied };
    struct Case
    {
        const char* name;
        ChannelType type; // input and output
        ChannelType maskType;
        Mask mask;
    };
    // The rows cover both outcomes: the output's tiles stay shared for integer samples under any
    // of these masks and for floats under a zero or full mask, while the two mixed float rows are
    // checked for their values alone.
    const Case cases[] = {
        {"u8 zero", -1, -1, Mask::Zero},
        {"u8 full", -1, -1, Mask::Full},
        {"u8 half", -1, -1, Mask::Half},
        {"u8 varied", -1, -1, Mask::Varied},
        {"u8 under a u16 mask", -1, -2, Mask::Varied},
        {"u8 under a float mask", -1, -3, Mask::Varied},
        {"u8 under a uniform float mask", -1, -3, Mask::Half},
        {"u16 full", -2, -1, Mask::Full},
        {"u16 half", -2, -2, Mask::Half},
        {"u16 varied", -2, -2, Mask::Varied},
        {"float full", -3, -3, Mask::Full},
        {"float zero", -3, -1, Mask::Zero},
        {"float half", -3, -3, Mask::Half},
        {"float varied", -3, -1, Mask::Varied},
    };
    // Two tile rows and a part, three tile columns and a part: edge pieces as well as whole tiles.
    const int w = 200, h = 150, written = 10;
    for (const Case& c : cases) {
        const Fmt mf = fmtOf(c.maskType);
        const Val full = mf == Fmt::U8 ? Val::u8(255) : mf == Fmt::U16 ? Val::u16(65535) : Val::f32(1.0f);
        // A uniform level strictly between zero and full, so that neither of the two mask
        // shortcuts applies and the equality of the samples is what keeps a tile shared.
        const Val half = mf == Fmt::U8 ? Val::u8(128) : mf == Fmt::U16 ? Val::u16(30000) : Val::f32(0.4f);
        // This stays in place for the zero masks. It is an 8-bit value, and both rows with a zero
        // mask do use an 8-bit mask channel; makeChannel does not convert, so a zero row of
        // another mask type would need a value of that type.
        std::function<Val(int, int)> maskValue = constant(Val::u8(0));
        if (c.mask == Mask::Full)
            maskValue = constant(full);
        else if (c.mask == Mask::Half)
            maskValue = constant(half);
        else if (c.mask == Mask::Varied)
            maskValue = randomValues(c.maskType, 63);
        // Made once per row of the table because the runs only read them. The output is written
        // and so is built anew for each SIMD setting.
        const DataChannel::ptr_t input = makeChannel(w, h, c.type, randomValues(c.type, 61));
        const DataChannel::ptr_t rows = makeChannel(w, written, c.type, randomValues(c.type, 62));
        const DataChannel::ptr_t mask = makeChannel(w, h, c.maskType, maskValue);
        for (int simd : {1, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << ", simd " << simd);
            const SimdSwitchGuard guard(simd);
            // The copy starts out sharing the input's tiles. Rewriting the first 10 rows then
            // parts the two in the first tile row, leaving the tile rows below shared.
            DataChannel::ptr_t output(new DataChannel(*input));
            output->copyRect(*rows, rows->bounds(), QPoint(0, 0));
            // The output is both a source and the destination, so its elements have to be captured
            // before the run overwrites them.
            const Elements in(*input), out(*output), m(*mask);
            const BaseDataProcessing::ptr_t op = CreateIpol3Processing(c.type, c.type, c.type, c.maskType);
            ProcessChannels4(op.get(), wholeOf(*output), ProcessSource{input.get(), 0, 0},
                ProcessSource{output.get(), 0, 0}, ProcessSource{mask.get(), 0, 0});

            const Elements result(*output);
            const Fmt f = fmtOf(c.type);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    Val expected = ipol3(f, in.at(x, y), out.at(x, y), m.at(x, y));
                    // Under a uniform zero or full mask the blend hands one source over bit for
                    // bit. The model's arithmetic could round a float or alter a NaN, so its
                    // result is replaced by the source element itself.
                    if (c.mask == Mask::Zero)
                        expected = in.at(x, y);
                    else if (c.mask == Mask::Full)
                        expected = out.at(x, y);
                    ASSERT_TRUE(sameBits(result.at(x, y), expected))
                        << x << ", " << y << ": " << result.at(x, y).i << " instead of " << expected.i;
                }
            // The check starts at the first tile of the second tile row, as the 10 rewritten rows
            // lie in the first. A 200 wide channel has four tile columns, so with three tile rows
            // tiles 4 to 11 are compared.
            const bool kept = c.mask == Mask::Zero || c.mask == Mask::Full || c.type != -3;
            for (int t = output->tileIndex(0, 1); kept && t < output->tileCount(); ++t)
                EXPECT_EQ(output->tileDescriptor(t), input->tileDescriptor(t)) << "tile " << t;
        }
    }
}

TEST(ProcessChannels, UniformFactorsBecomeUniformTiles)
{
    // No factor has to be uniform over the whole channel: the third is 0 in the left tile and 255
    // in the right, which is uniform within each. The destination starts with random floats, so
    // uniform tiles afterwards can only come from the run.
    DataChannel::ptr_t a = makeChannel(128, 64, -1, constant(Val::u8(128)));
    DataChannel::ptr_t b = makeChannel(128, 64, -2, constant(Val::u16(65535)));
    DataChannel::ptr_t c = makeChannel(128, 64, -1, [](int x, int) { return Val::u8(x < 64 ? 0 : 255); });
    DataChannel::ptr_t dst = makeChannel(128, 64, -3, randomValues(-3, 1));
    const BaseDataProcessing::ptr_t op = CreateMul3Processing(-3, -1, -2, -1);
    ProcessChannels4(op.get(), wholeOf(*dst), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
        ProcessSource{c.get(), 0, 0});
    EXPECT_TRUE(dst->isTileUniform(0));
    EXPECT_TRUE(dst->isTileUniform(1));
    const Elements e(*dst);
    EXPECT_EQ(e.at(0, 0).x, 0.0f); // the zero factor, converted
    // Column 100 lies in tile 1, where the third factor is 255, so the model is asked for the
    // product of 128, 65535 and 255 in their own types.
    EXPECT_EQ(e.at(100, 30).x, mul3(Fmt::F32, Val::u8(128), Val::u16(65535), Val::u8(255)).x);
}

// A uniform zero factor makes the piece zero whatever the others hold, NaN and out-of-range
// floats included; whole tiles become the shared uniform zero tile, partial ones are filled.
TEST(ProcessChannels, UniformZeroFactorZeroesThePieceWhateverTheOthersHold)
{
    // The second factor is a new channel and so all zeros. The third is NaN everywhere and placed
    // at column 3, so columns 0 to 2 are not covered and keep 777, and its shifted tile edges also
    // cut the destination tiles into partial pieces.
    DataChannel::ptr_t a = makeChannel(100, 70, -3, randomValues(-3, 71));
    DataChannel::ptr_t b(new DataChannel(QSize(100, 70), -1));
    DataChannel::ptr_t c = makeChannel(100, 70, -3, constant(Val::f32(std::numeric_limits<float>::quiet_NaN())));
    DataChannel::ptr_t dst = makeChannel(100, 70, -2, constant(Val::u16(777)));
    const BaseDataProcessing::ptr_t op = CreateMul3Processing(-2, -3, -1, -3);
    ProcessChannels4(op.get(), wholeOf(*dst), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 0, 0},
        ProcessSource{c.get(), 3, 0});
    const Elements e(*dst);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(e.at(x, y).i, x >= 3 ? 0u : 777u) << x << ", " << y;
}

// ---- whole runs against the model -----------------------------------------------------------

// The mask blend the plug-in host runs (output in place as B), over a mask whose tiles are
// uniform 0, uniform full, uniform in between and varied, with the sources at offsets that cut
// every tile; with the SIMD switch on and off.
TEST(ProcessChannels, MaskBlendMatchesTheModelElementByElement)
{
    // The width gives three tile columns, and the factor 3 in the tile number below depends on
    // that; a width outside 129 to 192 would need another factor. Tiles 0, 4 and 8 are zero, 1 and
    // 5 full, 2 and 6 in between, 3 and 7 varied.
    const int w = 190, h = 140;
    auto maskValue = [](int x, int y) {
        const int tile = x / 64 + 3 * (y / 64);
        switch (tile % 4) {
        case 0:
            return Val::u16(0);
        case 1:
            return Val::u16(65535);
        case 2:
            return Val::u16(30000);
        default:
            return Val::u16(uint32_t(x * 523 + y * 977));
        }
    };
    for (int simd : {1, 0})
        for (QPoint inputOffset : {QPoint(0, 0), QPoint(10, -3)}) {
            const SimdSwitchGuard guard(simd);
            DataChannel::ptr_t input = makeChannel(w, h, -3, randomValues(-3, 41));
            DataChannel::ptr_t output = makeChannel(w, h, -1, randomValues(-1, 42));
            DataChannel::ptr_t mask = makeChannel(w, h, -2, maskValue);
            // Captured before the run, because the output is also the blend's second source.
            const Elements in(*input), out(*output), m(*mask);
            const BaseDataProcessing::ptr_t op = CreateIpol3Processing(-1, -3, -1, -2);
            ProcessChannels4(op.get(), wholeOf(*output), ProcessSource{input.get(), inputOffset.x(), inputOffset.y()},
                ProcessSource{output.get(), 0, 0}, ProcessSource{mask.get(), 0, 0});
            const Elements result(*output);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int ix = x - inputOffset.x(), iy = y - inputOffset.y();
                    const bool covered = ix >= 0 && iy >= 0 && ix < w && iy < h;
                    // A uniform zero mask tile is the input, a uniform full one the output, whatever
                    // the other holds (a NaN input included).
                    Val expected = out.at(x, y);
                    // The tile number is tested as well as the value: a single 0 inside a varied
                    // tile goes through the blend like its neighbours, so for it the model is
                    // asked and not the plain conversion.
                    if (covered && m.at(x, y).i == 0 && (x / 64 + 3 * (y / 64)) % 4 == 0)
                        expected = convert(in.at(ix, iy), Fmt::U8);
                    else if (covered && (x / 64 + 3 * (y / 64)) % 4 != 1)
                        expected = ipol3(Fmt::U8, in.at(ix, iy), out.at(x, y), m.at(x, y));
                    ASSERT_TRUE(sameBits(result.at(x, y), expected))
                        << x << ", " << y << ", simd " << simd << ", offset " << inputOffset.x() << ": "
                        << result.at(x, y).i << " instead of " << expected.i;
                }
        }
}

// The blend at half opacity in place on an output whose tiles a copy shares: the output's own
// elements are read through its write access (no read pin of their own), from the private copy
// the write makes, at each piece's place when the input's tiles cut the output's into pieces.
template <ChannelType T> void ExpectBlendInPlaceOnSharedTiles()
{
    // The output is blended with itself as second source while a copy holds on to its tiles. Two
    // things are checked at every element: the result against the model, and the copy against the
    // elements from before the run.
    const int w = 190, h = 140;
    for (int simd : {1, 0})
        for (QPoint inputOffset : {QPoint(0, 0), QPoint(10, -3)}) {
            const SimdSwitchGuard guard(simd);
            DataChannel::ptr_t input = makeChannel(w, h, T, randomValues(T, 51));
            DataChannel::ptr_t output = makeChannel(w, h, T, randomValues(T, 52));
            DataChannel::ptr_t mask = makeChannel(w, h, T, randomValues(T, 53));
            // Made before the run so that the output's tiles are shared when the first write
            // comes; the write then has to go to a private copy, and the blend has to read the old
            // values from there.
            const DataChannel::ptr_t kept(new DataChannel(*output));
            const Elements in(*input), out(*output), m(*mask);
            // The concrete template is used instead of the factory because the test needs the
            // operation's own opacityK() for the model.
            DataProcessing_ipol3<T, T, T, T> op;
            op.setOpacity(0.5f);
            // The model gets the opacity as the operation has rounded it, so both sides work with
            // the same integer. Any type other than -1 is taken as 16-bit, which fits the two
            // integer instantiations; a float one would need a branch of its own.
            const Val k = T == -1 ? Val::u8(op.opacityK()) : Val::u16(op.opacityK());
            ProcessChannels4(&op, wholeOf(*output), ProcessSource{input.get(), inputOffset.x(), inputOffset.y()},
                ProcessSource{output.get(), 0, 0}, ProcessSource{mask.get(), 0, 0});
            const Elements result(*output), unchanged(*kept);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int ix = x - inputOffset.x(), iy = y - inputOffset.y();
                    const bool covered = ix >= 0 && iy >= 0 && ix < w && iy < h;
                    const Val expected
                        = covered ? ipol3wk(fmtOf(T), k, in.at(ix, iy), out.at(x, y), m.at(x, y)) : out.at(x, y);
                    ASSERT_TRUE(sameBits(result.at(x, y), expected))
                        << x << ", " << y << ", simd " << simd << ", offset " << inputOffset.x() << ": "
                        << result.at(x, y).i << " instead of " << expected.i;
                    ASSERT_TRUE(sameBits(unchanged.at(x, y), out.at(x, y))) << x << ", " << y;
                }
        }
}

TEST(ProcessChannels, BlendInPlaceOnSharedTilesMatchesTheModel)
{
    // One instantiation for 8-bit and one for 16-bit elements, with input, output and mask of the
    // same type in both.
    ExpectBlendInPlaceOnSharedTiles<-1>();
    ExpectBlendInPlaceOnSharedTiles<-2>();
}

TEST(ProcessChannels, ProductWithUnalignedSourcesMatchesTheModel)
{
    const int w = 160, h = 100;
    for (int simd : {1, 0}) {
        const SimdSwitchGuard guard(simd);
        DataChannel::ptr_t a = makeChannel(w, h, -1, randomValues(-1, 51));
        DataChannel::ptr_t b = makeChannel(w, h, -2, randomValues(-2, 52));
        DataChannel::ptr_t c = makeChannel(w, h, -3, randomValues(-3, 53));
        DataChannel::ptr_t dst = makeChannel(w, h, -2, constant(Val::u16(4321)));
        const Elements ea(*a), eb(*b), ec(*c);
        const BaseDataProcessing::ptr_t op = CreateMul3Processing(-2, -1, -2, -3);
        // The two rectangles meet at row 40 without overlapping, so no element is processed twice.
        // Elements outside them must keep 4321 even where the sources would cover them.
        DataRegion region(DataRect(3, 2, 150, 40));
        region.add(DataRect(20, 40, 140, 97));
        ProcessChannels4(op.get(), targetOf(*dst, region), ProcessSource{a.get(), 0, 0}, ProcessSource{b.get(), 5, 9},
            ProcessSource{c.get(), -17, 33});
        const Elements e(*dst);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inRegion
                    = (x >= 3 && x < 150 && y >= 2 && y < 40) || (x >= 20 && x < 140 && y >= 40 && y < 97);
                // Coverage is the intersection of the three sources: column 5 and row 9 from the
                // second, columns below 143 and row 33 from the third. Together that is columns 5
                // to 142 from row 33 on; the bounds left out hold for any element of the
                // destination.
                const bool covered = x - 5 >= 0 && y - 9 >= 0 && x + 17 < w && y - 33 >= 0;
                // The model is evaluated only for covered elements, which matters because at()
                // would otherwise index outside its array.
                const Val expected = inRegion && covered
                    ? mul3(Fmt::U16, ea.at(x, y), eb.at(x - 5, y - 9), ec.at(x + 17, y - 33))
                    : Val::u16(4321);
                ASSERT_EQ(e.at(x, y).i, expected.i) << x << ", " << y << ", simd " << simd;
            }
    }
}

// A new channel with the elements of another and tiles of its own.
DataChannel::ptr_t copyOfElements(const DataChannel& source)
{
    // Goes through a plain buffer on purpose. The copy constructor would share the source's tiles,
    // and a test that counts on unshared tiles would start from the wrong state.
    DataChannel::ptr_t channel(new DataChannel(source.size(), source.channelType()));
    const int64_t pitch = int64_t(source.width()) * source.elementSize();
    std::vector<uint8_t> bytes(size_t(pitch) * size_t(source.height()));
    EXPECT_TRUE(source.readRect(source.bounds(), bytes.data(), pitch));
    EXPECT_TRUE(channel->writeRect(channel->bounds(), bytes.data(), pitch));
    return channel;
}

// Equal values: the same integer, or floats equal as numbers (a zero's sign depends on the path,
// kernel or element loop) or both NaN.
bool sameValue(Val a, Val b)
{
    // Comparing as numbers makes 0.0 and -0.0 equal, which a comparison of bits would not. A NaN
    // is unequal even to itself, so a pair of them has to be accepted explicitly.
    if (a.fmt == Fmt::F32 && b.fmt == Fmt::F32)
        return a.x == b.x || (std::isnan(a.x) && std::isnan(b.x));
    return sameBits(a, b);
}

// Sources that are one channel given twice, channels sharing tiles by copy-on-write, and the
// destination itself in place, each read as it was before the run; shared copies are kept.
TEST(ProcessChannels, ProductOfSourcesThatShareTiles)
{
    const int w = 140, h = 100;
    // The values serve as indices into both the channels and the snapshots below, so their order
    // has to match the order in which those arrays are filled.
    enum Channel
    {
        A,
        CopyOfA,
        C,
        Dst,
        CopyOfDst
    };
    struct Case
    {
        const char* name;
        Channel sources[3];
        QPoint offsets[3];
    } cases[] = {
        {"one channel twice", {A, A, C}, {{0, 0}, {0, 0}, {0, 0}}},
        {"one channel twice at two offsets", {A, A, C}, {{0, 0}, {5, 9}, {0, 0}}},
        {"a copy sharing every tile", {A, CopyOfA, CopyOfA}, {{0, 0}, {0, 0}, {0, 0}}},
        {"a copy sharing every tile at an offset", {CopyOfA, A, C}, {{0, 0}, {-7, 3}, {0, 0}}},
        {"the destination twice in place", {Dst, C, Dst}, {{0, 0}, {0, 0}, {0, 0}}},
        {"the destination in place and its copy", {Dst, CopyOfDst, C}, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (ChannelType type : {ChannelType(-2), ChannelType(-3)}) {
        const DataChannel::ptr_t madeA = makeChannel(w, h, type, randomValues(type, 81));
        const DataChannel::ptr_t madeC = makeChannel(w, h, type, randomValues(type, 82));
        const DataChannel::ptr_t madeDst = makeChannel(w, h, type, randomValues(type, 83));
        const Elements a(*madeA), c(*madeC), d(*madeDst);
        // A copy has the same elements as its original, so both entries point to one snapshot.
        // These were taken before any run, which is what makes "as it was before" checkable for
        // sources that are the destination.
        const Elements* before[5] = {&a, &a, &c, &d, &d};
        for (int simd : {1, 0})
            for (const Case& test : cases) {
                SCOPED_TRACE(testing::Message() << test.name << ", type " << type << ", simd " << simd);
                const SimdSwitchGuard guard(simd);
                // Fresh channels of the same elements: each tile held by these channels alone.
                DataChannel::ptr_t channels[5];
                // The order matters: a copy can be made only once its original exists. Building
                // the five channels anew in each pass keeps a tile written or shared in one case
                // from carrying over into the next.
                channels[A] = copyOfElements(*madeA);
                channels[CopyOfA] = new DataChannel(*channels[A]);
                channels[C] = copyOfElements(*madeC);
                channels[Dst] = copyOfElements(*madeDst);
                channels[CopyOfDst] = new DataChannel(*channels[Dst]);
                const BaseDataProcessing::ptr_t op = CreateMul3Processing(type, type, type, type);
                ProcessSource sources[3];
                for (int k = 0; k < 3; ++k)
                    sources[k]
                        = ProcessSource{channels[test.sources[k]].get(), test.offsets[k].x(), test.offsets[k].y()};
                // The destination is the same channel in all cases, also in those where it is
                // among the sources.
                ProcessChannels4(op.get(), wholeOf(*channels[Dst]), sources[0], sources[1], sources[2]);
                const Elements result(*channels[Dst]), keptA(*channels[CopyOfA]), keptDst(*channels[CopyOfDst]);
                const Fmt f = fmtOf(type);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // The copies must come through unchanged in every case, also when the run
                        // writes the channel they share tiles with.
                        ASSERT_TRUE(sameBits(keptA.at(x, y), a.at(x, y))) << x << ", " << y;
                        ASSERT_TRUE(sameBits(keptDst.at(x, y), d.at(x, y))) << x << ", " << y;
                        Val factors[3];
                        bool covered = true;
                        // Coverage is gathered over the three sources, and a factor is read only
                        // while it still holds. After the first miss the remaining factors stay
                        // unset, which is harmless because the expected value is then the old
                        // destination element.
                        for (int k = 0; k < 3; ++k) {
                            const int sx = x - test.offsets[k].x(), sy = y - test.offsets[k].y();
                            covered = covered && sx >= 0 && sy >= 0 && sx < w && sy < h;
                            if (covered)
                                factors[k] = before[test.sources[k]]->at(sx, sy);
                        }
                        const Val expected = covered ? mul3(f, factors[0], factors[1], factors[2]) : d.at(x, y);
                        ASSERT_TRUE(sameValue(result.at(x, y), expected)) << x << ", " << y;
                    }
            }
    }
}

// ---- progress and stop ----------------------------------------------------------------------

class StopAfter : public ProcessingProgress
{
public:
    // Asks for a stop from inside the run: the driver reports each finished tile through
    // tileDone(), and the report that reaches the limit sets the flag.
    explicit StopAfter(int tiles)
        : limit_(tiles)
    { }
    void tileDone() override
    {
        // The base class does the counting, so it has to be called before the comparison; with a
        // limit of 3 the stop is then set by the third tile and not by a fourth.
        ProcessingProgress::tileDone();
        if (done >= limit_)
            stop = true;
    }

private:
    int limit_;
};

TEST(ProcessChannels, ProgressCountsEveryTileVisit)
{
    DataChannel::ptr_t channel(new DataChannel(QSize(300, 200), -1));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    // Two rectangles that share destination tiles: each visit counts.
    DataRegion region(DataRect(10, 10, 100, 50));
    region.add(DataRect(10, 50, 200, 130));
    ProcessingProgress progress;
    ProcessChannels2(op.get(), targetOf(*channel, region), ProcessSource{channel.get(), 0, 0}, &progress);
    int expected = 0;
    // Counts the tiles each rectangle touches, rounding its far edge up and its near edge down.
    // For the rectangles as given that is 2 * 1 for the first and 4 * 3 for the second, 14 visits,
    // more than the 12 tiles which the second one alone touches.
    for (const DataRect& r : region)
        expected += ((r.right + 63) / 64 - r.left / 64) * ((r.bottom + 63) / 64 - r.top / 64);
    EXPECT_EQ(progress.total, expected);
    EXPECT_EQ(progress.done, expected);
}

TEST(ProcessChannels, StopEndsTheRunBetweenTilesAndSkipsTheFill)
{
    // The region reaches to column 300 but the channel ends at 256, so the run is cut to four by
    // two tiles.
    DataChannel::ptr_t dst = makeChannel(256, 128, -1, constant(Val::u8(1)));
    DataChannel::ptr_t src = makeChannel(256, 128, -1, randomValues(-1, 61));
    const Elements s(*src);
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    StopAfter progress(3);
    ProcessChannels2(op.get(), targetOf(*dst, DataRegion(DataRect(0, 0, 300, 128)), true, 99),
        ProcessSource{src.get(), 0, 0}, &progress);
    // The total is what the whole run would have taken, so it stays 8 although the stop ends the
    // work after 3 tiles.
    EXPECT_EQ(progress.total, 8);
    EXPECT_EQ(progress.done, 3);
    const Elements e(*dst);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            // Tiles are visited row by row, so the three finished ones are the first three of the
            // top row. The rest must hold neither inverted values nor the fill value 99.
            const bool visited = y < 64 && x < 192; // tiles 0, 1, 2
            ASSERT_EQ(e.at(x, y).i, visited ? 255u - s.at(x, y).i : 1u) << x << ", " << y;
        }
}

TEST(ProcessChannels, StopSetBeforeTheRunReturnsBeforeAnyCheck)
{
    DataChannel::ptr_t dst = makeChannel(64, 64, -2, constant(Val::u16(3)));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1); // the wrong type: no fatal here
    ProcessingProgress progress;
    progress.stop = true;
    ProcessChannels2(op.get(), wholeOf(*dst), ProcessSource{dst.get(), 0, 0}, &progress);
    // A total of 0 shows that the run returned before it counted its tiles, and not merely before
    // it wrote any.
    EXPECT_EQ(progress.total, 0);
    EXPECT_EQ(Elements(*dst).at(5, 5).i, 3u);
}

// Offsets near the ends of the 32-bit range clip without overflowing: nothing is covered.
TEST(ProcessChannels, ExtremeOffsetsCoverNothing)
{
    DataChannel::ptr_t dst = makeChannel(64, 64, -1, constant(Val::u8(3)));
    DataChannel::ptr_t src = makeChannel(64, 64, -1, constant(Val::u8(1)));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    // Adding the source's width of 64 to INT32_MAX - 10 does not fit in 32 bits. Were it to wrap,
    // the source could seem to cover the destination and let the fill value 9 in, so the old 3 has
    // to survive for each offset.
    for (QPoint offset : {QPoint(INT32_MAX - 10, 0), QPoint(INT32_MIN, INT32_MIN), QPoint(0, INT32_MAX)}) {
        ProcessChannels2(op.get(),
            targetOf(*dst, DataRegion(DataRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)), true, 9),
            ProcessSource{src.get(), offset.x(), offset.y()});
        EXPECT_EQ(Elements(*dst).at(10, 10).i, 3u);
    }
}

// A missing operation or channel is refused with a message; nothing is written.
TEST(ProcessChannels, MissingOperationOrChannelIsRefused)
{
    DataChannel::ptr_t dst = makeChannel(64, 64, -1, constant(Val::u8(3)));
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    // Has to exist before the refused calls, as it collects the messages they give.
    const Vemar::Testing::MessageCapture capture;
    ProcessChannels2(nullptr, wholeOf(*dst), ProcessSource{dst.get(), 0, 0});
    ProcessChannels2(op.get(), wholeOf(*dst), ProcessSource{nullptr, 0, 0});
    ProcessTarget noChannel;
    // The region is given a real area, so that it is the missing channel that is refused and not
    // an empty request that ends early.
    noChannel.region = DataRegion(DataRect(0, 0, 8, 8));
    ProcessChannels2(op.get(), noChannel, ProcessSource{dst.get(), 0, 0});
    // One message for each of the three calls: no operation, no source channel, no destination
    // channel.
    EXPECT_EQ(Vemar::Testing::MessageCapture::messages().size(), 3u);
    EXPECT_EQ(Elements(*dst).at(0, 0).i, 3u);
}

TEST(ProcessChannelsDeathTest, TypeMismatchIsFatal)
{
    // This style runs the test binary again for the child process instead of going on from a bare
    // fork, which is the more reliable way when the process may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DataChannel::ptr_t dst(new DataChannel(QSize(64, 64), -2));
    DataChannel::ptr_t src(new DataChannel(QSize(64, 64), -1));
    // The operation agrees with the 16-bit destination, so the mismatch is left to the 8-bit
    // source, which is argument 1. The expected text is a regular expression, hence the escaped
    // parentheses.
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-2, -2);
    EXPECT_DEATH(ProcessChannels2(op.get(), wholeOf(*dst), ProcessSource{src.get(), 0, 0}),
        "Different type of argument1 \\( DataChannel: -1, Function: -2 \\)");
}

} // namespace
} // namespace Vemar::DataStorage
