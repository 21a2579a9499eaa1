// The ring between a stream's chunks and its store: every band it hands out is whole, in order and
// intact however the chunks cut it and however long the pieces before it are kept, where it cannot
// hold bands the pieces are the chunks' bytes as they came, and a piece starts half a page off its
// source modulo 4 KiB.

#include "datastorage/channels/DataChannel.h"
#include "datastorage/transfers/BandRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

uint8_t streamByte(uint64_t at)
{
    return uint8_t((at * 2654435761u) >> 13);
}

struct Case
{
    const char* name;
    DataRect rect;
    int32_t elementSize;
    std::size_t capacity;
    // The chunks' sizes, taken in turn.
    std::vector<std::size_t> chunks;
    // Whole pieces kept before the oldest is given back.
    std::size_t kept;
    bool bands;
};

const Case kCases[] = {
    // A first band cut short by the rectangle's top, chunks of about two bands (as a 1 MiB mapping
    // sends a wide 8-bit plane) and of odd sizes, the ring wrapping many times.
    {"BandsCutByChunks", DataRect(3, 10, 203, 500), 1, 64 * 1024, {25001, 7, 4096, 12800}, 3, true},
    {"BandsKeptToTheRingsEnd", DataRect(0, 0, 128, 700), 2, 3 * (16384 + BandRing::Placement), {16384, 100}, 2, true},
    {"BandsOneByOne", DataRect(0, 0, 96, 200), 4, 128 * 1024, {1}, 0, true},
    // Bands too large for three in the ring: the chunks' bytes as they come.
    {"ChunksWhereBandsDoNotFit", DataRect(0, 0, 1000, 300), 1, 128 * 1024, {30000, 5, 17000}, 3, false},
};

class BandRingCases : public testing::TestWithParam<Case>
{ };

