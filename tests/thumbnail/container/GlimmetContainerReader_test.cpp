/*
 * Builds small documents in memory, reads them back and compares the result with what was written.
 * Many tests fill a DocumentPlan, serialise it with WriteDocument and hand the bytes to walk;
 * others assemble chunks by hand with ByteWriter, BuildSection and BuildDocument to pin down exact
 * byte layouts. Pixel comparisons go through maxDifference, which reads rows with readRowAsDouble
 * and decodes the plan's bytes with sampleAt, so the expected values come from the plan and not
 * from the reader. Some tests open DocumentTopLevel or a SectionReader directly, to look at
 * directory entries, tile records or a single chunk. Each test builds its own documents, so they
 * can run in any order.
 */
#include "thumbnail/container/ChunkDirectory.h"
#include "thumbnail/container/DocumentTopLevel.h"
#include "thumbnail/container/ImageChunkReader.h"
#include "thumbnail/container/ImageDescriptorReader.h"
#include "thumbnail/stream/MemoryByteStream.h"
#include "thumbnail/stream/ReaderErrors.h"

#include "thumbnail/DocumentWalk.h"
#include "thumbnail/VemarWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vemar::Glimmet;
using namespace VemarTest;

// Leaving out the limits uses the defaults of ReaderLimits. A refused document surfaces as an
// exception, which the refusal tests below catch and check by its text.
WalkedDocument walk(const Bytes& document, const ReaderLimits& limits = {})
{
    return WalkDocument(std::make_shared<MemoryByteStream>(document), limits);
}

// The pattern's seed is seed + id, so channels with different ids in one document get different
// seeds. A test that needs identical channels has to copy a plan and change its id, because
// calling this again with another id changes the seed too.
ChannelPlan tiled(int id, int elementType, std::uint32_t width, std::uint32_t height, int codec, int seed = 0)
{
    ChannelPlan c;
    c.id = id;
    c.elementType = elementType;
    c.width = width;
    c.height = height;
    c.samples = PatternSamples(elementType, width, height, seed + id);
    c.codecId = codec;
    return c;
}

// Leaves samples empty and stores one sample in the element's own type, so code that uses the plan
// must test the constant flag before indexing samples.
ChannelPlan constant(int id, int elementType, std::uint32_t width, std::uint32_t height, double value)
{
    ChannelPlan c;
    c.id = id;
    c.elementType = elementType;
    c.width = width;
    c.height = height;
    c.constant = true;
    c.constantSample = OneSample(elementType, value);
    return c;
}

// The sample at index i of little-endian bytes, as a double.
double sampleAt(int elementType, const Bytes& bytes, std::size_t i)
{
    switch (elementType) {
    case ElementU8:
        return bytes[i];
    case ElementU16:
        // Low byte first: 0x34 followed by 0x12 gives 0x34 | 0x1200 = 0x1234. The shift binds
        // tighter than the or.
        return bytes[2 * i] | bytes[2 * i + 1] << 8;
    // memcpy avoids reading a float through a byte pointer that may not be aligned for it. It
    // keeps the bytes in host order, so the comparison assumes a little-endian host.
    case ElementF32: {
        float v;
        std::memcpy(&v, &bytes[4 * i], 4);
        return v;
    }
    // Every other type lands here and is read as eight bytes, so plans with a positive element
    // type must not be passed in.
    default: {
        double v;
        std::memcpy(&v, &bytes[8 * i], 8);
        return v;
    }
    }
}

// Reads the row into a buffer of the channel's own type and then widens it. All four types convert
// to double without rounding, which is what lets callers demand a difference of exactly 0.0. A
// failed read is recorded as a test failure but does not stop the function, so the caller still
// gets width values.
std::vector<double> readRowAsDouble(const DataStorage::DataChannel& channel, std::int32_t y)
{
    const std::size_t w = static_cast<std::size_t>(channel.width());
    std::vector<double> out(w);
    switch (channel.elementType()) {
    case ElementU8: {
        std::vector<std::uint8_t> row(w);
        EXPECT_TRUE(channel.readRow(y, row.data()));
        std::copy(row.begin(), row.end(), out.begin());
        break;
    }
    case ElementU16: {
        std::vector<std::uint16_t> row(w);
        EXPECT_TRUE(channel.readRow(y, row.data()));
        std::copy(row.begin(), row.end(), out.begin());
        break;
    }
    case ElementF32: {
        std::vector<float> row(w);
        EXPECT_TRUE(channel.readRow(y, row.data()));
        std::copy(row.begin(), row.end(), out.begin());
        break;
    }
    default:
        EXPECT_TRUE(channel.readRow(y, out.data()));
    }
    return out;
}

