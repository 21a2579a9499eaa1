#pragma once

#include "datastorage/channels/DataChannel.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "platform/PageMemory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The blocks of a run's result as they go out to Tessaly, each a channel read from its tiles
// chunk by chunk, the next chunk read ahead while Tessaly takes the current one. Everything
// sending takes is taken before the result message announces the result, where memory that runs
// out can still fail the run: a snapshot of every channel (its tiles shared, so that what goes out
// stays what it was then, whatever a nested request does), the two buffers the blocks are read
// through, of the room the largest needs, and the tile memory's room for the tiles read back from
// the swap file. Reading the blocks then takes no memory (a tile comes back in the place of others,
// or in a new block where the system gives one).
//
// The worker thread's, which sends the result.

namespace Vemar::AdobeIFace::Stub {

class ResultBlocks
{
public:
    ResultBlocks() = default;
    ResultBlocks(const ResultBlocks&) = delete;
    ResultBlocks& operator=(const ResultBlocks&) = delete;

    // Adds the channel's block after those added before, as a snapshot of it. Throws
    // std::bad_alloc, and what the tile store throws.
    void add(const DataStorage::DataChannel& channel);
    // Takes what reading every block in chunks of up to chunkBytes takes: the two buffers, of the
    // room the largest block needs, and the tile memory's room for reading tiles back from the
    // swap file (TileDataAllocator::reserveForReads). Throws std::bad_alloc when the system
    // refuses.
    void reserve(std::size_t chunkBytes);

    std::size_t count() const { return channels_.size(); }
    uint64_t bytes(std::size_t block) const;

    // Starts block `block`: its bytes are read from the first on.
    void begin(std::size_t block);
    // The next count bytes of the block begun (offset is where they start): from the chunk read
    // ahead when it holds them, else from the tiles. False, reading nothing, when they run past
    // the block's end. Throws what a tile read throws.
    bool read(char* out, uint64_t offset, std::size_t count);
    // Reads the count bytes at offset, the next ones, into the read-ahead buffer, for the next
    // read to take; nothing when they do not fit in it. Throws what a tile read throws.
    void readAhead(uint64_t offset, std::size_t count);

    // The buffers, and the bytes a chunk read ahead may hold (tests).
    const Platform::PageRegion& rowBuffer() const { return row_; }
    const Platform::PageRegion& aheadBuffer() const { return ahead_; }
    std::size_t aheadRoom() const { return ahead_.size() > AheadOffset ? ahead_.size() - AheadOffset : 0; }

private:
    // The read-ahead's bytes start half a page into its buffer: a chunk lies a few bytes into its
    // page of the mapping, and copies between addresses a small distance apart modulo 4 KiB make
    // the processor's loads wait on its stores, which slows them several times.
    static constexpr std::size_t AheadOffset = 2048;

    std::vector<DataStorage::DataChannel::ptr_t> channels_;
    Platform::PageRegion row_;
    Platform::PageRegion ahead_;
    // The reader of the block begun, through row_; where the bytes read ahead start in the block
    // (none: -1), and how many there are.
    std::optional<DataStorage::ChannelStreamReader> reader_;
    int64_t aheadOffset_ = -1;
    std::size_t aheadCount_ = 0;
};

} // namespace Vemar::AdobeIFace::Stub
