#include "adobeiface/filterrun/ByteBufferArena.h"
#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/filterrun/RunDocumentTesting.h"
#include "adobeiface/samples/HostSamples.h"
#include "datastorage/ScratchTempFolder.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileMemoryFilled.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// An RGB document of 8-bit samples x + 10 y (+ 100 per plane, wrapping) with a selection mask.
class PluginBuffersTest : public ::testing::Test
{
protected:
    static constexpr int32_t kWidth = 20;
    static constexpr int32_t kHeight = 10;

    void SetUp() override
    {
        Vemar::AdobeIFace::Testing::fillRgbDocument(
            document, kWidth, kHeight, [](int32_t x, int32_t y, int32_t plane) { return x + 10 * y + 100 * plane; });
        DataPyramid mask(ChannelType_u8, QSize(kWidth, kHeight));
        std::vector<uint8_t> weights(std::size_t(kWidth) * kHeight, 200);
        mask.detachChannel(ChannelId_Alpha)->writeRect(DataRect(0, 0, kWidth, kHeight), weights.data(), kWidth);
        document.maskPyramid.swap(mask);
        document.info.hasMask = true;
        document.info.maskType = ChannelType_u8;

        Vemar::AdobeIFace::Testing::recordOverWholeDocument(record(), kWidth, kHeight);
    }