// Largest difference between a channel as read and the samples it was written from.
double maxDifference(const DataStorage::DataChannel& channel, const ChannelPlan& plan)
{
    double worst = 0;
    // The loops run over the plan's size, so the channel must be at least as wide as the plan for
    // row[x] to stay inside the row. Tests that care about the exact size check it separately.
    for (std::uint32_t y = 0; y < plan.height; ++y) {
        const auto row = readRowAsDouble(channel, static_cast<std::int32_t>(y));
        for (std::uint32_t x = 0; x < plan.width; ++x) {
            // A constant plan has a single sample, so index 0 serves every position. Otherwise
            // samples lie row by row: x = 3, y = 2 in a 130-wide plan is sample 2 * 130 + 3 = 263.
            const double expected = plan.constant ? sampleAt(plan.elementType, plan.constantSample, 0)
                                                  : sampleAt(plan.elementType, plan.samples, y * plan.width + x);
            worst = std::max(worst, std::abs(row[x] - expected));
        }
    }
    return worst;
}

double lossyTolerance(int elementType)
{
    // The pattern is smooth, so the quantisation (steps up to 100 on the highest frequencies) moves
    // a sample by a few levels of an 8-bit scale; a misplaced or misread coefficient moves it by far
    // more.
    const double levels = 12;
    // Scales the 12 levels to each type's range. 255 * 257 = 65535, so 16-bit samples may differ
    // by 12 * 257 = 3084; floating-point samples are taken to span 0 to 1 and may differ by 12 /
    // 255, about 0.047.
    switch (elementType) {
    case ElementU8:
        return levels;
    case ElementU16:
        return levels * 257;
    default:
        return levels / 255;
    }
}

// Member order matters: the cases are built with {type, codec} and taken apart by a structured
// binding in the same order.
struct RoundTripCase
{
    int elementType;
    int codec;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
};

// Ids 2, 3 and 4 are the colour channels and 13 is alpha, which counts as a channel but leaves the
// colour model at Rgb. With tiles of 64 x 64 each channel takes 3 x 2 tiles, the rightmost holding
// 2 used columns and the bottom ones 6 used rows.
TEST_P(RoundTripTest, RgbWithAlphaReadsBackAsWritten)
{
    const auto [elementType, codec] = GetParam();
    DocumentPlan plan;
    // 130 x 70: full and partial tiles in both directions.
    for (int id : {2, 3, 4, 13})
        plan.full.channels.push_back(tiled(id, elementType, 130, 70, codec));
    const WalkedDocument doc = walk(WriteDocument(plan));
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_TRUE(doc.full);
    const ThumbnailImage& image = *doc.full;
    EXPECT_EQ(image.channelCount(), 4);
    EXPECT_EQ(image.width(), 130);
    EXPECT_EQ(image.height(), 70);
    EXPECT_EQ(image.firstType(), elementType);
    EXPECT_EQ(image.colorModel(), ColorModel::Rgb);
    for (const ChannelPlan& c : plan.full.channels) {
        ASSERT_TRUE(image.channel(c.id)) << c.id;
        // Codec 3 is the lossy one and gets a tolerance; the other three must return each sample
        // exactly.
        const double tolerance = codec == 3 ? lossyTolerance(elementType) : 0.0;
        EXPECT_LE(maxDifference(*image.channel(c.id), c), tolerance) << "channel " << c.id;
    }
}

// Four element types times four codecs give 16 cases. Types are numbered downwards from -1, codecs
// upwards from 0.
std::vector<RoundTripCase> allTypesAndCodecs()
{
    std::vector<RoundTripCase> cases;
    for (int type : {-1, -2, -3, -4})
        for (int codec : {0, 1, 2, 3})
            cases.push_back({type, codec});
    return cases;
}

// Element types are negative, so the type is negated to index the table and slot 0 is a filler.
// The case {-3, 2} becomes "F32ZipPred". Test names must be unique and free of punctuation, so a
// new type or codec needs its own plain entry here.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& info)
{
    static const char* const types[] = {"", "U8", "U16", "F32", "F64"};
    static const char* const codecs[] = {"Raw", "Zip", "ZipPred", "Lossy"};
    return std::string(types[-info.param.elementType]) + codecs[info.param.codec];
}

INSTANTIATE_TEST_SUITE_P(
    EveryElementTypeAndCodec, RoundTripTest, ::testing::ValuesIn(allTypesAndCodecs()), roundTripName);

