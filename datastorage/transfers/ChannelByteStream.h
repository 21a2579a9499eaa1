#pragma once

#include "datastorage/geometry/DataRect.h"
#include "platform/PageMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A rectangle of a channel as one row-major byte stream (rows of width x element size bytes, top
// to bottom), taken or given in pieces of any size: how a block arrives and leaves in chunks that
// do not end on row boundaries. A writer gives the tiles a band of tile rows at a time: a band that
// lies whole in one piece goes from the piece directly, the others through one band buffer. A
// reader takes whole rows from the tiles straight into the piece, and only a row that a piece
// begins or ends within through its buffer, which holds that one row (through a band buffer, a
// chunk's bands on either side of its ends had been copied twice). No copy of the whole rectangle
// is ever made. The buffers are page memory (a band of half a large page or more lies on one, taken
// with one fault; a heap buffer would take a fault for every small page, on a virtual machine dear,
// and be zeroed first).

namespace Vemar::DataStorage {

class DataChannel;

// Where a stream over a rectangle stands: the band of tile rows it is in and the bytes done.
class ChannelStreamBands
{
public:
    ChannelStreamBands(const DataRect& rect, int32_t elementSize);

    uint64_t remaining() const { return total_ - done_; }
    std::size_t pitch() const { return pitch_; }
    DataRect band() const { return DataRect(rect_.left, top_, rect_.right, bottom_); }
    std::size_t bandBytes() const { return std::size_t(bottom_ - top_) * pitch_; }
    void advance(std::size_t bytes) { done_ += bytes; }
    // On to the next band.
    void next();

    // Once the stream has taken `taken` bytes: the rows that the bytes of its band taken so far
    // and `more` bytes after them fall in (whole rows from that band's top, ending at the
    // rectangle's bottom; empty once every byte is taken), and the rows of the bands before it.
    // From the rectangle alone: a thread that counts the bytes may ask while another moves the
    // stream on.
    DataRect rowsAhead(uint64_t taken, uint64_t more) const;
    DataRect rowsBefore(uint64_t taken) const;

private:
    // The top of the band that byte `taken` lies in; the rectangle's bottom past the last byte.
    int32_t bandTopAt(uint64_t taken) const;

    DataRect rect_;
    std::size_t pitch_ = 0;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    int32_t top_ = 0;
    int32_t bottom_ = 0;
};

// Bytes in, tiles out, through DataChannel::writeRect band by band: every tile gets the full
// uniform test when its write ends, so a flat tile becomes the shared tile of its value. The
// rectangle must be non-empty and inside the channel.
class ChannelStreamWriter
{
public:
    ChannelStreamWriter(DataChannel& channel, const DataRect& rect);
    // The same through the caller's band buffer, which it grows only when it holds less than a
    // band: for several streams in turn, one buffer serves them all.
    ChannelStreamWriter(DataChannel& channel, const DataRect& rect, Platform::PageRegion& bandBuffer);
    ChannelStreamWriter(const ChannelStreamWriter&) = delete;
    ChannelStreamWriter& operator=(const ChannelStreamWriter&) = delete;

    // The next size bytes of the stream. False, writing nothing, when they run past its end, and
    // false when a band could not be stored (the bands before it are). Throws what a store into
    // the tiles throws.
    bool write(const void* data, std::size_t size);
    uint64_t remaining() const { return bands_.remaining(); }

private:
    // Stores the current band's rows (from rows) and moves on; false when the store failed.
    bool storeBand(const uint8_t* rows);

    DataChannel& channel_;
    ChannelStreamBands bands_;
    std::size_t bandFill_ = 0;
    Platform::PageRegion ownBand_;
    // ownBand_ or the caller's.
    Platform::PageRegion& band_;
};

// Tiles in, bytes out. The rectangle must be non-empty and inside the channel.
class ChannelStreamReader
{
public:
    ChannelStreamReader(const DataChannel& channel, const DataRect& rect);
    // The same through the caller's row buffer, which it grows only when it holds fewer than
    // rowBufferBytes of the stream: a caller that took that room before reads taking no memory
    // (for several streams in turn, the room of the largest serves them all).
    ChannelStreamReader(const DataChannel& channel, const DataRect& rect, Platform::PageRegion& rowBuffer);
    ChannelStreamReader(const ChannelStreamReader&) = delete;
    ChannelStreamReader& operator=(const ChannelStreamReader&) = delete;

    // The most a stream over rect of elements of elementSize bytes holds in its buffer: one row.
    static std::size_t rowBufferBytes(const DataRect& rect, int32_t elementSize);

    // The next size bytes of the stream; false, reading nothing, when they run past its end.
    bool read(void* out, std::size_t size);
    uint64_t remaining() const { return total_ - taken_; }

private:
    const DataChannel& channel_;
    DataRect rect_;
    std::size_t pitch_ = 0;
    uint64_t total_ = 0;
    // Bytes handed out, and the row the buffer holds (none: -1).
    uint64_t taken_ = 0;
    int32_t loadedRow_ = -1;
    Platform::PageRegion ownRow_;
    // ownRow_ or the caller's.
    Platform::PageRegion& row_;
};

} // namespace Vemar::DataStorage
