/*
 * Hands out contiguous pieces of one fixed region as a ring, so that bytes can be received into it
 * while earlier pieces are still being used. A piece goes through place() and filled(), repeated
 * until it is full, then take() and finally release(). The queue of pieces runs from oldest to
 * newest, and firstUntaken_ separates those taken from those still waiting. When the region is
 * large enough for the stream, a piece is exactly one band; otherwise its size follows the bytes
 * offered.
 */
#include "datastorage/transfers/BandRing.h"

#include "datastorage/channels/DataChannel.h"

#include <algorithm>

namespace Vemar::DataStorage {

namespace {

constexpr std::size_t PageOffset = 2048;
constexpr std::size_t Page = 4096;

} // namespace

BandRing::BandRing(std::size_t capacity)
    : region_(capacity)
{ }

void BandRing::beginStream(const ChannelStreamBands& stream, std::size_t tag)
{
    stream_ = stream;
    // Pieces placed earlier keep the tag they were given, so pieces of two streams can be queued
    // together.
    tag_ = tag;
    // Three bands: one being stored, one being filled, and the room a wrap around the region's end
    // may leave unused.
    const std::size_t band = stream_.pitch() * std::size_t(DataChannel::TileSide);
    bands_ = band > 0 && 3 * (band + Placement) <= capacity();
}

std::size_t BandRing::placedAfter(std::size_t at, const void* from) const
{
    const auto here = reinterpret_cast<uintptr_t>(region_.data()) + at;
    const uintptr_t want = (reinterpret_cast<uintptr_t>(from) + PageOffset) % Page;
    // Moves forward by 0 to 4095 bytes until the address lies half a page from the source's page
    // offset. With the source at offset 100 and here at 3000, want is 2148 and the step 3244,
    // reaching 6244, which is 2148 into the next page.
    return at + (want + Page - here % Page) % Page;
}

std::size_t BandRing::room(const void* from, std::size_t size) const
{
    // The capacity can never be the start of a piece that fits, so it stands for no room.
    const std::size_t none = capacity();
    if (pieces_.empty()) {
        const std::size_t start = placedAfter(0, from);
        return start + size <= capacity() ? start : none;
    }
    const std::size_t oldest = pieces_.front().start;
    const std::size_t end = pieces_.back().start + pieces_.back().size;
    const bool wrapped = pieces_.back().start < oldest;
    std::size_t start = placedAfter(end, from);
    // Once the newest piece lies before the oldest, the gap between them is the only free space.
    if (wrapped)
        return start + size <= oldest ? start : none;
    if (start + size <= capacity())
        return start;
    // The tail is too short, so it stays unused and the piece goes to the region's start if it
    // ends before the oldest one.
    start = placedAfter(0, from);
    return start + size <= oldest ? start : none;
}

BandRing::Run BandRing::place(const void* from, std::size_t count)
{
    handedOut_ = 0;
    if (count == 0)
        return {};
    if (pieces_.empty() || pieces_.back().filled == pieces_.back().size) {
        // A band's bytes go to its piece; bytes past the stream's end make pieces of their own,
        // which the writer refuses.
        const std::size_t size = bands_ && stream_.remaining() > 0
            ? stream_.bandBytes()
            : std::min(count, capacity() - std::min(capacity(), Placement));
        if (size == 0)
            return {};
        const std::size_t start = room(from, size);
        if (start == capacity())
            return {};
        Placed placed;
        placed.start = start;
        placed.size = size;
        placed.tag = tag_;
        if (bands_ && stream_.remaining() > 0)
            placed.rows = stream_.band();
        placed.beyond = bands_ && stream_.remaining() == 0;
        pieces_.push_back(placed);
    }
    Placed& open = pieces_.back();
    // Never runs past the open piece: with 70 of 100 bytes filled, a request for 50 gets 30.
    handedOut_ = std::min(count, open.size - open.filled);
    return {region_.data() + open.start + open.filled, handedOut_};
}

bool BandRing::filled(std::size_t size)
{
    Placed& open = pieces_.back();
    // Needs a preceding place() that gave room; no more is counted than it handed out.
    open.filled += std::min(size, handedOut_);
    handedOut_ = 0;
    if (open.filled < open.size)
        return false;
    if (bands_ && stream_.remaining() > 0) {
        // The stream moves on only when the whole band is in, so place() sees the same band until
        // then.
        stream_.advance(open.size);
        stream_.next();
    }
    return true;
}

bool BandRing::ready() const
{
    return firstUntaken_ < pieces_.size() && pieces_[firstUntaken_].filled == pieces_[firstUntaken_].size;
}

bool BandRing::nextIsBand() const
{
    return firstUntaken_ < pieces_.size() && !pieces_[firstUntaken_].rows.isEmpty();
}

BandRing::Piece BandRing::take()
{
    // Does not check for itself: the caller must have seen ready() return true.
    const Placed& next = pieces_[firstUntaken_++];
    ++taken_;
    return {region_.data() + next.start, next.size, next.tag, next.rows, next.beyond};
}

void BandRing::release(const Piece& piece)
{
    const std::size_t start = std::size_t(piece.data - region_.data());
    for (std::size_t i = 0; i < firstUntaken_; ++i) {
        if (pieces_[i].start == start && !pieces_[i].released) {
            pieces_[i].released = true;
            --taken_;
            break;
        }
    }
    // Room returns oldest first. If the second of two taken pieces is released first, nothing is
    // popped until the first follows, and then both go. Each pop shifts the indices, so
    // firstUntaken_ drops with it.
    while (!pieces_.empty() && pieces_.front().released) {
        pieces_.pop_front();
        --firstUntaken_;
    }
}

} // namespace Vemar::DataStorage