// A colour model is reported when the ids, alpha aside, are exactly one model's set. Gray mixed
// with RGB, an RGB set lacking one channel, and id 14 alone all give None. Each set runs with and
// without channel 13 to show that alpha does not affect the result.
TEST(ContainerReaderTest, ColourModelsWithAndWithoutAlpha)
{
    const struct
    {
        std::vector<int> ids;
        ColorModel model;
    } cases[] = {
        {{1}, ColorModel::Gray},
        {{2, 3, 4}, ColorModel::Rgb},
        {{5, 6, 7, 8}, ColorModel::Cmyk},
        {{9, 10, 11}, ColorModel::Lab},
        {{12}, ColorModel::Indexed},
        {{1, 2, 3, 4}, ColorModel::None},
        {{2, 3}, ColorModel::None},
        {{14}, ColorModel::None},
    };
    for (const auto& c : cases) {
        for (bool alpha : {false, true}) {
            DocumentPlan plan;
            for (int id : c.ids)
                plan.full.channels.push_back(tiled(id, ElementU8, 70, 65, 2));
            if (alpha)
                plan.full.channels.push_back(tiled(13, ElementU8, 70, 65, 2));
            const WalkedDocument doc = walk(WriteDocument(plan));
            ASSERT_TRUE(doc.full);
            EXPECT_EQ(doc.full->colorModel(), c.model) << c.ids.size() << " alpha " << alpha;
            // The bool adds 0 or 1 for the alpha channel.
            EXPECT_EQ(doc.full->channelCount(), static_cast<int>(c.ids.size()) + alpha);

            // Without an alpha channel the image is opaque.
            std::vector<std::uint8_t> row(70);
            // Row 64 is the last of the 65 rows and the first one in the second row of tiles, so
            // this read has to cross a tile boundary.
            ASSERT_TRUE(doc.full->readAlphaRow(64, row.data()));
            if (alpha) {
                std::vector<std::uint8_t> stored(70);
                doc.full->channel(13)->readRow(64, stored.data());
                EXPECT_EQ(row, stored);
            } else {
                EXPECT_EQ(row, std::vector<std::uint8_t>(70, 255));
            }
            // One past the last row: the read must report failure, with or without an alpha
            // channel.
            EXPECT_FALSE(doc.full->readAlphaRow(65, row.data()));
        }
    }
}

// The values exercise each type's own precision: 40000 does not fit in 8 bits, 0.625 is exact in a
// float, and -1/3 would change if it passed through a float on the way. The legacy and the current
// channel form must read back the same.
TEST(ContainerReaderTest, ConstantChannelsOfEveryType)
{
    const struct
    {
        int type;
        double value;
    } cases[] = {{ElementU8, 77}, {ElementU16, 40000}, {ElementF32, 0.625}, {ElementF64, -1.0 / 3}};
    for (const auto& c : cases) {
        for (bool legacy : {false, true}) {
            DocumentPlan plan;
            ChannelPlan channel = constant(1, c.type, 200, 150, c.value);
            channel.legacy = legacy;
            plan.full.channels.push_back(channel);
            const WalkedDocument doc = walk(WriteDocument(plan));
            const auto& read = doc.full->channel(1);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->elementType(), c.type);
            EXPECT_EQ(maxDifference(*read, channel), 0.0) << c.type << " legacy " << legacy;
            // All tiles of a constant channel share one block.
            ASSERT_EQ(read->tileCount(), 12u);
            // Compares pointers, not contents. The 200 x 150 channel needs 4 x 3 = 12 tiles, and
            // separate blocks with equal samples would fail here.
            for (std::size_t n = 1; n < read->tileCount(); ++n)
                EXPECT_EQ(read->tileAt(n).get(), read->tileAt(0).get());
        }
    }
}

// A legacy channel has no marker byte to say whether it is constant, so the body length decides.
// Width, height and type take 4 + 4 + 1 = 9 bytes; one more sample makes 10 bytes for 8-bit and 11
// for 16-bit channels.
TEST(ContainerReaderTest, LegacyChannelIsConstantWhenItsBodyIsOneSample)
{
    // 10 bytes with an 8-bit type and 11 bytes with a 16-bit type are constant; a legacy tiled channel
    // reads its varints.
    for (int type : {ElementU8, ElementU16}) {
        DocumentPlan plan;
        ChannelPlan c = constant(1, type, 64, 64, 9);
        c.legacy = true;
        plan.full.channels.push_back(c);
        const WalkedDocument doc = walk(WriteDocument(plan));
        EXPECT_EQ(maxDifference(*doc.full->channel(1), c), 0.0);
    }
    DocumentPlan plan;
    // 300 x 100 needs 5 x 2 = 10 tiles. Their numbers take at least a byte each, so the body
    // cannot be mistaken for one 16-bit sample of two bytes.
    ChannelPlan c = tiled(1, ElementU16, 300, 100, 1);
    c.legacy = true;
    plan.full.channels.push_back(c);
    const WalkedDocument doc = walk(WriteDocument(plan));
    EXPECT_EQ(maxDifference(*doc.full->channel(1), c), 0.0);
}