    FilterRecord& record() { return block.record(); }
    void request(Rect FilterRecord::*field, int32_t top, int32_t left, int32_t bottom, int32_t right)
    {
        record().*field = {int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
    }
    uint8_t in(int32_t x, int32_t y, int32_t p) const
    {
        const auto* data = static_cast<const uint8_t*>(block.record().inData);
        return data[y * block.record().inRowBytes + x * block.record().inColumnBytes + p];
    }

    RunDocument document;
    FilterRecordBlock block;
    PluginBuffers buffers{document};
};

TEST_F(PluginBuffersTest, EmptyRequestsGiveNoBuffersAndOpenOnesGiveEmptyBuffers)
{
    EXPECT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(record().inData, nullptr);
    EXPECT_EQ(record().outData, nullptr);
    EXPECT_EQ(record().maskData, nullptr);
    EXPECT_EQ(record().inRowBytes, 0);
    EXPECT_FALSE(buffers.outputPending());

    request(&FilterRecord::inRect, 0, 3, 5, 3); // left = right, top < bottom: not empty
    EXPECT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(record().inRowBytes, 0);
    EXPECT_EQ(record().inColumnBytes, 3);
}

TEST_F(PluginBuffersTest, InterleavedPlanesWithEdgePaddingOrAFixedValue)
{
    record().inputPadding = kPaddingReplicate;
    request(&FilterRecord::inRect, -1, -2, 2, 1);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(record().inColumnBytes, 3);
    EXPECT_EQ(record().inRowBytes, 9);
    EXPECT_EQ(in(0, 0, 0), 0); // (-2, -1) repeats (0, 0)
    EXPECT_EQ(in(2, 1, 1), 100);
    EXPECT_EQ(in(2, 2, 2), 210); // (0, 1)

    record().inputPadding = 7;
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(in(0, 0, 0), 7);
    EXPECT_EQ(in(1, 2, 2), 7);
    EXPECT_EQ(in(2, 2, 0), 10);
}

TEST_F(PluginBuffersTest, PaddingMinusThreeRefusesRequestsLeavingTheFilterRectangle)
{
    request(&FilterRecord::inRect, 0, 0, kHeight, kWidth);
    EXPECT_EQ(buffers.advanceState(record()), 0);
    request(&FilterRecord::inRect, 0, 0, kHeight, kWidth + 1);
    EXPECT_EQ(buffers.advanceState(record()), -1);
    // At rate 2 the request covers twice its size of the image.
    record().inputRate = 2 << 16;
    request(&FilterRecord::inRect, 0, 0, kHeight / 2, kWidth / 2);
    EXPECT_EQ(buffers.advanceState(record()), 0);
    request(&FilterRecord::inRect, 0, 0, kHeight / 2, kWidth / 2 + 1);
    EXPECT_EQ(buffers.advanceState(record()), -1);
}

TEST_F(PluginBuffersTest, MalformedRequestsAreRefusedWithNullData)
{
    const struct
    {
        const char* name;
        void (*change)(FilterRecord&);
    } cases[] = {
        {"inverted",
            [](FilterRecord& r) {
                r.inRect = {5, 5, 2, 8};
            }},
        {"plane beyond the list",
            [](FilterRecord& r) {
                r.inRect = {0, 0, 2, 2};
                r.inHiPlane = 3;
            }},
        {"negative plane",
            [](FilterRecord& r) {
                r.inRect = {0, 0, 2, 2};
                r.inLoPlane = -1;
            }},
        {"hi below lo",
            [](FilterRecord& r) {
                r.outRect = {0, 0, 2, 2};
                r.outLoPlane = 2;
                r.outHiPlane = 1;
            }},
        {"rate 0",
            [](FilterRecord& r) {
                r.inRect = {0, 0, 2, 2};
                r.inputRate = 0;
            }},
        {"negative mask rate",
            [](FilterRecord& r) {
                r.maskRect = {0, 0, 2, 2};
                r.maskRate = -65536;
            }},
    };
    for (const auto& c : cases) {
        FilterRecordBlock fresh;
        FilterRecord& r = fresh.record();
        FilterRecordGeometry::setFilterRect(r, {0, 0, kHeight, kWidth});
        r.inputRate = r.maskRate = 0x10000;
        r.inHiPlane = r.outHiPlane = 2;
        c.change(r);
        PluginBuffers own(document);
        EXPECT_EQ(own.advanceState(r), kAdvanceRefused) << c.name;
        EXPECT_EQ(r.inData, nullptr) << c.name;
        EXPECT_EQ(r.maskData, nullptr) << c.name;
    }
}

// Tiles asked for in rows and then out of turn, with the output over each one changed: the input
// is the image's every time, whatever was read ahead meanwhile.
TEST_F(PluginBuffersTest, InputIsTheImageWhicheverOrderTilesAreAskedIn)
{
    const int32_t corners[][2] = {{0, 0}, {8, 0}, {16, 0}, {0, 4}, {8, 4}, {16, 4}, {8, 0}, {0, 8}, {16, 8}, {0, 0}};
    for (const auto& corner : corners) {
        const int32_t left = corner[0];
        const int32_t top = corner[1];
        const int32_t right = std::min(left + 8, kWidth);
        const int32_t bottom = std::min(top + 4, kHeight);
        request(&FilterRecord::inRect, top, left, bottom, right);
        request(&FilterRecord::outRect, top, left, bottom, right);
        ASSERT_EQ(buffers.advanceState(record()), 0);
        for (int32_t y = 0; y < bottom - top; ++y)
            for (int32_t x = 0; x < right - left; ++x)
                for (int32_t p = 0; p < 3; ++p)
                    ASSERT_EQ(in(x, y, p), uint8_t(x + left + 10 * (y + top) + 100 * p))
                        << "tile at " << left << ", " << top << ": " << x << ", " << y << ", plane " << p;
        auto* out = static_cast<uint8_t*>(record().outData);
        for (int32_t i = 0; i < (right - left) * (bottom - top) * 3; ++i)
            out[i] = uint8_t(255 - out[i]);
    }
    buffers.writeBackOutput();
    buffers.dropReadAheadAndSettle();
}

TEST_F(PluginBuffersTest, OutputIsWrittenBackAtTheNextAdvanceAndOnlyInsideTheImage)
{
    record().outputPadding = kPaddingNone;
    request(&FilterRecord::outRect, 8, 18, 12, 22);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    ASSERT_TRUE(buffers.outputPending());
    auto* out = static_cast<uint8_t*>(record().outData);
    EXPECT_EQ(out[0], 18 + 80); // (18, 8), plane 0
    EXPECT_EQ(out[record().outColumnBytes * 3], 0); // (21, 8) lies outside: zero
    std::fill(out, out + record().outRowBytes * 4, 1);
    request(&FilterRecord::outRect, 0, 0, 0, 0);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_FALSE(buffers.outputPending());
    // Stored on the store thread: whoever reads the output pyramids settles first.
    buffers.settle();
    uint8_t sample = 0;
    document.outputPyramid.channel(ChannelId_Green)->readRect(DataRect(19, 9, 20, 10), &sample, 1);
    EXPECT_EQ(sample, 1);
    document.inputPyramid.channel(ChannelId_Green)->readRect(DataRect(19, 9, 20, 10), &sample, 1);
    EXPECT_EQ(sample, uint8_t(19 + 90 + 100));
}

// Input and output over the same rectangle: the output shows what the document's output holds,
// the input's samples only while nothing was written there, and never what the plug-in wrote
// into its input buffer.
TEST_F(PluginBuffersTest, OutputOverTheInputRectangleShowsTheOutputAsItStands)
{
    request(&FilterRecord::inRect, 2, 3, 6, 9);
    request(&FilterRecord::outRect, 2, 3, 6, 9);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    auto* out = static_cast<uint8_t*>(record().outData);
    auto* input = static_cast<uint8_t*>(record().inData);
    const std::size_t bytes = std::size_t(record().outRowBytes) * 4;
    EXPECT_EQ(std::vector<uint8_t>(out, out + bytes), std::vector<uint8_t>(input, input + bytes));
    EXPECT_EQ(out[0], 3 + 20);
    std::fill(out, out + bytes, 7);
    std::fill(input, input + bytes, 9);

    // Written back, then served again: the written samples, while the input still reads the
    // document's own.
    ASSERT_EQ(buffers.advanceState(record()), 0);
    out = static_cast<uint8_t*>(record().outData);
    EXPECT_EQ(std::vector<uint8_t>(out, out + bytes), std::vector<uint8_t>(bytes, 7));
    EXPECT_EQ(in(0, 0, 0), 3 + 20);
    EXPECT_EQ(in(5, 3, 2), uint8_t(8 + 50 + 200));
}

// Output handed back exactly as served is not stored again (the output keeps sharing the
// input's tiles); one changed byte is stored with the rest.
TEST_F(PluginBuffersTest, OutputHandedBackUnchangedLeavesTheTilesShared)
{
    request(&FilterRecord::inRect, 0, 0, kHeight, kWidth);
    request(&FilterRecord::outRect, 0, 0, kHeight, kWidth);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    buffers.settle();
    const DataChannel* green = document.outputPyramid.channel(ChannelId_Green);
    EXPECT_TRUE(green->sameTiles(*document.inputPyramid.channel(ChannelId_Green)));

    auto* out = static_cast<uint8_t*>(record().outData);
    out[record().outRowBytes * 9 + record().outColumnBytes * 19 + 1] = 5; // (19, 9), green
    request(&FilterRecord::inRect, 0, 0, 0, 0);
    request(&FilterRecord::outRect, 0, 0, 0, 0);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    buffers.settle();
    green = document.outputPyramid.channel(ChannelId_Green);
    EXPECT_FALSE(green->sameTiles(*document.inputPyramid.channel(ChannelId_Green)));
    std::vector<uint8_t> samples(std::size_t(kWidth) * kHeight);
    ASSERT_TRUE(green->readRect(green->bounds(), samples.data(), kWidth));
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            EXPECT_EQ(samples[std::size_t(y) * kWidth + x], x == 19 && y == 9 ? 5 : uint8_t(x + 10 * y + 100));
}

// An output tile that somebody else replaced while the plug-in worked is not the one served any
// more: the bytes handed back unchanged are stored over it all the same.
TEST_F(PluginBuffersTest, OutputReplacedMeanwhileTakesTheBytesHandedBack)
{
    request(&FilterRecord::inRect, 0, 0, kHeight, kWidth);
    request(&FilterRecord::outRect, 0, 0, kHeight, kWidth);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    const uint8_t other = 250;
    // As a channel port does before it writes.
    buffers.outputOpenedElsewhere();
    ASSERT_TRUE(document.outputPyramid.detachChannel(ChannelId_Green)->writeRect(DataRect(19, 9, 20, 10), &other, 1));
    request(&FilterRecord::inRect, 0, 0, 0, 0);
    request(&FilterRecord::outRect, 0, 0, 0, 0);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    buffers.settle();
    const DataChannel* green = document.outputPyramid.channel(ChannelId_Green);
    std::vector<uint8_t> samples(std::size_t(kWidth) * kHeight);
    ASSERT_TRUE(green->readRect(green->bounds(), samples.data(), kWidth));
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            EXPECT_EQ(samples[std::size_t(y) * kWidth + x], uint8_t(x + 10 * y + 100)) << x << ", " << y;
}

// Outputs are stored behind the requests; a store that fails (here: the tile memory is full and
// every block pinned) is kept for the rest of the run: the next advance-state or settle throws
// what it threw, and so does every later call that needs the stores, even once memory is back.
TEST_F(PluginBuffersTest, AStoreThatFailsFailsEveryLaterCallThatNeedsTheStores)
{
    request(&FilterRecord::inRect, 0, 0, kHeight, kWidth);
    request(&FilterRecord::outRect, 0, 0, kHeight, kWidth);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    auto* out = static_cast<uint8_t*>(record().outData);
    out[0] = uint8_t(out[0] + 1);

    ASSERT_TRUE(SwapFile::instance() != nullptr && SwapFile::instance()->isOpen());
    Vemar::Testing::MessageCapture capture;
    Vemar::Testing::TileMemoryFilled full(ChannelType_u16);
    ASSERT_LT(full.pinned(), full.tiles()) << "the tile memory never ran out";

    request(&FilterRecord::inRect, 0, 0, 0, 0);
    request(&FilterRecord::outRect, 0, 0, 0, 0);
    EXPECT_THROW(
        {
            buffers.advanceState(record());
            buffers.settle();
        },
        std::logic_error);
    EXPECT_FALSE(capture.messages().empty());
    full.release();
    const struct
    {
        const char* name;
        std::function<void()> call;
    } later[] = {
        {"a channel port's call", [&] { buffers.outputOpenedElsewhere(); }},
        {"an advance-state", [&] { buffers.advanceState(record()); }},
        {"a settle", [&] { buffers.settle(); }},
        {"the end of the band walk", [&] { buffers.dropReadAheadAndSettle(); }},
        {"the write-back", [&] { buffers.writeBackOutput(); }},
    };
    for (const auto& call : later)
        EXPECT_THROW(call.call(), std::logic_error) << call.name;
}

TEST_F(PluginBuffersTest, MaskSamplesAtRateOneAndTwo)
{
    request(&FilterRecord::maskRect, 0, 0, 2, 3);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    ASSERT_NE(record().maskData, nullptr);
    EXPECT_EQ(record().maskRowBytes, 3);
    EXPECT_EQ(static_cast<uint8_t*>(record().maskData)[5], 200);
    record().maskRate = 2 << 16;
    record().maskPadding = 0;
    request(&FilterRecord::maskRect, 4, 9, 6, 11);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(static_cast<uint8_t*>(record().maskData)[0], 200);
    EXPECT_EQ(static_cast<uint8_t*>(record().maskData)[1], 0); // (20, 8) lies outside
}

TEST_F(PluginBuffersTest, RatesBetweenLevelsTakeTheNearestSamples)
{
    // One level only: rate 0.5 enlarges level 0, rate 3 samples every third pixel.
    record().inputPadding = 0;
    record().inputRate = 0x8000;
    request(&FilterRecord::inRect, 0, 0, 4, 4);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(in(0, 0, 0), 0);
    EXPECT_EQ(in(3, 3, 0), 11);
    EXPECT_EQ(in(3, 3, 1), 111);

    record().inputRate = 3 << 16;
    request(&FilterRecord::inRect, 0, 0, 4, 8);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(record().inRowBytes, 8 * 3);
    // The image's part, 20 x 10 pixels, is sampled onto the 7 x 3 pixels it covers at this rate:
    // nearest samples from the middle of each block, increasing along the row.
    EXPECT_EQ(in(0, 0, 0), 11);
    EXPECT_EQ(in(6, 0, 0), 28);
    for (int x = 1; x < 7; ++x)
        EXPECT_GT(in(x, 0, 0), in(x - 1, 0, 0)) << x;
    EXPECT_GT(in(0, 2, 0), in(0, 1, 0));
    EXPECT_EQ(in(7, 0, 0), 0); // beyond the image, padded with 0
    EXPECT_EQ(in(7, 3, 0), 0);
}

TEST_F(PluginBuffersTest, WiderMasksReachThePluginAsBytes)
{
    DataPyramid mask(ChannelType_u16, QSize(kWidth, kHeight));
    std::vector<uint16_t> weights(std::size_t(kWidth) * kHeight, uint16_t(200 * 257));
    mask.detachChannel(ChannelId_Alpha)->writeRect(DataRect(0, 0, kWidth, kHeight), weights.data(), kWidth * 2);
    document.maskPyramid.swap(mask);
    document.info.maskType = ChannelType_u16;
    request(&FilterRecord::maskRect, 0, 0, 2, 3);
    ASSERT_EQ(buffers.advanceState(record()), 0);
    EXPECT_EQ(record().maskRowBytes, 3);
    EXPECT_EQ(static_cast<uint8_t*>(record().maskData)[5], 200);
}

} // namespace