TEST_P(BandRingCases, HandsOutTheStreamWholeAndInOrder)
{
    const Case& c = GetParam();
    BandRing ring(c.capacity);
    ring.beginStream(ChannelStreamBands(c.rect, c.elementSize), 7);
    ASSERT_EQ(ring.placesBands(), c.bands);
    const std::size_t pitch = std::size_t(c.rect.width()) * std::size_t(c.elementSize);
    const uint64_t total = uint64_t(pitch) * uint64_t(c.rect.height());
    std::vector<uint8_t> source(total);
    for (uint64_t i = 0; i < total; ++i)
        source[i] = streamByte(i);

    std::deque<BandRing::Piece> held;
    uint64_t handedOut = 0;
    int32_t nextTop = c.rect.top;
    std::size_t chunksSent = 0;
    // Checks the oldest piece held, after every placement since it was handed out, and gives it back.
    auto releaseOldest = [&] {
        const BandRing::Piece piece = held.front();
        held.pop_front();
        EXPECT_EQ(piece.tag, 7u);
        EXPECT_FALSE(piece.beyond);
        ASSERT_TRUE(std::equal(piece.data, piece.data + piece.size, source.begin() + int64_t(handedOut)))
            << "piece at stream byte " << handedOut;
        if (c.bands) {
            const int32_t bottom = std::min(c.rect.bottom, (nextTop & ~(DataChannel::TileSide - 1)) + DataChannel::TileSide);
            EXPECT_EQ(piece.rows, DataRect(c.rect.left, nextTop, c.rect.right, bottom));
            EXPECT_EQ(piece.size, pitch * std::size_t(bottom - nextTop));
            nextTop = bottom;
        } else {
            EXPECT_TRUE(piece.rows.isEmpty());
        }
        handedOut += piece.size;
        ring.release(piece);
    };
    uint64_t sent = 0;
    while (sent < total) {
        std::size_t count = std::min<uint64_t>(c.chunks[chunksSent++ % c.chunks.size()], total - sent);
        const uint8_t* from = source.data() + sent;
        while (count > 0) {
            BandRing::Run run = ring.place(from, count);
            if (run.size == 0) {
                // No room only behind whole pieces, and they make it.
                ASSERT_TRUE(ring.ready() || !held.empty());
                while (ring.ready())
                    held.push_back(ring.take());
                ASSERT_FALSE(held.empty());
                releaseOldest();
                continue;
            }
            ASSERT_LE(run.size, count);
            std::copy(from, from + run.size, run.data);
            ring.filled(run.size);
            from += run.size;
            count -= run.size;
            sent += run.size;
            while (ring.ready())
                held.push_back(ring.take());
            while (held.size() > c.kept)
                releaseOldest();
        }
    }
    while (ring.ready())
        held.push_back(ring.take());
    while (!held.empty())
        releaseOldest();
    EXPECT_EQ(handedOut, total);
    EXPECT_TRUE(ring.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BandRingCases, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(BandRing, APieceStartsHalfAPageOffItsSource)
{
    BandRing ring(1 << 20);
    ring.beginStream(ChannelStreamBands(DataRect(0, 0, 4096, 64 * 5), 1), 0);
    std::vector<uint8_t> chunk(5000);
    for (std::size_t offset : {0, 1, 28, 2048, 4095}) {
        const BandRing::Run run = ring.place(chunk.data() + offset, 100);
        ASSERT_EQ(run.size, 100u);
        EXPECT_EQ((reinterpret_cast<uintptr_t>(run.data) - reinterpret_cast<uintptr_t>(chunk.data() + offset)) % 4096, 2048u);
        // The rest of the band follows its start.
        ring.filled(run.size);
        const BandRing::Run rest = ring.place(chunk.data(), 4096 * 64 - 100);
        EXPECT_EQ(rest.data, run.data + 100);
        ring.filled(rest.size);
        ASSERT_TRUE(ring.ready());
        ring.release(ring.take());
    }
}

TEST(BandRing, ANewBandNeverLandsOnTheBandsHeld)
{
    // Room for three bands; each band held until there is no room for the next, then the oldest
    // given back: the ring wraps, and fills up, before and after the wrap.
    const std::size_t band = 64 * 256;
    BandRing ring(3 * (band + BandRing::Placement));
    ring.beginStream(ChannelStreamBands(DataRect(0, 0, 256, 64 * 40), 1), 0);
    std::vector<uint8_t> source(band);
    std::deque<std::pair<BandRing::Piece, uint8_t>> held;
    for (uint8_t value = 1; value <= 40; ++value) {
        BandRing::Run run = ring.place(source.data(), band);
        while (run.size == 0) {
            ASSERT_FALSE(held.empty());
            ring.release(held.front().first);
            held.pop_front();
            run = ring.place(source.data(), band);
        }
        ASSERT_EQ(run.size, band);
        std::fill(run.data, run.data + band, value);
        ASSERT_TRUE(ring.filled(band));
        held.emplace_back(ring.take(), value);
        for (const auto& [piece, kept] : held)
            ASSERT_TRUE(std::all_of(piece.data, piece.data + piece.size, [&](uint8_t v) { return v == kept; }))
                << "band " << int(kept) << " overwritten by band " << int(value);
    }
}

TEST(BandRing, BandsGivenBackOutOfOrderKeepTheRoomOfTheOnesBefore)
{
    // Room for three bands: the second and third given back while the first is still stored.
    const std::size_t band = 64 * 256;
    BandRing ring(3 * (band + BandRing::Placement));
    ring.beginStream(ChannelStreamBands(DataRect(0, 0, 256, 64 * 8), 1), 0);
    std::vector<uint8_t> source(band);
    auto placeBand = [&] {
        const BandRing::Run run = ring.place(source.data(), band);
        if (run.size == 0)
            return false;
        EXPECT_EQ(run.size, band);
        ring.filled(run.size);
        return true;
    };
    ASSERT_TRUE(placeBand());
    ASSERT_TRUE(placeBand());
    ASSERT_TRUE(placeBand());
    const BandRing::Piece first = ring.take();
    const BandRing::Piece second = ring.take();
    const BandRing::Piece third = ring.take();
    EXPECT_FALSE(ring.ready());
    ring.release(third);
    ring.release(second);
    EXPECT_EQ(ring.taken(), 1u);
    // Before the first band's room the ring's end leaves none.
    EXPECT_FALSE(placeBand());
    ring.release(first);
    EXPECT_TRUE(ring.empty());
    EXPECT_TRUE(placeBand());
}

TEST(BandRing, BytesPastTheStreamsEndAreNoBand)
{
    BandRing ring(1 << 20);
    ring.beginStream(ChannelStreamBands(DataRect(0, 0, 64, 64), 1), 3);
    std::vector<uint8_t> source(4096 + 10, 1);
    BandRing::Run run = ring.place(source.data(), source.size());
    ASSERT_EQ(run.size, 4096u);
    ASSERT_TRUE(ring.filled(run.size));
    run = ring.place(source.data() + 4096, 10);
    ASSERT_EQ(run.size, 10u);
    ASSERT_TRUE(ring.filled(run.size));
    ring.release(ring.take());
    const BandRing::Piece past = ring.take();
    EXPECT_TRUE(past.beyond);
    EXPECT_TRUE(past.rows.isEmpty());
}

} // namespace