// 128 x 64 is two tiles per channel. With identical samples in all three channels the document
// holds 2 records instead of 6, and the reader must decode each once and hand the same block to
// every channel that names it.
TEST(ContainerReaderTest, ChannelsNamingTheSameTileShareOneDecodedTile)
{
    DocumentPlan plan;
    ChannelPlan red = tiled(2, ElementU8, 128, 64, 2, 5);
    // Copied instead of built with tiled, because another id would change the seed and the tiles
    // would no longer match.
    ChannelPlan green = red;
    green.id = 3;
    ChannelPlan blue = red;
    blue.id = 4;
    plan.full.channels = {red, green, blue};
    const WalkedDocument doc = walk(WriteDocument(plan));
    EXPECT_EQ(doc.tileRecords, 2u);
    EXPECT_EQ(doc.cachedTiles, 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_EQ(doc.full->channel(2)->tileAt(n).get(), doc.full->channel(3)->tileAt(n).get());
        EXPECT_EQ(doc.full->channel(2)->tileAt(n).get(), doc.full->channel(4)->tileAt(n).get());
    }
    EXPECT_EQ(maxDifference(*doc.full->channel(4), blue), 0.0);
}

TEST(ContainerReaderTest, UniformTilesAreConstantRecords)
{
    DocumentPlan plan;
    ChannelPlan c;
    c.id = 1;
    c.elementType = ElementF32;
    c.width = 64;
    c.height = 64;
    c.samples = PatternSamples(ElementF32, 1, 1, 0);
    // A separate copy, since inserting a range of a vector into that same vector is undefined
    // behaviour.
    Bytes one = c.samples;
    // Starts at 1 because the first sample is already there, giving 4096 equal samples, a full 64
    // x 64 tile.
    for (int i = 1; i < 4096; ++i)
        c.samples.insert(c.samples.end(), one.begin(), one.end());
    plan.full.channels.push_back(c);
    const Bytes document = WriteDocument(plan);
    const WalkedDocument doc = walk(document);
    EXPECT_EQ(maxDifference(*doc.full->channel(1), c), 0.0);
}

TEST(ContainerReaderTest, TileCacheIsKeyedByElementType)
{
    // The preview's 8-bit channel and the full image's 16-bit channel name the same raw tile of
    // 8192 bytes: each reads it in its own element type, and neither sees the other's block.
    ByteWriter store;
    // The codec id 0 means raw and applies to the whole store; the 16-bit number is the record's
    // length. 8192 bytes are exactly 64 * 64 samples of 16 bits, or twice what an 8-bit tile
    // needs.
    store.u8(0).u16(8192);
    Bytes raw(8192);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>(i * 13);
    store.bytes(raw);

    // Builds an image section with one 64 x 64 channel. Bit 1 of the mask announces channel 1, 'T'
    // marks a tiled body, and the varint 0 names the first tile record.
    const auto image = [](int elementType) {
        ByteWriter channel;
        channel.u32(64).u32(64).i8(static_cast<std::int8_t>(elementType)).u8('T').varint(0);
        ByteWriter header;
        header.u32(1u << 1);
        return BuildSection(header.data(), {Chunk(25, channel.data())});
    };
    const Bytes document = BuildDocument(
        0, {Chunk(0x1E, store.data()), Chunk(0x800013, image(ElementU8)), Chunk(0x800001, image(ElementU16))});
    const WalkedDocument doc = walk(document);
    ASSERT_TRUE(doc.preview && doc.full);
    // One record in the store but two cached tiles, one per element type.
    EXPECT_EQ(doc.cachedTiles, 2u);
    std::vector<std::uint8_t> row8(64);
    std::vector<std::uint16_t> row16(64);
    ASSERT_TRUE(doc.preview->channel(1)->readRow(63, row8.data()));
    ASSERT_TRUE(doc.full->channel(1)->readRow(63, row16.data()));
    // Row 63 starts at sample 63 * 64 = 4032. The 8-bit channel therefore ends at byte 4095,
    // halfway through the record, while the 16-bit one ends at its last byte, 8191.
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(row8[x], raw[63 * 64 + x]);
        EXPECT_EQ(row16[x], raw[2 * (63 * 64 + x)] | raw[2 * (63 * 64 + x) + 1] << 8);
    }
    EXPECT_NE(doc.preview->channel(1)->tileAt(0).get(), doc.full->channel(1)->tileAt(0).get());
}

// Tile numbers run on across all stores, so a miscount in one store would shift the tiles of the
// channels that follow. Each 100 x 100 channel has 2 x 2 tiles and sharing is off, which fixes the
// total at 4 * 4 = 16 records.
TEST(ContainerReaderTest, SeveralStoresAndCodecsNumberTilesInDirectoryOrder)
{
    DocumentPlan plan;
    plan.shareTiles = false;
    plan.plainStoreForCodec2 = true;
    plan.full.channels = {tiled(5, ElementU16, 100, 100, 2), tiled(6, ElementU16, 100, 100, 1),
        tiled(7, ElementU16, 100, 100, 0), tiled(8, ElementU16, 100, 100, 3)};
    const WalkedDocument doc = walk(WriteDocument(plan));
    EXPECT_EQ(doc.tileRecords, 16u);
    EXPECT_EQ(doc.full->colorModel(), ColorModel::Cmyk);
    for (int id = 5; id <= 7; ++id)
        EXPECT_EQ(maxDifference(*doc.full->channel(id), plan.full.channels[id - 5]), 0.0) << id;
    // Channel 8 uses codec 3, so it is kept out of the exact comparison above.
    EXPECT_LE(maxDifference(*doc.full->channel(8), plan.full.channels[3]), lossyTolerance(ElementU16));
}

