#include "adobeiface/filterrun/InputReadAhead.h"

#include "datastorage/ScratchTempFolder.h"
#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileMemoryFilled.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/LevelBufferTransfers.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

// The plug-in's next input read on a helper thread while the output, which shares the input's
// tiles, is written on the caller's: run once more under ThreadSanitizer. The tests give the
// read-ahead its helpers, so that they read beside the caller on any number of processors (the
// run gives it none on two or fewer).

using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// Wider than two strips of bands read together; the last column and the last row of tiles are
// narrower and lower than the others.
constexpr int32_t kWidth = 1100;
constexpr int32_t kHeight = 160;
constexpr int32_t kTile = 64;
// Helpers as three processors or more give the run; one, where fewer are free.
constexpr int32_t kHelpers = 2;
constexpr int32_t kHelperCounts[] = {1, 2};

const ChannelSet kRgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

PixelFormat rgbFormat()
{
    PixelFormat format;
    format.clear();
    for (ChannelId id : kRgb)
        format.append(id, ChannelType_u8);
    format.reindex();
    return format;
}

class InputReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DataPyramid made(kRgb, ChannelType_u8, QSize(kWidth, kHeight), nullptr);
        int plane = 0;
        for (ChannelId id : kRgb) {
            std::vector<uint8_t> samples(std::size_t(kWidth) * kHeight);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = uint8_t(i * 7 + i / kWidth + 50 * plane);
            made.detachChannel(id)->writeRect(DataRect(0, 0, kWidth, kHeight), samples.data(), kWidth);
            ++plane;
        }
        input.swap(made);
        output.assign(input);
    }

    ByteBuffer direct(const DataRect& r)
    {
        ByteBuffer bytes(std::size_t(r.width() * r.height() * 3));
        ReadLevelRect(input.level(0), r, bytes.data(), int32_t(r.width() * 3), format);
        return bytes;
    }

    // Writes the output over r as the plug-in's result would be stored: the output's tiles stop
    // being the input's while the helper reads the input.
    void writeOutput(const DataRect& r, const ByteBuffer& bytes)
    {
        ByteBuffer inverted(bytes);
        for (uint8_t& b : inverted)
            b = uint8_t(255 - b);
        WriteLevelRect(output.level(0), r, inverted.data(), int32_t(r.width() * 3), format);
    }

    DataPyramid input;
    DataPyramid output;
    const PixelFormat format = rgbFormat();
    const DataRect filter{0, 0, kWidth, kHeight};
};

TEST_F(InputReadAheadTest, TilesWalkedInRowsAreReadBeforeTheyAreAskedFor)
{
    const ByteBuffer original = direct(filter);
    for (const int32_t helpers : kHelperCounts) {
        SCOPED_TRACE(std::to_string(helpers) + " helpers");
        output.assign(input);
        InputReadAhead ahead(helpers);
        ByteBuffer buffer;
        int32_t taken = 0;
        int32_t tiles = 0;
        for (int32_t top = 0; top < kHeight; top += kTile) {
            for (int32_t left = 0; left < kWidth; left += kTile) {
                const DataRect r(left, top, std::min(left + kTile, kWidth), std::min(top + kTile, kHeight));
                const InputReadAhead::Request request{r, 0, 2, int32_t(r.width() * 3)};
                if (ahead.take(request, buffer))
                    ++taken;
                else
                    buffer = direct(r);
                ASSERT_EQ(buffer, direct(r)) << "tile at " << left << ", " << top;
                ahead.readNext(input.level(0), request, filter, format, buffer.size());
                writeOutput(r, buffer);
                ++tiles;
            }
        }
        // Every tile but the first came from the read ahead.
        EXPECT_EQ(taken, tiles - 1);
        // Nothing follows the last tile; the output holds every tile written.
        EXPECT_FALSE(ahead.take({DataRect(0, 0, kTile, kTile), 0, 2, kTile * 3}, buffer));
        std::vector<uint8_t> all(std::size_t(kWidth) * kHeight * 3);
        ReadLevelRect(output.level(0), filter, all.data(), kWidth * 3, format);
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], uint8_t(255 - original[i])) << "byte " << i;
    }
}

