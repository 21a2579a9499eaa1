#include "datastorage/transfers/ChannelByteStream.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/SwapFile.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDataAllocator.h"
#include "datastorage/tiles/TileDescriptor.h"
#include "datastorage/tiles/TileMemoryFilled.h"

#include "datastorage/ScratchTempFolder.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace Vemar::DataStorage;

namespace {

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(((i + seed) * 2654435761u) >> 13);
    return bytes;
}

// The pieces a stream is cut into: a fixed size, and sizes that change from piece to piece.
std::vector<std::size_t> pieces(std::size_t total, std::size_t step, bool varying)
{
    std::vector<std::size_t> out;
    std::size_t at = 0;
    for (std::size_t k = 1; at < total; ++k) {
        const std::size_t n = std::min(total - at, varying ? 1 + (k * step) % (3 * step) : step);
        out.push_back(n);
        at += n;
    }
    return out;
}

struct StreamCase
{
    const char* name;
    QSize size;
    ChannelType type;
    DataRect rect;
    std::size_t step;
    bool varying;
};

const StreamCase kCases[] = {
    {"one piece", {200, 150}, ChannelType_u8, {0, 0, 200, 150}, 200 * 150, false},
    {"pieces cutting rows", {200, 150}, ChannelType_u8, {0, 0, 200, 150}, 777, false},
    {"single bytes", {70, 67}, ChannelType_u8, {0, 0, 70, 67}, 1, false},
    {"varying pieces, inner rect", {300, 260}, ChannelType_u16, {13, 50, 251, 199}, 5000, true},
    {"pieces larger than bands", {130, 300}, ChannelType_f32, {3, 1, 129, 299}, 130 * 4 * 150, true},
    {"one row", {500, 10}, ChannelType_u8, {0, 9, 500, 10}, 37, true},
};

class ChannelByteStreamTest : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(ChannelByteStreamTest, WritesWhatWriteRectWritesAndReadsWhatReadRectReads)
{
    const StreamCase& c = GetParam();
    const std::size_t pitch = std::size_t(c.rect.width()) * std::size_t(channelTypeElementSize(c.type));
    const std::vector<uint8_t> bytes = pattern(pitch * std::size_t(c.rect.height()), 7);

    DataChannel expected(c.size, c.type);
    ASSERT_TRUE(expected.writeRect(c.rect, bytes.data(), int64_t(pitch)));
    DataChannel streamed(c.size, c.type);
    ChannelStreamWriter writer(streamed, c.rect);
    std::size_t at = 0;
    // Each piece is handed over from a buffer that is overwritten right after, as the mapping is.
    std::vector<uint8_t> piece;
    for (std::size_t n : pieces(bytes.size(), c.step, c.varying)) {
        piece.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
        ASSERT_TRUE(writer.write(piece.data(), n));
        std::fill(piece.begin(), piece.end(), 0xCD);
        at += n;
    }
    EXPECT_EQ(writer.remaining(), 0u);
    EXPECT_FALSE(writer.write(bytes.data(), 1));

    const std::size_t whole = std::size_t(c.size.width()) * std::size_t(channelTypeElementSize(c.type));
    std::vector<uint8_t> a(whole * std::size_t(c.size.height()));
    std::vector<uint8_t> b(a.size());
    ASSERT_TRUE(expected.readRect(expected.bounds(), a.data(), int64_t(whole)));
    ASSERT_TRUE(streamed.readRect(streamed.bounds(), b.data(), int64_t(whole)));
    EXPECT_EQ(a, b);