namespace {

// A plug-in working on pieces of whole tiles in turn, over an RGB document of several tiles (the
// last column and row partial), writing new samples over every piece it gets back. The model
// holds what the output must show: each piece served must show the samples written before, and the
// output pyramid all of them once written back.
class TileByTileOutputs
{
public:
    static constexpr int32_t Width = 64 * 3 + 20;
    static constexpr int32_t Height = 64 * 2 + 9;

    TileByTileOutputs()
        : model_(std::size_t(Width) * Height * 3)
    {
        Vemar::AdobeIFace::Testing::fillRgbDocument(document_, Width, Height, [this](int32_t x, int32_t y, int32_t p) {
            const auto i = std::size_t(y) * Width + std::size_t(x);
            return model_[i * 3 + std::size_t(p)] = uint8_t(i * 7 + std::size_t(p) * 50);
        });
        Vemar::AdobeIFace::Testing::recordOverWholeDocument(block_.record(), Width, Height);
    }

    // Asks for the output over columns [left, right) and rows [top, bottom) of tiles, checks
    // what it is served, and writes new samples over it (handed back at the next request).
    void piece(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t stamp)
    {
        const DataRect r(left * 64, top * 64, std::min(right * 64, Width), std::min(bottom * 64, Height));
        FilterRecord& record = block_.record();
        record.outRect = {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
        ASSERT_EQ(buffers_.advanceState(record), 0);
        auto* out = static_cast<uint8_t*>(record.outData);
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                for (int32_t p = 0; p < 3; ++p) {
                    uint8_t& sample = out[(y - r.top) * record.outRowBytes + (x - r.left) * 3 + p];
                    uint8_t& expected = model_[(std::size_t(y) * Width + std::size_t(x)) * 3 + std::size_t(p)];
                    ASSERT_EQ(sample, expected) << "served at " << x << ", " << y << ", plane " << p;
                    sample = expected = uint8_t(expected * 5 + stamp + x);
                }
    }

    // Hands the last piece back and compares the whole output with the model.
    void finish()
    {
        block_.record().outRect = {0, 0, 0, 0};
        ASSERT_EQ(buffers_.advanceState(block_.record()), 0);
        buffers_.writeBackOutput();
        buffers_.dropReadAheadAndSettle();
        int32_t plane = 0;
        for (ChannelId id : document_.planes) {
            const DataChannel* channel = document_.outputPyramid.channel(id);
            std::vector<uint8_t> samples(std::size_t(Width) * Height);
            ASSERT_TRUE(channel->readRect(channel->bounds(), samples.data(), Width));
            for (std::size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(samples[i], model_[i * 3 + std::size_t(plane)])
                    << "stored at " << i % Width << ", " << i / Width << ", plane " << plane;
            ++plane;
        }
    }

private:
    std::vector<uint8_t> model_;
    RunDocument document_;
    FilterRecordBlock block_;
    PluginBuffers buffers_{document_};
};

} // namespace

// Pieces of a tile row handed back one after the other are stored together; whatever order the
// plug-in takes, every piece it is served shows what it wrote there before, and the output all of
// it in the end.
// After a run in bands wide enough for the shared buffer pages, the buffers' memory goes back
// with the run's data pointers, and a later request is served as before.
TEST(PluginBuffersMemory, TheBuffersMemoryGoesBackAfterTheRun)
{
    constexpr int32_t width = 2048;
    constexpr int32_t height = 128;
    constexpr int32_t band = 16;
    auto sample = [](int32_t x, int32_t y, int32_t plane) { return uint8_t(x + 3 * y + 50 * plane); };
    RunDocument document;
    Vemar::AdobeIFace::Testing::fillRgbDocument(document, width, height, sample);
    FilterRecordBlock block;
    FilterRecord& record = block.record();
    Vemar::AdobeIFace::Testing::recordOverWholeDocument(record, width, height);
    PluginBuffers buffers{document};
    for (int32_t top = 0; top < height; top += band) {
        record.inRect = record.outRect = {int16_t(top), 0, int16_t(top + band), int16_t(width)};
        ASSERT_EQ(buffers.advanceState(record), 0);
        const auto* in = static_cast<const uint8_t*>(record.inData);
        auto* out = static_cast<uint8_t*>(record.outData);
        for (int32_t i = 0; i < band * record.inRowBytes; ++i)
            out[i] = uint8_t(255 - in[i]);
    }
    record.inRect = record.outRect = {0, 0, 0, 0};
    ASSERT_EQ(buffers.advanceState(record), 0);
    buffers.dropReadAheadAndSettle();
    buffers.writeBackOutput();
    ASSERT_GT(ByteBufferArena::instance().pageCount(), 0u) << "bands this wide lie in the shared pages";

    buffers.releaseMemory(record);
    EXPECT_EQ(ByteBufferArena::instance().pageCount(), 0u);
    EXPECT_EQ(record.inData, nullptr);
    EXPECT_EQ(record.outData, nullptr);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{width - 1, height - 1}, std::pair{1000, 77}}) {
        uint8_t got = 0;
        document.outputPyramid.channel(ChannelId_Blue)->readRect(DataRect(x, y, x + 1, y + 1), &got, 1);
        EXPECT_EQ(got, uint8_t(255 - sample(x, y, 2))) << x << ", " << y;
    }