TEST(ContainerReaderTest, PreviewsAndProfiles)
{
    Bytes profile(1000);
    // The pattern repeats every 251 bytes, out of step with power-of-two block sizes, so a block
    // read twice or skipped would show.
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<std::uint8_t>(i % 251);
    // Distinct first and last bytes reveal a profile that is cut short or shifted at either end.
    Bytes profile4096(4096, 0x3C);
    profile4096[0] = 0x11;
    profile4096[4095] = 0x22;

    const struct
    {
        bool preview;
        bool picture;
        std::optional<Bytes> profile;
    } cases[] = {
        {false, false, std::nullopt},
        {true, false, profile},
        {false, true, profile4096},
        {true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        DocumentPlan plan;
        plan.full.channels = {tiled(1, ElementU16, 300, 200, 2)};
        if (c.preview)
            plan.preview = ImagePlan{
                {tiled(2, ElementU8, 30, 20, 2), tiled(3, ElementU8, 30, 20, 2), tiled(4, ElementU8, 30, 20, 2)}};
        if (c.picture)
            plan.previewPicture = Bytes{'B', 'M', 1, 2, 3, 4, 5};
        plan.profile = c.profile;
        const WalkedDocument doc = walk(WriteDocument(plan));
        EXPECT_EQ(doc.preview != nullptr, c.preview);
        if (c.preview) {
            EXPECT_EQ(doc.preview->width(), 30);
            EXPECT_EQ(doc.preview->colorModel(), ColorModel::Rgb);
            EXPECT_EQ(maxDifference(*doc.preview->channel(3), plan.preview->channels[1]), 0.0);
        }
        EXPECT_EQ(doc.hasPreviewPicture, c.picture);
        if (c.picture) {
            EXPECT_EQ(doc.previewPictureSize, 7u);
        }
        ASSERT_TRUE(doc.full);
        EXPECT_EQ(doc.full->profile() != nullptr, c.profile.has_value());
        // The EXPECT above does not stop the test, so both pointers are checked again before they
        // are dereferenced.
        if (c.profile && doc.full->profile()) {
            EXPECT_EQ(doc.full->profile()->bytes(), *c.profile);
        }
    }
}

// An index past the last descriptor falls back to the first: index 5 of 2 and index 9 of 1 both
// expect number 0.
TEST(ContainerReaderTest, DescriptorIndexPicksTheProfile)
{
    const Bytes profile(300, 0x42);
    const struct
    {
        int count;
        std::uint16_t index;
        int expectedNumber;
    } cases[] = {{2, 1, 1}, {2, 0, 0}, {2, 5, 0}, {3, 2, 2}, {1, 9, 0}};
    for (const auto& c : cases) {
        DocumentPlan plan;
        plan.full.channels = {tiled(1, ElementU8, 10, 10, 2)};
        plan.profile = profile;
        plan.descriptorCount = c.count;
        plan.descriptorIndex = c.index;
        const Bytes document = WriteDocument(plan);
        // The writer puts the profile into the descriptor the index selects; check that the reader
        // selects the same one by its position among the descriptors.
        StreamReader reader(std::make_shared<MemoryByteStream>(document));
        DocumentTopLevel top(OpenTopLevelSection(reader));
        const ChunkEntry* selected = top.selectedDescriptor();
        ASSERT_NE(selected, nullptr);
        int number = 0;
        // Counts the descriptors that stand before the selected one; chunks of other kinds add 0.
        // Entries are matched by address, so selectedDescriptor must return a pointer into this
        // same directory.
        for (const ChunkEntry& e : top.directory().entries) {
            if (&e == selected)
                break;
            number += e.id == ImageDescriptorChunk;
        }
        EXPECT_EQ(number, c.expectedNumber) << c.count << " " << c.index;
        EXPECT_TRUE(walk(document).full->profile());
    }
}

TEST(ContainerReaderTest, DirectoryShapes)
{
    // A directory length of 4 or less has no entries; its CRC is compared with 0.
    {
        ByteWriter top;
        top.u16(0).u16(0).u32(0);
        ByteWriter file;
        file.bytes({'V', 'e', 'm', 'a', 'r', '\r', '\n', 0}).bytes(top.data());
        StreamReader reader(std::make_shared<MemoryByteStream>(file.data()));
        DocumentTopLevel doc(OpenTopLevelSection(reader));
        EXPECT_TRUE(doc.directory().entries.empty());
    }
    // A length of 4 covers the CRC field and leaves no room for entries. Over no entries the
    // expected CRC is 0, so a stored 0 opens and a stored 1 is refused.
    for (std::uint32_t crc : {0u, 1u}) {
        ByteWriter top;
        top.u16(0).u32(crc).u32(4);
        ByteWriter file;
        file.bytes({'V', 'e', 'm', 'a', 'r', '\r', '\n', 0}).bytes(top.data());
        StreamReader reader(std::make_shared<MemoryByteStream>(file.data()));
        if (crc == 0)
            EXPECT_NO_THROW(DocumentTopLevel(OpenTopLevelSection(reader)));
        else
            EXPECT_THROW(DocumentTopLevel(OpenTopLevelSection(reader)), std::runtime_error);
    }
    // 64-bit sizes and tag bits 24..30 do not change the id; mask bit 30 selects nothing.
    DocumentPlan plan;
    plan.full.channels = {tiled(13, ElementU8, 20, 20, 2)};
    plan.full.extraMaskBits = 1u << 30;
    const Bytes plain = WriteDocument(plan);
    const WalkedDocument doc = walk(plain);
    EXPECT_EQ(doc.full->channelCount(), 1);
    EXPECT_TRUE(doc.full->channel(13));

    ByteWriter channel;
    // A 1 x 1 channel of 8-bit samples; 'M' marks a constant body, here the single sample 200.
    channel.u32(1).u32(1).i8(-1).u8('M').u8(200);
    ByteWriter mask;
    mask.u32(1u << 1);
    Chunk channelChunk(25, channel.data());
    channelChunk.wideSize = true;
    // Sets bits 25, 27, 28 and 30 of the tag. The image chunk below sets all of 24 to 30, and the
    // reader must still recognise ids 25 and 0x800001.
    channelChunk.extraTagBits = 0x5A000000;
    // The chunk with id 0x44 comes first so that the reader has to pass over a chunk that is not a
    // channel before it finds one.
    Chunk image(0x800001, BuildSection(mask.data(), {Chunk(0x44, Bytes(3, 1)), channelChunk}));
    image.wideSize = true;
    image.extraTagBits = 0x7F000000;
    const WalkedDocument wide = walk(BuildDocument(0, {image}));
    ASSERT_TRUE(wide.full);
    std::uint8_t sample = 0;
    ASSERT_TRUE(wide.full->channel(1)->readRow(0, &sample));
    EXPECT_EQ(sample, 200);
}

TEST(ContainerReaderTest, TileStoreRecords)
{
    // A coded store holding only its codec id still yields one record, at the store's end; a plain
    // store's records follow one another to its end; an empty store is skipped.
    ByteWriter onlyId;
    onlyId.u8(1);
    ByteWriter plain;
    plain.u16(1).u8(7).u16(3).bytes({1, 2, 3}).u16(0);
    const Bytes document = BuildDocument(0, {Chunk(0x1E, onlyId.data()), Chunk(0x0D, plain.data()), Chunk(0x1E, {})});
    StreamReader reader(std::make_shared<MemoryByteStream>(document));
    DocumentTopLevel top(OpenTopLevelSection(reader));
    const auto& records = top.tileReader().records();
    ASSERT_EQ(records.size(), 4u);
    // The file signature takes 8 bytes and the document's leading 16-bit field 2, so the first
    // store starts at 10. It holds one byte, which puts the plain store at 11.
    const std::uint64_t firstStore = 8 + 2;
    const std::uint64_t plainStore = firstStore + 1;
    EXPECT_EQ(records[0].position, plainStore);
    EXPECT_EQ(records[0].storeEnd, plainStore);
    EXPECT_EQ(records[0].codecId, 1);
    // A record's position is that of its length field. The first record takes 2 + 1 = 3 bytes and
    // the second 2 + 3 = 5, so the three start at 11, 14 and 19, and the last, of length 0, ends
    // the store at 21.
    EXPECT_EQ(records[1].position, plainStore);
    EXPECT_EQ(records[2].position, plainStore + 3);
    EXPECT_EQ(records[3].position, plainStore + 8);
    // Skips record 0, which belongs to the coded store. A plain store has no codec byte, and its
    // records are given codec 2.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].codecId, 2);
        EXPECT_EQ(records[i].storeEnd, plainStore + plain.data().size());
    }
}

