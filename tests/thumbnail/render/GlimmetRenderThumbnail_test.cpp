/*
 * Runs whole documents, held as bytes, through OpenTopLevelSection and RenderThumbnail, and checks
 * the bitmap or the failure that comes out. render() is the common path, with StandInPlatform
 * supplying bitmaps, colour transforms and the answer for stored pictures. A test sets the
 * platform's flags or the reader limits before the call, then reads the platform's log and
 * counters to learn which road the renderer took. Documents come from RenderFixtures, from
 * WriteDocument or, for a damaged tile, from DocumentWithExtraChannel.
 */
#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/render/RenderThumbnail.h"
#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/ReaderErrors.h"

#include "thumbnail/FailureText.h"
#include "thumbnail/RenderFixtures.h"
#include "thumbnail/render/StandInPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using namespace VemarTest;

// The reader lives just for this call, so the returned bitmap must not depend on it. Failures pass
// through as exceptions for the caller to check.
ThumbnailBitmap render(
    const Bytes& document, std::int32_t size, StandInPlatform& platform, const ReaderLimits& limits = {})
{
    StreamReader reader(std::make_shared<MemoryByteStream>(document));
    return RenderThumbnail(OpenTopLevelSection(reader), size, platform, limits);
}

// The list is built at the first call and kept for the whole run, so the returned reference stays
// valid. The name must be in the list, because the search result is dereferenced directly.
const RenderFixture& fixture(const std::string& name)
{
    static const std::vector<RenderFixture> fixtures = RenderFixtures();
    return *std::find_if(fixtures.begin(), fixtures.end(), [&](const RenderFixture& f) { return f.name == name; });
}

// Looks for an exact log entry such as "transform Gray -> sRGB"; spaces and arrow must match what
// createTransform writes.
bool called(const StandInPlatform& platform, const std::string& call)
{
    const auto& calls = platform.colourSystem.calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class RenderFixtureTest : public ::testing::TestWithParam<RenderFixture>
{
};

TEST_P(RenderFixtureTest, GivesItsThumbnail)
{
    const RenderFixture& f = GetParam();
    StandInPlatform platform;
    const ThumbnailBitmap bitmap = render(f.document, f.size, platform);
    // A fixture may expect no thumbnail. ASSERT stops a wrongly empty bitmap here, before its
    // surface is dereferenced.
    ASSERT_EQ(static_cast<bool>(bitmap), f.drawn);
    if (!f.drawn)
        return;
    EXPECT_EQ(bitmap.width, f.width);
    EXPECT_EQ(bitmap.height, f.height);
    if (f.pixels.empty())
        return;
    // The cast holds because createBitmap in StandInPlatform makes MemoryBitmap objects.
    auto& memory = static_cast<MemoryBitmap&>(*bitmap.surface);
    // std::mismatch below walks the second range as far as the first one goes, so the sizes must
    // agree before it runs.
    ASSERT_EQ(memory.byteCount(), f.pixels.size());
    const Bytes pixels(memory.pixels(), memory.pixels() + memory.byteCount());
    const auto mismatch = std::mismatch(pixels.begin(), pixels.end(), f.pixels.begin());
    EXPECT_TRUE(mismatch.first == pixels.end()) << "first difference at byte " << (mismatch.first - pixels.begin());
}

INSTANTIATE_TEST_SUITE_P(Documents, RenderFixtureTest, ::testing::ValuesIn(RenderFixtures()), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest allows letters, digits and underscores in a parameter name, so "gray8-alpha" is
    // listed as gray8_alpha. Names must still be unique after the replacement.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(RenderThumbnailTest, EachColourModelTakesItsProfile)
{
    const struct
    {
        const char* fixture;
        const char* transform;
    } cases[] = {
        {"rgb8", "transform sRGB -> sRGB"},
        {"gray8-alpha", "transform Gray -> sRGB"},
        {"cmyk8", "transform CMYK -> sRGB"},
        {"lab8", "transform Lab -> sRGB"},
        {"embedded-profile", "transform embedded -> sRGB"},
    };
    for (const auto& c : cases) {
        StandInPlatform platform;
        render(fixture(c.fixture).document, 300, platform);
        EXPECT_TRUE(called(platform, c.transform)) << c.fixture;
    }
    StandInPlatform platform;
    render(fixture("embedded-profile").document, 300, platform);
    // The log holds the opened profile's byte count, so 200 tells which descriptor's profile was
    // taken.
    EXPECT_TRUE(called(platform, "open 200")) << "the first descriptor's profile when the index is too large";

    StandInPlatform indexed;
    render(fixture("indexed").document, 300, indexed);
    // An indexed document does without the colour system: even a request for the standard profile
    // would have logged "standard".
    EXPECT_TRUE(indexed.colourSystem.calls.empty());
    EXPECT_EQ(indexed.colourSystem.translatedColours, 0u);
}

TEST(RenderThumbnailTest, WithoutTheStandardProfileOnlyRgbIsCopied)
{
    StandInPlatform rgb;
    // standardProfile() now returns null, so a transform has no target. RGB samples still reach
    // the bitmap and equal the fixture's usual pixels; CMYK has no such fallback and leaves a 33 x
    // 70 bitmap of zero bytes.
    rgb.colourSystem.haveStandard = false;
    const ThumbnailBitmap copied = render(fixture("rgb8").document, 300, rgb);
    ASSERT_TRUE(copied);
    const Bytes& expected = fixture("rgb8").pixels;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copied.surface->pixels()));

    StandInPlatform cmyk;
    cmyk.colourSystem.haveStandard = false;
    const ThumbnailBitmap blank = render(fixture("cmyk8").document, 300, cmyk);
    ASSERT_TRUE(blank);
    const std::uint8_t* pixels = blank.surface->pixels();
    EXPECT_TRUE(std::all_of(pixels, pixels + 33 * 70 * 4, [](std::uint8_t b) { return b == 0; }));
}