TEST_F(InputReadAheadTest, ARequestOtherThanTheOneReadAheadGetsNothingFromIt)
{
    InputReadAhead ahead(kHelpers);
    const DataRect first(0, 0, kTile, kTile);
    ByteBuffer buffer = direct(first);
    ahead.readNext(input.level(0), {first, 0, 2, kTile * 3}, filter, format, buffer.size());
    const struct
    {
        const char* name;
        InputReadAhead::Request request;
    } others[] = {
        {"another tile", {DataRect(2 * kTile, 0, 3 * kTile, kTile), 0, 2, kTile * 3}},
        {"other planes", {DataRect(kTile, 0, 2 * kTile, kTile), 0, 1, kTile * 2}},
        {"other row bytes", {DataRect(kTile, 0, 2 * kTile, kTile), 0, 2, kTile * 3 + 4}},
    };
    for (const auto& other : others) {
        EXPECT_FALSE(ahead.take(other.request, buffer)) << other.name;
        EXPECT_EQ(buffer, direct(first)) << other.name << ": the buffer changed";
        ahead.readNext(input.level(0), {first, 0, 2, kTile * 3}, filter, format, buffer.size());
    }
    ahead.drop();
    EXPECT_FALSE(ahead.take({DataRect(kTile, 0, 2 * kTile, kTile), 0, 2, kTile * 3}, buffer)) << "dropped";
}

// With two helpers the request after the next one is read as well: a plug-in that spends little on
// a tile finds both ready.
TEST_F(InputReadAheadTest, TheRequestAfterTheNextIsReadToo)
{
    InputReadAhead ahead(2);
    ByteBuffer buffer = direct(DataRect(0, 0, kTile, kTile));
    ahead.readNext(input.level(0), {DataRect(0, 0, kTile, kTile), 0, 2, kTile * 3}, filter, format, buffer.size());
    for (int32_t left : {kTile, 2 * kTile}) {
        const DataRect r(left, 0, left + kTile, kTile);
        ASSERT_TRUE(ahead.take({r, 0, 2, kTile * 3}, buffer)) << "tile at " << left;
        EXPECT_EQ(buffer, direct(r)) << "tile at " << left;
    }
}

// Small requests are read many at a time, but never more than a batch's bytes for each helper
// (and a request) ahead, and ExtraBatches more while what is queued holds less than
// ExtraBatchBytes; large ones a few at a time. Counted by taking requests one after the other with
// no new read started in between.
TEST(InputReadAheadBatches, TheReadsAheadAreBounded)
{
    constexpr int32_t Side = 1024;
    const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    DataPyramid pyramid(rgb, ChannelType_u8, QSize(Side, Side), nullptr);
    PixelFormat format;
    format.clear();
    for (ChannelId id : rgb)
        format.append(id, ChannelType_u8);
    format.reindex();
    const DataRect filter(0, 0, Side, Side);
    for (const int32_t helpers : kHelperCounts) {
        for (const int32_t tile : {16, 64, 256}) {
            SCOPED_TRACE(std::to_string(helpers) + " helpers");
            InputReadAhead ahead(helpers);
            const int32_t rowBytes = tile * 3;
            const std::size_t bytes = std::size_t(rowBytes) * std::size_t(tile);
            ByteBuffer buffer(bytes);
            ahead.readNext(pyramid.level(0), {DataRect(0, 0, tile, tile), 0, 2, rowBytes}, filter, format, bytes);
            int32_t taken = 0;
            const int32_t across = Side / tile;
            for (int32_t n = 1; n < across * across; ++n) {
                const int32_t left = n % across * tile;
                const int32_t top = n / across * tile;
                if (!ahead.take({DataRect(left, top, left + tile, top + tile), 0, 2, rowBytes}, buffer))
                    break;
                ++taken;
            }
            // A batch takes requests until it holds BatchBytes; a batch for each helper, and the
            // extra ones while the batches before them hold less than ExtraBatchBytes.
            const auto perBatch = int32_t(std::min<std::size_t>(
                InputReadAhead::MaxBatchRequests, (InputReadAhead::BatchBytes + bytes - 1) / bytes));
            int32_t batches = 0;
            while (batches < helpers
                || (batches < helpers + InputReadAhead::ExtraBatches
                    && std::size_t(batches) * std::size_t(perBatch) * bytes < InputReadAhead::ExtraBatchBytes))
                ++batches;
            const int32_t expected = std::min(batches * perBatch, across * across - 1);
            EXPECT_LE(taken, expected) << "tile side " << tile << ": read too far ahead";
            EXPECT_GE(taken, expected) << "tile side " << tile << ": a batch is not full";
        }
    }
}