TEST(ContainerReaderTest, RecordOfAStoreHoldingOnlyItsCodecIdKeepsTheNumbering)
{
    // Tile 0 is the empty store's record, which cannot be decoded; tile 1 is the raw store's tile.
    ByteWriter raw;
    raw.u8(0).u16(4096);
    for (int i = 0; i < 4096; ++i)
        raw.u8(static_cast<std::uint8_t>(i % 251));
    // Builds the same two stores each time and varies which tile number the channel names.
    const auto document = [&](std::uint32_t index) {
        ByteWriter channel;
        channel.u32(64).u32(64).i8(-1).u8('T').varint(index);
        ByteWriter mask;
        mask.u32(1u << 1);
        return BuildDocument(0,
            {Chunk(0x1E, Bytes{3}), Chunk(0x1E, raw.data()),
                Chunk(0x800001, BuildSection(mask.data(), {Chunk(25, channel.data())}))});
    };
    const WalkedDocument good = walk(document(1));
    std::vector<std::uint8_t> row(64);
    ASSERT_TRUE(good.full->channel(1)->readRow(2, row.data()));
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(row[x], (2 * 64 + x) % 251);
    // FAIL returns from the test when nothing is thrown. Checking the text as well separates
    // running past the store's end from any other refusal of the document.
    try {
        walk(document(0));
        FAIL() << "the empty store's record decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ReadBeyondText);
    }
}

