#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A rectangle of a channel as one row-major byte stream (rows of width x element size bytes, top
// to bottom), taken or given in pieces of any size: how a block arrives and leaves in chunks that
// do not end on row boundaries. The pieces go to and from the tiles a band of tile rows at a time;
// a band that lies whole in one piece moves between piece and tiles directly, the others through
// one band buffer, so no copy of the whole rectangle is ever made.

namespace Vemar::DataStorage {

class DataChannel;

// Bytes in, tiles out. The rectangle must be non-empty and inside the channel.
class ChannelStreamWriter
{
public:
    ChannelStreamWriter(DataChannel& channel, const DataRect& rect);

    // The next size bytes of the stream; false, writing nothing, when they run past its end.
    bool write(const void* data, std::size_t size);
    uint64_t remaining() const { return total_ - done_; }

private:
    void flushBand(const uint8_t* rows);
    void nextBand();

    DataChannel& channel_;
    DataRect rect_;
    std::size_t pitch_ = 0;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int32_t bandTop_ = 0;
    int32_t bandBottom_ = 0;
    std::size_t bandFill_ = 0;
    std::vector<uint8_t> band_;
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