// A read ahead that fails (here: the input's tiles were sent to the swap file and the tile memory
// has no room to bring them back) is dropped: the request is not served from it and nothing is
// thrown at the taker, who then reads the request itself and meets the failure. Once there is
// room again, requests are read ahead and served as before. Tiles walked along a row, and bands
// read together (a failed read of their tile row drops every band of it).
TEST_F(InputReadAheadTest, AFailedReadIsDroppedAndTheRequestMeetsTheFailureItself)
{
    constexpr int32_t Band = 16;
    const struct
    {
        const char* name;
        DataRect first, second, third;
    } walks[] = {
        {"tiles", DataRect(0, 0, kTile, kTile), DataRect(kTile, 0, 2 * kTile, kTile),
            DataRect(2 * kTile, 0, 3 * kTile, kTile)},
        {"bands", DataRect(0, 0, kWidth, Band), DataRect(0, Band, kWidth, 2 * Band),
            DataRect(0, 2 * Band, kWidth, 3 * Band)},
    };
    ASSERT_TRUE(SwapFile::instance() != nullptr && SwapFile::instance()->isOpen());
    for (const auto& walk : walks) {
        const int32_t rowBytes = int32_t(walk.first.width() * 3);
        const auto request = [&](const DataRect& r) { return InputReadAhead::Request{r, 0, 2, rowBytes}; };
        const ByteBuffer secondBytes = direct(walk.second);
        const ByteBuffer thirdBytes = direct(walk.third);
        Vemar::Testing::MessageCapture capture;

        // Tiles of another channel pinned until the tile memory is full: the input's blocks are
        // evicted on the way (the hog's tiles are of another element size, so they never share
        // the input's blocks), and nothing is left to evict.
        Vemar::Testing::TileMemoryFilled full(ChannelType_u16);
        ASSERT_LT(full.pinned(), full.tiles()) << walk.name << ": the tile memory never ran out";

        InputReadAhead ahead(kHelpers);
        ByteBuffer buffer(secondBytes.size(), 0xAB);
        const ByteBuffer untouched = buffer;
        ahead.readNext(input.level(0), request(walk.first), filter, format, buffer.size());
        bool taken = true;
        EXPECT_NO_THROW(taken = ahead.take(request(walk.second), buffer)) << walk.name;
        EXPECT_FALSE(taken) << walk.name << ": served from a read that failed";
        EXPECT_EQ(buffer, untouched) << walk.name;
        EXPECT_THROW(direct(walk.second), std::logic_error) << walk.name;
        EXPECT_FALSE(capture.messages().empty()) << walk.name;

        full.release();
        EXPECT_EQ(direct(walk.second), secondBytes) << walk.name;
        ahead.readNext(input.level(0), request(walk.second), filter, format, buffer.size());
        ASSERT_TRUE(ahead.take(request(walk.third), buffer)) << walk.name;
        EXPECT_EQ(buffer, thirdBytes) << walk.name;
    }
}