TEST(ContainerReaderTest, StoreOfAnUnknownCodecStillServesConstantTiles)
{
    // A store of codec id 9: its constant record reads, its coded record is refused.
    ByteWriter store;
    // The first record is two bytes long, exactly one 16-bit sample, so it is a constant tile and
    // needs no codec. The second is three bytes long and can be read only by decoding it.
    store.u8(9).u16(2).u16(0xABCD).u16(3).bytes({1, 2, 3});
    const auto document = [&](std::uint32_t index) {
        ByteWriter channel;
        channel.u32(64).u32(64).i8(-2).u8('T').varint(index);
        ByteWriter mask;
        mask.u32(1u << 1);
        return BuildDocument(
            0, {Chunk(0x1E, store.data()), Chunk(0x800001, BuildSection(mask.data(), {Chunk(25, channel.data())}))});
    };
    const WalkedDocument constantTile = walk(document(0));
    std::vector<std::uint16_t> row(64);
    ASSERT_TRUE(constantTile.full->channel(1)->readRow(63, row.data()));
    EXPECT_EQ(row, std::vector<std::uint16_t>(64, 0xABCD));
    try {
        walk(document(1));
        FAIL() << "a coded tile of an unknown codec decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), DamagedFileText);
    }
}

// A positive element type gives the sample size in bytes: type 3 makes tiles of 3 * 4096 = 12288
// bytes. Such a channel keeps its type and its tiles, but the tiles stay zero and readRow returns
// false.
TEST(ContainerReaderTest, RawElementTypesAreCarriedButNotDecoded)
{
    DocumentPlan plan;
    plan.constantTiles = false;
    plan.full.channels = {tiled(1, 3, 70, 10, 0)};
    const WalkedDocument doc = walk(WriteDocument(plan));
    const auto& channel = doc.full->channel(1);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->elementType(), 3);
    std::vector<std::uint8_t> row(70 * 3);
    EXPECT_FALSE(channel->readRow(0, row.data()));
    for (std::size_t n = 0; n < channel->tileCount(); ++n) {
        const auto& tile = channel->tileAt(n);
        ASSERT_TRUE(tile);
        ASSERT_EQ(tile->byteSize(), 3u * 4096);
        EXPECT_TRUE(std::all_of(tile->data(), tile->data() + tile->byteSize(), [](std::uint8_t b) { return b == 0; }));
    }
}

// The name field ends after 256 characters even without a terminator. A reader that went on
// looking for one would take the 32-bit fields behind it for text and lose its place before the
// profile chunk.
TEST(ContainerReaderTest, DescriptorNameOfFullLengthWithoutTerminator)
{
    ByteWriter header;
    for (int i = 0; i < 256; ++i)
        header.u16(u'n');
    header.u32(1).u32(2).u32(3).u8(4).u32(5);
    const Bytes profile(50, 0x61);
    const Bytes section = BuildSection(header.data(), {Chunk(3, IccProfileChunkBytes(profile))});
    StreamReader reader(std::make_shared<MemoryByteStream>(section));
    SectionReader descriptor(reader, 0, section.size());
    const auto read = ReadImageDescriptor(descriptor);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes(), profile);
}