    record.inRect = {32, 0, int16_t(32 + band), int16_t(width)};
    ASSERT_EQ(buffers.advanceState(record), 0);
    const auto* in = static_cast<const uint8_t*>(record.inData);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in[5 * record.inRowBytes + 700 * record.inColumnBytes + 1], sample(700, 37, 1));
    record.inRect = {0, 0, 0, 0};
    ASSERT_EQ(buffers.advanceState(record), 0);
    buffers.dropReadAheadAndSettle();
}

TEST(PluginBuffersTileByTile, EveryOrderOfPiecesIsServedAndStoredAsWritten)
{
    struct Piece
    {
        int32_t left, top, right, bottom;
    };
    const struct
    {
        const char* name;
        std::vector<Piece> pieces;
    } orders[] = {
        {"row by row",
            {{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}, {3, 0, 4, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}, {2, 1, 3, 2},
                {3, 1, 4, 2}, {0, 2, 1, 3}, {1, 2, 2, 3}, {2, 2, 3, 3}, {3, 2, 4, 3}}},
        {"two tiles at a time, then again over the first row",
            {{0, 0, 2, 1}, {2, 0, 4, 1}, {0, 1, 2, 2}, {2, 1, 4, 2}, {0, 2, 2, 3}, {2, 2, 4, 3}, {0, 0, 1, 1},
                {1, 0, 3, 1}}},
        {"back over a tile of the row being gathered", {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 0, 1, 1}, {2, 0, 3, 1}}},
        {"a row left unfinished", {{0, 1, 1, 2}, {1, 1, 2, 2}, {0, 2, 1, 3}, {2, 1, 3, 2}, {3, 1, 4, 2}}},
        {"column by column", {{0, 0, 1, 1}, {0, 1, 1, 2}, {0, 2, 1, 3}, {1, 0, 2, 1}, {1, 1, 2, 2}, {1, 2, 2, 3}}},
        {"a band of the row below a gathered piece", {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 0, 4, 2}, {2, 0, 3, 1}}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        TileByTileOutputs plugin;
        uint8_t stamp = 1;
        for (const Piece& p : order.pieces) {
            plugin.piece(p.left, p.top, p.right, p.bottom, stamp++);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        plugin.finish();
    }
}

