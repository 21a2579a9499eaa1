#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A rectangle of a channel as one row-major byte stream (rows of width x element size bytes, top
// to bottom), taken or given in pieces of any size: how a block arrives and leaves in chunks that
// do not end on row boundaries. The pieces go to and from the tiles a band of tile rows at a time;
// a band that lies whole in one piece moves between piece and tiles directly, the others through
// one band buffer, so no copy of the whole rectangle is ever made.

namespace Vemar::DataStorage {

class BandStoreQueue;
class DataChannel;

// Bytes in, tiles out. The rectangle must be non-empty and inside the channel.
//
// With helpers, every piece is copied into band buffers at once and the bands are stored by
// helper threads while the caller goes on (the caller may reuse a piece's memory as soon as
// write returns); finish() waits for them. Without, each band is stored as it completes.
class ChannelStreamWriter
{
public:
    ChannelStreamWriter(DataChannel& channel, const DataRect& rect, int32_t helpers = 0);
    ~ChannelStreamWriter();

    // The next size bytes of the stream; false, writing nothing, when they run past its end.
    // Throws what a store into the tiles throws (with helpers, possibly an earlier band's).
    bool write(const void* data, std::size_t size);
    uint64_t remaining() const { return total_ - done_; }
    // Waits until every band written is in the tiles; throws what a helper's store threw.
    void finish();

private:
    void flushBand(const uint8_t* rows);
    void nextBand();
    bool writeQueued(const uint8_t* in, std::size_t size);

    DataChannel& channel_;
    DataRect rect_;
    std::size_t pitch_ = 0;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int32_t bandTop_ = 0;
    int32_t bandBottom_ = 0;
    std::size_t bandFill_ = 0;
    std::vector<uint8_t> band_;
    std::unique_ptr<BandStoreQueue> queue_;
    uint8_t* queued_ = nullptr;
};

// Tiles in, bytes out. The rectangle must be non-empty and inside the channel.
class ChannelStreamReader
{
public:
    ChannelStreamReader(const DataChannel& channel, const DataRect& rect);

    // The next size bytes of the stream; false, reading nothing, when they run past its end.
    bool read(void* out, std::size_t size);
    uint64_t remaining() const { return total_ - done_; }

private:
    void nextBand();

    const DataChannel& channel_;
    DataRect rect_;
    std::size_t pitch_ = 0;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int32_t bandTop_ = 0;
    int32_t bandBottom_ = 0;
    // Bytes of the current band already handed out, and whether the band buffer holds it.
    std::size_t bandTaken_ = 0;
    bool bandLoaded_ = false;
    std::vector<uint8_t> band_;
};

} // namespace Vemar::DataStorage