// Tiles asked for with a margin overlap their neighbours: the step along the row is the one
// between the last two requests, not their width.
TEST_F(InputReadAheadTest, OverlappingRequestsStepAsTheLastTwoDid)
{
    InputReadAhead ahead(kHelpers);
    ByteBuffer buffer;
    std::vector<bool> taken;
    for (int32_t left = 30; left + 36 <= kWidth; left += 32) {
        const DataRect r(left, 30, left + 36, 66);
        const InputReadAhead::Request request{r, 0, 2, int32_t(r.width() * 3)};
        taken.push_back(ahead.take(request, buffer));
        if (!taken.back())
            buffer = direct(r);
        ASSERT_EQ(buffer, direct(r)) << "tile at " << left;
        ahead.readNext(input.level(0), request, filter, format, buffer.size());
    }
    ASSERT_GE(taken.size(), 4u);
    EXPECT_FALSE(taken[0]);
    EXPECT_FALSE(taken[1]) << "the first step is guessed as the width";
    for (std::size_t i = 2; i < taken.size(); ++i)
        EXPECT_TRUE(taken[i]) << "request " << i;
}

// Bands of a tile row are read together, strip by strip of whole tiles, and each is served its own
// rows: bands that divide the tile row, bands that cross from one tile row into the next (read
// alone), a last band cut short by the image's edge, and bands that begin inside a tile, while the
// output over them is written.
TEST_F(InputReadAheadTest, BandsWalkedDownAreServedTheirOwnRows)
{
    for (const int32_t left : {0, 30}) {
        for (const int32_t height : {16, 24, 10}) {
            InputReadAhead ahead(kHelpers);
            ByteBuffer buffer;
            int32_t taken = 0;
            int32_t bands = 0;
            for (int32_t top = 0; top < kHeight; top += height) {
                const DataRect r(left, top, kWidth, std::min(top + height, kHeight));
                const InputReadAhead::Request request{r, 0, 2, int32_t(r.width() * 3)};
                if (ahead.take(request, buffer))
                    ++taken;
                else
                    buffer = direct(r);
                ASSERT_EQ(buffer, direct(r)) << "bands of " << height << " from " << left << ", the one at " << top;
                ahead.readNext(input.level(0), request, filter, format, buffer.size());
                writeOutput(r, buffer);
                ++bands;
            }
            EXPECT_EQ(taken, bands - 1) << "bands of " << height << " from " << left;
        }
    }
}

// Bands larger than a batch's bytes still go together up to the end of their tile row (the rest of
// the first tile row, then a whole one), and no further: a batch for each helper, and the extra
// ones while the batches before them hold less than ExtraBatchBytes.
TEST(InputReadAheadBatches, BandsOfATileRowGoTogether)
{
    constexpr int32_t Width = 4096;
    constexpr int32_t Band = 16;
    const ChannelSet rgb(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    DataPyramid pyramid(rgb, ChannelType_u8, QSize(Width, 4 * kTile), nullptr);
    PixelFormat format;
    format.clear();
    for (ChannelId id : rgb)
        format.append(id, ChannelType_u8);
    format.reindex();
    const DataRect filter(0, 0, Width, 4 * kTile);
    const int32_t rowBytes = Width * 3;
    const std::size_t bytes = std::size_t(rowBytes) * Band;
    ASSERT_GT(2 * bytes, InputReadAhead::BatchBytes) << "the bands fit in a batch anyway";
    for (const int32_t helpers : kHelperCounts) {
        InputReadAhead ahead(helpers);
        ByteBuffer buffer(bytes);
        ahead.readNext(pyramid.level(0), {DataRect(0, 0, Width, Band), 0, 2, rowBytes}, filter, format, bytes);
        int32_t taken = 0;
        for (int32_t top = Band; top < 4 * kTile; top += Band) {
            if (!ahead.take({DataRect(0, top, Width, top + Band), 0, 2, rowBytes}, buffer))
                break;
            ++taken;
        }
        const int32_t perRow = kTile / Band;
        int32_t batches = 0;
        int32_t queued = 0;
        while (batches < helpers
            || (batches < helpers + InputReadAhead::ExtraBatches
                && std::size_t(queued) * bytes < InputReadAhead::ExtraBatchBytes)) {
            queued += batches == 0 ? perRow - 1 : perRow;
            ++batches;
        }
        EXPECT_EQ(taken, std::min(queued, 4 * perRow - 1)) << helpers << " helpers";
    }
}

} // namespace