namespace {

// An RGB document of samples x + 3 y + 50 p (plane p), and a record over the whole of it.
void fillLookDocument(RunDocument& document, FilterRecord& record, int32_t width, int32_t height)
{
    Vemar::AdobeIFace::Testing::fillRgbDocument(
        document, width, height, [](int32_t x, int32_t y, int32_t p) { return x + 3 * y + 50 * p; });
    Vemar::AdobeIFace::Testing::recordOverWholeDocument(record, width, height);
}

// The output of fillLookDocument's document shows its samples plus one above row changedRows and
// as they were below it, and from tile row sharedTileRow on the output's tiles are the input's
// own.
void expectRowsChangedAndTilesShared(
    RunDocument& document, int32_t width, int32_t height, int32_t changedRows, int32_t sharedTileRow)
{
    int32_t plane = 0;
    for (ChannelId id : document.planes) {
        const DataChannel* output = document.outputPyramid.channel(id);
        const DataChannel* input = document.inputPyramid.channel(id);
        std::vector<uint8_t> samples(std::size_t(width) * std::size_t(height));
        ASSERT_TRUE(output->readRect(output->bounds(), samples.data(), width));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(samples[std::size_t(y) * std::size_t(width) + std::size_t(x)],
                    uint8_t(x + 3 * y + 50 * plane + (y < changedRows ? 1 : 0)))
                    << x << ", " << y << ", plane " << plane;
        for (int32_t ty = sharedTileRow; ty < height / DataChannel::TileSide; ++ty)
            for (int32_t tx = 0; tx < width / DataChannel::TileSide; ++tx)
                EXPECT_EQ(
                    output->tileDescriptor(output->tileIndex(tx, ty)), input->tileDescriptor(input->tileIndex(tx, ty)))
                    << "tile " << tx << ", " << ty << ", plane " << plane;
        ++plane;
    }
}

} // namespace

