#include "adobeiface/filterrun/ResultBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

// The result's blocks as the exchange sends them, chunk by chunk with the next chunk read ahead:
// each block holds its channel's samples as they were when it was added, and once the blocks have
// their room, reading them all keeps the very buffers they were given.

using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(((i + seed) * 2654435761u) >> 13);
    return bytes;
}

std::vector<uint8_t> samplesOf(const DataChannel& channel)
{
    const std::size_t pitch = std::size_t(channel.width()) * std::size_t(channel.elementSize());
    std::vector<uint8_t> bytes(pitch * std::size_t(channel.height()));
    if (!bytes.empty()) {
        EXPECT_TRUE(channel.readRect(channel.bounds(), bytes.data(), int64_t(pitch)));
    }
    return bytes;
}

// The block as the exchange reads it: each chunk but the first read ahead while the one before it
// goes out.
std::vector<uint8_t> sendBlock(ResultBlocks& blocks, std::size_t block, std::size_t chunk)
{
    const auto bytes = std::size_t(blocks.bytes(block));
    std::vector<uint8_t> out(bytes, 0xEE);
    blocks.begin(block);
    for (std::size_t at = 0; at < bytes;) {
        const std::size_t count = std::min(chunk, bytes - at);
        EXPECT_TRUE(blocks.read(reinterpret_cast<char*>(out.data() + at), at, count)) << "at " << at;
        at += count;
        if (at < bytes)
            blocks.readAhead(at, std::min(chunk, bytes - at));
    }
    return out;
}

TEST(ResultBlocks, EachBlockHoldsItsChannelAsItWasWhenAdded)
{
    // Chunks that cut the bands of tile rows, and blocks of one chunk or less.
    constexpr std::size_t kChunk = 10000;
    const struct
    {
        QSize size;
        ChannelType type;
    } channels[] = {
        {{300, 200}, ChannelType_u8},
        {{300, 200}, ChannelType_u16},
        {{70, 30}, ChannelType_f32},
        {{0, 0}, ChannelType_u8},
    };
    std::vector<DataChannel> sources;
    sources.reserve(std::size(channels));
    std::vector<std::vector<uint8_t>> expected;
    ResultBlocks blocks;
    uint32_t seed = 0;
    for (const auto& c : channels) {
        sources.emplace_back(c.size, c.type);
        DataChannel& source = sources.back();
        const std::size_t pitch = std::size_t(c.size.width()) * std::size_t(channelTypeElementSize(c.type));
        if (pitch > 0) {
            ASSERT_TRUE(source.writeRect(source.bounds(), pattern(pitch * c.size.height(), ++seed).data(), pitch));
        }
        blocks.add(source);
        expected.push_back(samplesOf(source));
    }
    blocks.reserve(kChunk);
    ASSERT_EQ(blocks.count(), std::size(channels));
    // Written after the blocks were added: the blocks keep what was there.
    for (DataChannel& source : sources) {
        if (source.width() > 0)
            source.fill(source.bounds(), nullptr);
    }
    const uint8_t* row = blocks.rowBuffer().data();
    const uint8_t* ahead = blocks.aheadBuffer().data();
    EXPECT_GE(blocks.rowBuffer().size(), std::size_t(300 * 2));
    EXPECT_GE(blocks.aheadRoom(), kChunk);
    for (std::size_t k = 0; k < blocks.count(); ++k) {
        SCOPED_TRACE(testing::Message() << "block " << k);
        EXPECT_EQ(blocks.bytes(k), expected[k].size());
        EXPECT_EQ(sendBlock(blocks, k, kChunk), expected[k]);
    }
    EXPECT_EQ(blocks.rowBuffer().data(), row) << "the row buffer was replaced while the blocks were read";
    EXPECT_EQ(blocks.aheadBuffer().data(), ahead) << "the read-ahead buffer was replaced while the blocks were read";
}

// Blocks of one chunk each read nothing ahead and take no buffer for it; a chunk larger than the
// room reserved for it is read from the tiles when it goes out, not ahead.
TEST(ResultBlocks, WhatTheRoomDoesNotHoldIsReadWhenItGoesOut)
{
    DataChannel channel(QSize(200, 100), ChannelType_u8);
    const std::vector<uint8_t> bytes = pattern(200 * 100, 5);
    ASSERT_TRUE(channel.writeRect(channel.bounds(), bytes.data(), 200));
    ResultBlocks whole;
    whole.add(channel);
    whole.reserve(200 * 100);
    EXPECT_EQ(whole.aheadRoom(), 0u);
    EXPECT_EQ(sendBlock(whole, 0, 200 * 100), bytes);

    ResultBlocks small;
    small.add(channel);
    small.reserve(1000);
    EXPECT_LT(small.aheadRoom(), std::size_t(3000));
    EXPECT_EQ(sendBlock(small, 0, 3000), bytes);
}

} // namespace