    ChannelStreamReader reader(streamed, c.rect);
    std::vector<uint8_t> back(bytes.size(), 0xEE);
    at = 0;
    for (std::size_t n : pieces(back.size(), c.step + 3, !c.varying)) {
        ASSERT_TRUE(reader.read(back.data() + at, n));
        at += n;
    }
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_FALSE(reader.read(back.data(), 1));
    EXPECT_EQ(back, bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelByteStreamTest,
    ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<StreamCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// Streams read in turn through one row buffer of the room the largest of them needs: every one
// reads what readRect reads, through that very buffer, which none of them grows; a buffer with less
// room grows to what the stream needs.
TEST(ChannelByteStream, StreamsReadThroughTheCallersRowBufferKeepIt)
{
    const struct
    {
        QSize size;
        ChannelType type;
        DataRect rect;
    } streams[] = {
        {{300, 200}, ChannelType_u8, {0, 0, 300, 200}},
        {{300, 200}, ChannelType_u16, {0, 0, 300, 200}},
        {{130, 100}, ChannelType_f32, {3, 10, 129, 60}},
    };
    std::size_t room = 0;
    for (const auto& s : streams)
        room = std::max(room, ChannelStreamReader::rowBufferBytes(s.rect, channelTypeElementSize(s.type)));
    EXPECT_EQ(room, std::size_t(300 * 2));
    EXPECT_EQ(ChannelStreamReader::rowBufferBytes(DataRect(3, 10, 129, 60), 4), std::size_t(126 * 4));
    EXPECT_EQ(ChannelStreamReader::rowBufferBytes(DataRect(), 4), 0u);
    for (const bool enough : {true, false}) {
        SCOPED_TRACE(enough ? "room for the largest" : "room for less");
        Vemar::Platform::PageRegion row(enough ? room : 100);
        const uint8_t* buffer = row.data();
        uint32_t seed = 0;
        for (const auto& s : streams) {
            const std::size_t pitch = std::size_t(s.rect.width()) * std::size_t(channelTypeElementSize(s.type));
            const std::vector<uint8_t> bytes = pattern(pitch * std::size_t(s.rect.height()), ++seed);
            DataChannel channel(s.size, s.type);
            ASSERT_TRUE(channel.writeRect(s.rect, bytes.data(), int64_t(pitch)));
            ChannelStreamReader reader(channel, s.rect, row);
            std::vector<uint8_t> back(bytes.size(), 0xEE);
            std::size_t at = 0;
            for (std::size_t n : pieces(back.size(), 1000, true)) {
                ASSERT_TRUE(reader.read(back.data() + at, n));
                at += n;
            }
            EXPECT_EQ(back, bytes);
        }
        if (enough) {
            EXPECT_EQ(row.data(), buffer) << "the row buffer was replaced";
        }
        EXPECT_GE(row.size(), room);
    }
}

// Streams written in turn through one band buffer, as the document's channels are stored one after
// another: every one stores what writeRect stores, through that very buffer, which the first grows
// to a band and the others keep.
TEST(ChannelByteStream, StreamsWrittenThroughTheCallersBandBufferKeepIt)
{
    const struct
    {
        QSize size;
        ChannelType type;
        DataRect rect;
    } streams[] = {
        {{300, 200}, ChannelType_u8, {0, 0, 300, 200}},
        {{300, 200}, ChannelType_u8, {1, 3, 299, 150}},
        {{150, 200}, ChannelType_u16, {0, 0, 150, 200}},
    };
    Vemar::Platform::PageRegion band;
    const uint8_t* buffer = nullptr;
    uint32_t seed = 40;
    for (const auto& s : streams) {
        const std::size_t pitch = std::size_t(s.rect.width()) * std::size_t(channelTypeElementSize(s.type));
        const std::vector<uint8_t> bytes = pattern(pitch * std::size_t(s.rect.height()), ++seed);
        DataChannel channel(s.size, s.type);
        {
            ChannelStreamWriter writer(channel, s.rect, band);
            std::size_t at = 0;
            for (std::size_t n : pieces(bytes.size(), 1000, true)) {
                ASSERT_TRUE(writer.write(bytes.data() + at, n));
                at += n;
            }
            EXPECT_EQ(writer.remaining(), 0u);
        }
        std::vector<uint8_t> back(bytes.size(), 0xEE);
        ASSERT_TRUE(channel.readRect(s.rect, back.data(), int64_t(pitch)));
        EXPECT_EQ(back, bytes);
        if (buffer == nullptr)
            buffer = band.data();
        EXPECT_NE(band.data(), nullptr) << "the band buffer went with its stream";
        EXPECT_EQ(band.data(), buffer) << "the band buffer was replaced";
    }
}

// The rows of a stream's bytes, told from a count of the bytes taken (as a thread that queues them
// counts while another writes): the rectangle starts inside a tile row, so the first band is short,
// and so is the last.
TEST(ChannelByteStream, TheRowsOfTheBytesTakenFollowFromTheirCountAlone)
{
    const DataRect rect(5, 10, 105, 200);
    const ChannelStreamBands bands(rect, 2);
    const uint64_t pitch = 200;
    const struct
    {
        const char* name;
        uint64_t taken;
        uint64_t more;
        int32_t aheadTop, aheadBottom;
        int32_t storedBottom;
    } cases[] = {
        {"nothing taken", 0, 0, 10, 10, 10},
        {"one row and a half to come", 0, pitch + pitch / 2, 10, 12, 10},
        {"inside the first band", 3 * pitch + 1, pitch, 10, 15, 10},
        {"the first band taken whole", 54 * pitch, 0, 64, 64, 64},
        {"into the second band", 54 * pitch + 50, pitch, 64, 66, 64},
        {"more than there is", 189 * pitch + 7, 10 * pitch, 192, 200, 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataRect ahead = bands.rowsAhead(c.taken, c.more);
        EXPECT_EQ(ahead, DataRect(5, c.aheadTop, 105, c.aheadBottom));
        EXPECT_EQ(bands.rowsBefore(c.taken), DataRect(5, 10, 105, c.storedBottom));
    }
    EXPECT_TRUE(bands.rowsAhead(190 * pitch, pitch).isEmpty()) << "every byte taken";
    EXPECT_EQ(bands.rowsBefore(190 * pitch), rect);
}

TEST(ChannelByteStream, APieceRunningPastTheEndWritesNothing)
{
    DataChannel channel(QSize(10, 10), ChannelType_u8);
    ChannelStreamWriter writer(channel, channel.bounds());
    const std::vector<uint8_t> bytes(101, 9);
    EXPECT_FALSE(writer.write(bytes.data(), bytes.size()));
    EXPECT_EQ(writer.remaining(), 100u);
    EXPECT_TRUE(channel.isUniform(nullptr));
}

// A write that covers whole tiles of a channel sharing them must leave the other holder's
// elements alone, also where the written tile is not copied first.
TEST(ChannelByteStream, WholeTileWritesLeaveSharedCopiesAlone)
{
    DataChannel original(QSize(256, 130), ChannelType_u8);
    const std::vector<uint8_t> first = pattern(256 * 130, 1);
    ASSERT_TRUE(original.writeRect(original.bounds(), first.data(), 256));
    DataChannel copy(original);
    const std::vector<uint8_t> second = pattern(256 * 130, 2);
    ASSERT_TRUE(copy.writeRect(copy.bounds(), second.data(), 256));
    std::vector<uint8_t> got(256 * 130);
    ASSERT_TRUE(original.readRect(original.bounds(), got.data(), 256));
    EXPECT_EQ(got, first);
    ASSERT_TRUE(copy.readRect(copy.bounds(), got.data(), 256));
    EXPECT_EQ(got, second);
}

// Streamed tiles get the full uniform test as they are stored: a tile of one value becomes the
// shared tile of its value at once and keeps no memory of its own; a varied tile keeps its bytes.
TEST(ChannelByteStream, FlatTilesBecomeSharedUniformTilesAsTheyAreStored)
{
    DataChannel channel(QSize(128, 64), ChannelType_u8);
    std::vector<uint8_t> bytes = pattern(128 * 64, 4);
    for (int32_t y = 0; y < 64; ++y)
        std::fill_n(bytes.begin() + y * 128 + 64, 64, uint8_t(77)); // the second tile: one value
    DataChannel other(QSize(64, 64), ChannelType_u8);
    const std::vector<uint8_t> flat(64 * 64, 77);
    ASSERT_TRUE(other.writeRect(other.bounds(), flat.data(), 64));
    ChannelStreamWriter writer(channel, channel.bounds());
    ASSERT_TRUE(writer.write(bytes.data(), bytes.size()));
    EXPECT_EQ(channel.tileDescriptor(1)->state(), TileDescriptor::StateUniform);
    EXPECT_EQ(channel.tileDescriptor(1), other.tileDescriptor(0)) << "not the shared tile of the value";
    EXPECT_NE(channel.tileDescriptor(0)->state(), TileDescriptor::StateUniform);
    std::vector<uint8_t> got(bytes.size());
    ASSERT_TRUE(channel.readRect(channel.bounds(), got.data(), 128));
    EXPECT_EQ(got, bytes);
}

// A flat channel streamed in keeps no tile memory: every tile is the shared one.
TEST(ChannelByteStream, AFlatChannelKeepsNoTileMemory)
{
    DataChannel channel(QSize(64 * 40, 64 * 30), ChannelType_u16);
    const std::vector<uint8_t> white(std::size_t(channel.width()) * 2 * 64, 0xFF);
    // The shared tile of the value lives on in a channel of its own.
    DataChannel seed(QSize(64, 64), ChannelType_u16);
    ASSERT_TRUE(seed.writeRect(seed.bounds(), white.data(), 128));
    const int32_t blocksBefore = TileDataAllocator::blockCount();
    ChannelStreamWriter writer(channel, channel.bounds());
    for (int32_t band = 0; band < 30; ++band)
        ASSERT_TRUE(writer.write(white.data(), white.size()));
    EXPECT_EQ(TileDataAllocator::blockCount(), blocksBefore);
    for (int32_t t = 0; t < channel.tileCount(); ++t)
        ASSERT_EQ(channel.tileDescriptor(t), seed.tileDescriptor(0)) << "tile " << t;
}

// A band the tiles refuse (here a rectangle the channel does not hold) is reported, not taken as
// stored.
TEST(ChannelByteStream, ABandThatCannotBeStoredIsReported)
{
    DataChannel channel(QSize(64, 64), ChannelType_u8);
    ChannelStreamWriter writer(channel, DataRect(0, 0, 64, 100));
    const std::vector<uint8_t> bytes(64 * 100, 5);
    Vemar::Testing::MessageCapture capture;
    EXPECT_FALSE(writer.write(bytes.data(), bytes.size()));
    EXPECT_FALSE(capture.messages().empty());
}

// A store that fails (every tile block pinned, none left to evict) reaches the caller as the
// exception the store threw, and the writer can still be destroyed.
TEST(ChannelByteStream, AStoreThatFailsIsThrownToTheCaller)
{
    ASSERT_TRUE(SwapFile::instance() != nullptr && SwapFile::instance()->isOpen());
    Vemar::Testing::MessageCapture capture;
    const Vemar::Testing::TileMemoryFilled full(ChannelType_u8);
    ASSERT_LT(full.pinned(), full.tiles()) << "the tile memory never ran out";

    DataChannel target(QSize(128, 64 * 4), ChannelType_u8);
    const std::vector<uint8_t> bytes = pattern(128 * 64 * 4, 3);
    auto streamAll = [&] {
        ChannelStreamWriter writer(target, target.bounds());
        for (std::size_t at = 0; at < bytes.size(); at += 1000)
            writer.write(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
    };
    EXPECT_THROW(streamAll(), std::logic_error);
    EXPECT_FALSE(capture.messages().empty());
}

} // namespace
