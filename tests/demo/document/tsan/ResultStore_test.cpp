// The result's chunks stored into the tiles behind their arrival: each is copied out before take()
// returns (Tendril writes the next chunk into the same mapping as soon as it is acknowledged), the
// chunks reach the tiles in the order they came, and every chunk taken is stored once drain()
// returns; with a thread of its own and without. Run again under ThreadSanitizer.

#include "tools/demo/document/ResultStore.h"

#include "datastorage/channels/DataChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using Vemar::Demo::ResultStore;
using namespace Vemar::DataStorage;

namespace {

// Samples no two chunks of a stream share, so that a chunk stored twice, out of its place or from
// a reused buffer shows.
std::vector<uint8_t> streamOf(std::size_t bytes)
{
    std::vector<uint8_t> stream(bytes);
    uint32_t state = 2463534242u;
    for (uint8_t& b : stream) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t(state >> 24);
    }
    return stream;
}

TEST(ResultStore, ChunksReachTheTilesInOrderFromTheirCopies)
{
    constexpr int32_t width = 3000; // rows of bands that chunks begin and end within
    constexpr int32_t height = 1000;
    const std::vector<uint8_t> stream = streamOf(std::size_t(width) * height);
    for (const int32_t helpers : {1, 1, 1, 0}) {
        SCOPED_TRACE(helpers == 1 ? "behind the arrival" : "as they come");
        DataChannel::ptr_t a(new DataChannel(QSize(width, height), ChannelType_u8));
        DataChannel::ptr_t b(new DataChannel(QSize(width / 2, height), ChannelType_u8));
        Vemar::Platform::PageRegion bands;
        ChannelStreamWriter first(*a, a->bounds(), bands);
        ChannelStreamWriter second(*b, b->bounds(), bands);
        ResultStore store(helpers);
        // One buffer for every chunk, overwritten as soon as take() returns, as the mapping is.
        std::vector<char> mapping(1 << 20);
        const std::size_t sizes[] = {1048432, 7, 333333, 1 << 20, 4096, 65536};
        std::size_t at = 0;
        for (std::size_t k = 0; at < stream.size(); ++k) {
            const std::size_t n = std::min(sizes[k % 6], stream.size() - at);
            std::memcpy(mapping.data(), stream.data() + at, n);
            ASSERT_TRUE(store.take(first, mapping.data(), n));
            std::fill(mapping.begin(), mapping.end(), char(0x5A));
            at += n;
        }
        // The second channel's half as much, after the first's.
        for (std::size_t half = 0; half < stream.size() / 2; half += 100000) {
            const std::size_t n = std::min<std::size_t>(100000, stream.size() / 2 - half);
            std::memcpy(mapping.data(), stream.data() + half, n);
            ASSERT_TRUE(store.take(second, mapping.data(), n));
            std::fill(mapping.begin(), mapping.end(), char(0x5A));
        }
        ASSERT_TRUE(store.drain());
        EXPECT_EQ(first.remaining(), 0u);
        EXPECT_EQ(second.remaining(), 0u);
        std::vector<uint8_t> back(stream.size());
        a->readRect(a->bounds(), back.data(), width);
        EXPECT_TRUE(back == stream) << "the first channel's tiles differ from its stream";
        back.resize(stream.size() / 2);
        b->readRect(b->bounds(), back.data(), width / 2);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), stream.begin())) << "the second channel's tiles differ";
    }
}

} // namespace