// A plug-in that changed its first outputs is spared the copy of what it is served, but now and
// then it is looked at again: once it hands back tiles as they were served, they are left as the
// input's own tiles, not stored again.
TEST(PluginBuffersOutputs, APluginThatStopsChangingItsOutputsIsSeenAtTheNextLook)
{
    constexpr int32_t Tiles = 80;
    constexpr int32_t Width = 64;
    constexpr int32_t Height = 64 * Tiles;
    RunDocument document;
    FilterRecordBlock block;
    FilterRecord& record = block.record();
    fillLookDocument(document, record, Width, Height);
    constexpr int32_t Changed = 2;
    {
        PluginBuffers buffers(document);
        for (int32_t k = 0; k < Tiles; ++k) {
            const Rect tile{int16_t(64 * k), 0, int16_t(64 * k + 64), int16_t(Width)};
            record.inRect = tile;
            record.outRect = tile;
            ASSERT_EQ(buffers.advanceState(record), 0);
            auto* out = static_cast<uint8_t*>(record.outData);
            ASSERT_EQ(std::memcmp(out, record.inData, std::size_t(record.outRowBytes) * 64), 0) << "tile " << k;
            if (k < Changed)
                for (int32_t i = 0; i < record.outRowBytes * 64; ++i)
                    ++out[i];
        }
        record.inRect = record.outRect = {0, 0, 0, 0};
        ASSERT_EQ(buffers.advanceState(record), 0);
        buffers.writeBackOutput();
    }
    // Looked at again after 64 outputs spared the copy: from then on nothing is stored.
    expectRowsChangedAndTilesShared(document, Width, Height, 64 * Changed, Changed + 64);
}