TEST(RenderThumbnailTest, ARefusedTransformLeavesTheBitmapAsMade)
{
    StandInPlatform platform;
    // createTransform will return null. The renderer must still hand back the 70 x 40 bitmap, with
    // all 11200 bytes zero.
    platform.colourSystem.refuseTransforms = true;
    const ThumbnailBitmap bitmap = render(fixture("rgb8").document, 300, platform);
    ASSERT_TRUE(bitmap);
    const std::uint8_t* pixels = bitmap.surface->pixels();
    EXPECT_TRUE(std::all_of(pixels, pixels + 70 * 40 * 4, [](std::uint8_t b) { return b == 0; }));
}

TEST(RenderThumbnailTest, SmallRequestsAskForTheStoredPicture)
{
    DocumentPlan plan;
    for (int id : {2, 3, 4})
        plan.full.channels.push_back(PatternChannel(id, -1, 8, 8, id));
    plan.previewPicture = Bytes(123, 0x42);
    const Bytes document = WriteDocument(plan);

    StandInPlatform small;
    EXPECT_FALSE(render(document, 96, small)) << "the picture's result is final";
    ASSERT_EQ(small.pictureRequests.size(), 1u);
    EXPECT_EQ(small.pictureRequests[0], std::make_pair(std::uint64_t(123), std::int32_t(96)));

    StandInPlatform large;
    EXPECT_TRUE(render(document, 257, large));
    EXPECT_TRUE(large.pictureRequests.empty());
}

TEST(RenderThumbnailTest, SizesBeyondTheMemoryAccountAreRefusedBeforeAllocating)
{
    // The preview is drawn at its stored size: its bitmap counts like its tiles.
    const RenderFixture& f = fixture("preview-256");
    ReaderLimits limits;
    StandInPlatform measure;
    // Drawing once with the default limits shows that the document is good, so the refusal below
    // comes from the lowered limit.
    ASSERT_TRUE(render(f.document, 256, measure, limits));
    // Three tiles of 4096 bytes and a 40 x 30 bitmap of 4-byte pixels make 12288 + 4800 = 17088
    // bytes; the limit is 17087.
    limits.maxImageBytes = 3 * 4096 + 40 * 30 * 4 - 1; // the preview's three tiles fit, the bitmap not
    StandInPlatform platform;
    EXPECT_EQ(failureText([&] { render(f.document, 256, platform, limits); }), DamagedFileText);
    EXPECT_EQ(platform.bitmapsMade, 0);
}

TEST(RenderThumbnailTest, NegativeAndZeroSizesGiveNoThumbnail)
{
    // Such a size is answered with an empty bitmap, not an exception.
    for (std::int32_t size : {0, -1, -256}) {
        StandInPlatform platform;
        EXPECT_FALSE(render(fixture("rgb8").document, size, platform));
        EXPECT_EQ(platform.bitmapsMade, 0);
    }
}

} // namespace

namespace {

// An 80 x 70 RGB document (2 x 2 tiles a channel, zip-coded) with an extra channel (identifier 20)
// that the bitmap does not draw; `damaged` tiles of it are not zlib streams.
Bytes DocumentWithExtraChannel(bool damaged)
{
    ByteWriter store;
    store.u8(1);
    std::vector<Chunk> channels;
    // Runs on across the channels, so each refers to four records of its own: 0 to 3 for
    // identifier 2, up to 12 to 15 for identifier 20.
    std::uint32_t index = 0;
    for (int id : {2, 3, 4, 20}) {
        ByteWriter channel;
        channel.u32(80).u32(70).i8(-1).u8('T');
        const Bytes samples = PatternSamples(-1, 64, 64, id);
        for (int n = 0; n < 4; ++n, ++index) {
            // The last tile of channel 20, record 15, becomes 40 bytes of 0x5A. Its stored length
            // is still right, so the records after the count can be walked as usual and the damage
            // shows when the tile is decoded.
            const Bytes record = id == 20 && damaged && n == 3 ? Bytes(40, 0x5A) : EncodeTile(1, -1, samples);
            store.u16(static_cast<std::uint16_t>(record.size())).bytes(record);
            channel.varint(index);
        }
        channels.push_back(Chunk(25, channel.data()));
    }
    ByteWriter mask;
    // One bit for each identifier in the loop above; the two lists must be changed together.
    mask.u32((1u << 2) | (1u << 3) | (1u << 4) | (1u << 20));
    return BuildDocument(0,
        {Chunk(0x1E, store.data()), Chunk(0x80000D, DescriptorSection(std::nullopt)),
            Chunk(0x800001, BuildSection(mask.data(), channels))});
}

} // namespace

TEST(RenderThumbnailTest, ADamagedTileFailsTheRequestInAChannelNotDrawn)
{
    // Tiles are decoded as rows are read; the ones no read reaches are decoded before the request
    // ends, so damage anywhere fails it, resampled (size 40) or drawn as it is (size 300).
    for (std::int32_t size : {40, 300}) {
        // The undamaged twin must render at the same size, so the bad tile is the one difference
        // that can cause the failure.
        StandInPlatform good;
        EXPECT_TRUE(render(DocumentWithExtraChannel(false), size, good)) << size;
        StandInPlatform platform;
        EXPECT_THROW(render(DocumentWithExtraChannel(true), size, platform), std::runtime_error) << size;
    }
}