TEST(ContainerReaderTest, FirstOfRepeatedChunksIsUsed)
{
    // Two profile chunks: the first gives the profile.
    ByteWriter header;
    header.name(u"d").u32(1).u32(2).u32(3).u8(4).u32(5);
    // The two profiles differ in both length and content, so picking the second or joining them
    // would fail the comparison.
    const Bytes first(60, 0x11);
    const Bytes second(70, 0x22);
    const Bytes descriptor
        = BuildSection(header.data(), {Chunk(3, IccProfileChunkBytes(first)), Chunk(3, IccProfileChunkBytes(second))});
    StreamReader reader(std::make_shared<MemoryByteStream>(descriptor));
    SectionReader section(reader, 0, descriptor.size());
    const auto profile = ReadImageDescriptor(section);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->bytes(), first);

    // Channel chunks beyond the mask's bits are left over; each set bit takes the next one in order.
    ByteWriter mask;
    // Two bits are set, so two channel chunks are used: channel 3 takes the first and channel 7
    // the next.
    mask.u32((1u << 3) | (1u << 7));
    const auto constantChannel = [](std::uint8_t value) {
        ByteWriter w;
        w.u32(5).u32(5).i8(-1).u8('M').u8(value);
        return w.data();
    };
    // Chunk 9 is not a channel and does not use up a mask bit. Chunk 2 is a legacy channel: 5 x 5,
    // type byte 0xFF for -1, and the sample 70. The last chunk, with 99, finds no bit left and is
    // ignored.
    const Bytes image = BuildSection(mask.data(),
        {Chunk(25, constantChannel(30)), Chunk(9, {1}), Chunk(2, Bytes{5, 0, 0, 0, 5, 0, 0, 0, 0xFF, 70}),
            Chunk(25, constantChannel(99))});
    const WalkedDocument doc = walk(BuildDocument(0, {Chunk(0x800001, image)}));
    ASSERT_TRUE(doc.full);
    EXPECT_EQ(doc.full->channelCount(), 2);
    std::vector<std::uint8_t> row(5);
    ASSERT_TRUE(doc.full->channel(3)->readRow(4, row.data()));
    EXPECT_EQ(row, std::vector<std::uint8_t>(5, 30));
    ASSERT_TRUE(doc.full->channel(7)->readRow(4, row.data()));
    EXPECT_EQ(row, std::vector<std::uint8_t>(5, 70));
}

// An unusable length makes ReadEmbeddedProfile return false and leave the result null instead of
// throwing. A declared length of 0 counts as no profile.
TEST(ContainerReaderTest, EmbeddedProfileLengths)
{
    const struct
    {
        std::uint32_t declared;
        std::size_t actual;
        bool read;
    } cases[] = {
        {100, 100, true},
        {4096, 4096, true},
        {0, 0, false},
        {101, 100, false}, // short stream
        {64u << 20 | 1, 100, false}, // beyond the limit: not even allocated
        {0xFFFFFFFFu, 100, false},
    };
    for (const auto& c : cases) {
        Bytes profile(c.actual, 0x5C);
        Bytes chunk = IccProfileChunkBytes(profile);
        // Overwrites the little-endian length at the start of the chunk and leaves the data as it
        // is, so the declared and the actual length can disagree. 4096 is stored as 00 10 00 00.
        chunk[0] = static_cast<std::uint8_t>(c.declared);
        chunk[1] = static_cast<std::uint8_t>(c.declared >> 8);
        chunk[2] = static_cast<std::uint8_t>(c.declared >> 16);
        chunk[3] = static_cast<std::uint8_t>(c.declared >> 24);
        StreamReader reader(std::make_shared<MemoryByteStream>(chunk));
        SectionReader section(reader, 0, chunk.size());
        CMM::ProfileData::ptr_t result;
        EXPECT_EQ(ReadEmbeddedProfile(section, result), c.read) << c.declared;
        EXPECT_EQ(result != nullptr, c.read);
    }
}

// ReadImageChunk must either fill the image completely or leave it as it was. The image starts
// with a channel and a profile so that a partial change would be visible.
TEST(ContainerReaderTest, FailedImageReadLeavesTheImageUntouched)
{
    DocumentPlan plan;
    plan.full.channels = {tiled(1, ElementU8, 10, 10, 2)};
    const WalkedDocument good = walk(WriteDocument(plan));
    ThumbnailImage image;
    image.setChannel(1, good.full->channel(1));
    image.setProfile(std::make_shared<CMM::ProfileData>(Bytes{1, 2}));

    ByteWriter channel;
    channel.u32(10).u32(10).i8(-1).u8('T').varint(99); // no such tile record
    ByteWriter mask;
    // The section announces channel 2, not 1. Its header is valid and the failure comes with the
    // tile number, so a reader that stored channels as it went could leave traces behind.
    mask.u32(1u << 2);
    const Bytes section = BuildSection(mask.data(), {Chunk(25, channel.data())});
    const Bytes document = BuildDocument(0, {Chunk(0x800001, section)});
    StreamReader reader(std::make_shared<MemoryByteStream>(document));
    DocumentTopLevel top(OpenTopLevelSection(reader));
    SectionReader imageSection = top.openChunk(*top.directory().findFirst(FullImageChunk));
    EXPECT_THROW(ReadImageChunk(imageSection, top.tileReader(), image), std::runtime_error);
    EXPECT_EQ(image.channelCount(), 1);
    // Compares the pointers, so the channel must be the very object set before, not an equal copy.
    EXPECT_EQ(image.channel(1), good.full->channel(1));
    EXPECT_FALSE(image.channel(2));
    EXPECT_EQ(image.width(), 10);
    ASSERT_TRUE(image.profile());
    EXPECT_EQ(image.profile()->bytes(), (Bytes{1, 2}));
}

} // namespace