// The same in bands wide enough to be gathered into their tile rows: the look now and then lies in
// the tile row being gathered, and is compared all the same. The plug-in changes its first bands,
// then hands every band back as served from the look on: the pixels are right everywhere, and the
// tile rows past the look keep the input's own tiles.
TEST(PluginBuffersOutputs, ALookInsideAGatheredTileRowStillSeesAPluginThatStopsChanging)
{
    constexpr int32_t Width = 512;
    constexpr int32_t Band = 16;
    constexpr int32_t Bands = 120;
    constexpr int32_t Height = Band * Bands;
    // The look: the outputs before it, bar the first ones, spared their copies.
    constexpr int32_t Look = ServedOutputRecord::WritesBeforeSkipping + ServedOutputRecord::SkipsBetweenLooks - 1;
    static_assert(Look % (DataChannel::TileSide / Band) != 0, "the look lies inside a tile row");
    RunDocument document;
    FilterRecordBlock block;
    FilterRecord& record = block.record();
    fillLookDocument(document, record, Width, Height);
    {
        PluginBuffers buffers(document);
        for (int32_t k = 0; k < Bands; ++k) {
            record.inRect = record.outRect = {int16_t(Band * k), 0, int16_t(Band * (k + 1)), int16_t(Width)};
            ASSERT_EQ(buffers.advanceState(record), 0);
            auto* out = static_cast<uint8_t*>(record.outData);
            ASSERT_EQ(std::memcmp(out, record.inData, std::size_t(record.outRowBytes) * Band), 0) << "band " << k;
            if (k < Look)
                for (int32_t i = 0; i < record.outRowBytes * Band; ++i)
                    ++out[i];
        }
        record.inRect = record.outRect = {0, 0, 0, 0};
        ASSERT_EQ(buffers.advanceState(record), 0);
        buffers.writeBackOutput();
    }
    expectRowsChangedAndTilesShared(
        document, Width, Height, Band * Look, (Band * Look + DataChannel::TileSide - 1) / DataChannel::TileSide);
}
