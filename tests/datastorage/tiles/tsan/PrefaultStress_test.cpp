#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/TileBlockMemory.h"
#include "datastorage/tiles/TileMemoryPrefault.h"
#include "datastorage/transfers/ChannelByteStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

// Documents streamed in as reception streams them, chunk by chunk, with helpers making the pieces
// the store is about to cut present at the same time, as many helpers as the prefault allows. The
// helpers never change what a piece holds, so every stored byte must read back as sent, bands of
// one value included (their tiles give their pieces back and the next tiles take them again while
// the helpers work ahead). Built and run under ThreadSanitizer as well.

using namespace Vemar::DataStorage;

namespace {

constexpr std::size_t Chunk = 1000000; // not a whole number of rows

std::vector<uint8_t> document(int32_t width, int32_t height, int32_t elementSize, uint32_t seed)
{
    const std::size_t pitch = std::size_t(width) * std::size_t(elementSize);
    std::vector<uint8_t> bytes(pitch * std::size_t(height));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(((i + seed) * 2654435761u) >> 13);
    // Every third band of tile rows is flat.
    for (int32_t y = 0; y < height; ++y)
        if ((y / 64) % 3 == 1)
            std::fill_n(bytes.begin() + std::ptrdiff_t(std::size_t(y) * pitch), pitch, uint8_t(seed));
    return bytes;
}

TEST(PrefaultStress, StreamedDocumentsReadBackWhileHelpersPopulateTheirPieces)
{
    struct Shape
    {
        int32_t width, height;
        ChannelType type;
    };
    const Shape shapes[] = {{2000, 1500, ChannelType_u8}, {1100, 900, ChannelType_u16}, {777, 700, ChannelType_f32}};
    for (int round = 0; round < 3; ++round) {
        for (const Shape& shape : shapes) {
            const int32_t e = channelTypeElementSize(shape.type);
            const std::vector<uint8_t> bytes = document(shape.width, shape.height, e, uint32_t(round * 7 + e));
            DataChannel channel(QSize(shape.width, shape.height), shape.type);
            {
                TileMemoryPrefault prefault(TileMemoryPrefault::MaxHelpers);
                // As if the stores waited on new memory: the helpers work from the first cut on.
                for (int32_t i = 0; i < TileMemoryPrefault::SlowStores; ++i)
                    prefault.storeTook(TileBlockMemory::PieceBytes, std::chrono::milliseconds(20));
                ChannelStreamWriter writer(channel, channel.bounds());
                // The rows of the bytes stored and waiting, from their count, as the document's
                // receiving thread tells them.
                const ChannelStreamBands bands(channel.bounds(), e);
                uint64_t stored = 0;
                std::vector<uint8_t> chunk(Chunk);
                auto tell = [&](std::size_t waiting) {
                    prefault.ahead(TileMemoryPrefault::piecesFor(bands.rowsAhead(stored, waiting), e),
                        TileMemoryPrefault::piecesFor(bands.rowsBefore(stored), e));
                };
                for (std::size_t at = 0; at < bytes.size(); at += Chunk) {
                    const std::size_t n = std::min(Chunk, bytes.size() - at);
                    tell(n);
                    std::memcpy(chunk.data(), bytes.data() + at, n);
                    ASSERT_TRUE(writer.write(chunk.data(), n));
                    stored += n;
                    std::memset(chunk.data(), 0xCD, n);
                    tell(0);
                }
            }
            std::vector<uint8_t> back(bytes.size());
            ASSERT_TRUE(channel.readRect(channel.bounds(), back.data(), int64_t(shape.width) * e));
            ASSERT_TRUE(back == bytes) << shape.width << " x " << shape.height << " of size " << e << ", round "
                                       << round;
        }
    }
}

} // namespace
