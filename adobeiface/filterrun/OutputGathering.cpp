/*
 * Collects touching output rectangles into one buffer and hands them to the store queue together.
 * placeFor gives out an address inside that buffer, handedBack extends rect_ over what was written
 * there, and flush queues rect_ when it reaches end_ or the next request does not continue it.
 * Bands grow downwards and tile pieces rightwards; across_ decides how offsetOf and sizeOf count.
 * A place must be handed back before the next is asked for, since held_ marks just one.
 */
#include "adobeiface/filterrun/OutputGathering.h"

#include "datastorage/channels/DataChannel.h"
#include "kernels/PlainCopy.h"

#include <algorithm>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

OutputGathering::OutputGathering(OutputStoreQueue& stores)
    : stores_(stores)
{ }

uint8_t* OutputGathering::placeFor(const DataRect& r, const OutputKey& key, const DataRect& bounds)
{
    uint8_t* place = pieceInRow(r, key, bounds);
    if (place == nullptr && open_ && !across_) {
        // The key and columns must match and the band must start exactly where the last one ended:
        // after rows 0 to 64, a band of rows 64 to 128 continues, one of rows 128 to 192 flushes
        // first.
        const bool continues = key == key_ && r.left == rect_.left && r.right == rect_.right && r.top == rect_.bottom
            && r.bottom <= end_;
        if (continues)
            place = bytes_.data() + offsetOf(r);
        else
            flush();
    }
    if (place == nullptr) {
        // A band that begins a tile row and ends inside it, wide enough to be worth the wait.
        const int32_t rowEnd = std::min(r.top + DataChannel::TileSide, bounds.bottom);
        if (r.top % DataChannel::TileSide != 0 || r.bottom >= rowEnd || r.width() < MinWidth)
            return nullptr;
        // A tile row gathered across ends here (anything over its pixels has flushed it already).
        flush();
        open_ = true;
        across_ = false;
        key_ = key;
        origin_ = r.top;
        end_ = rowEnd;
        rect_ = DataRect(r.left, r.top, r.right, r.top);
        takeBuffer(std::size_t(key.rowBytes) * std::size_t(rowEnd - r.top));
        place = bytes_.data();
    }
    held_ = true;
    return place;
}

uint8_t* OutputGathering::pieceInRow(const DataRect& r, const OutputKey& key, const DataRect& bounds)
{
    if (r.isEmpty())
        return nullptr;
    const int32_t side = DataChannel::TileSide;
    // Whole tiles of one tile row, from a tile's left edge, short of the row's right end.
    const bool piece = r.top % side == 0 && r.bottom == std::min(r.top + side, bounds.bottom) && r.left % side == 0
        && r.left >= bounds.left && r.right <= bounds.right && (r.right % side == 0 || r.right == bounds.right);
    if (!piece)
        return nullptr;
    // Per-column bytes make pieces of different widths comparable: with tiles 256 wide, a last
    // piece of 100 columns and 300 row bytes gives 3 a column and 768 a tile, the same key as its
    // full-width neighbours.
    const int32_t columnBytes = key.rowBytes / int32_t(r.width());
    const OutputKey pieceKey{key.lo, key.hi, columnBytes * side, key.type};
    const bool continues = open_ && across_ && r.top == rect_.top && r.bottom == rect_.bottom && r.left == rect_.right
        && pieceKey == key_;
    if (!continues) {
        flush();
        if (r.right == bounds.right)
            return nullptr;
        open_ = true;
        across_ = true;
        key_ = pieceKey;
        origin_ = r.left;
        end_ = bounds.right;
        rect_ = DataRect(r.left, r.top, r.left, r.bottom);
        takeBuffer(sizeOf(DataRect(r.left, r.top, bounds.right, r.bottom)));
    }
    return bytes_.data() + offsetOf(r);
}

bool OutputGathering::takeAcross(
    const DataRect& r, const OutputKey& key, const DataRect& bounds, const ByteBuffer& bytes)
{
    uint8_t* place = pieceInRow(r, key, bounds);
    if (place == nullptr)
        return false;
    CopyPlain(place, bytes.data(), sizeOf(r));
    handedBack(r);
    return true;
}

void OutputGathering::handedBack(const DataRect& r)
{
    // Cleared before the flush below, which then gives the whole buffer away instead of copying
    // from it.
    held_ = false;
    if (across_) {
        rect_.right = r.right;
        pieceEnds_.push_back(r.right);
    } else {
        rect_.bottom = r.bottom;
    }
    if ((across_ ? rect_.right : rect_.bottom) == end_)
        flush();
}

void OutputGathering::flushOver(const DataRect& r)
{
    if (open_ && !rect_.intersected(r).isEmpty())
        flush();
}

std::size_t OutputGathering::offsetOf(const DataRect& r) const
{
    if (!across_)
        return std::size_t(r.top - origin_) * std::size_t(key_.rowBytes);
    // Pieces lie one after the other, each over the full height: at 3 bytes a column and 256 rows,
    // a piece 256 columns past origin_ begins at byte 196608.
    return std::size_t(r.left - origin_) * std::size_t(key_.rowBytes / DataChannel::TileSide)
        * std::size_t(rect_.height());
}

std::size_t OutputGathering::sizeOf(const DataRect& r) const
{
    if (!across_)
        return std::size_t(r.height()) * std::size_t(key_.rowBytes);
    return std::size_t(r.width()) * std::size_t(key_.rowBytes / DataChannel::TileSide) * std::size_t(r.height());
}

void OutputGathering::takeBuffer(std::size_t size)
{
    // A tile row's buffer from a store done, rather than new memory.
    stores_.takeSpareBuffer(size, bytes_);
    bytes_.resize(size);
}

void OutputGathering::release()
{
    if (!open_ && !held_)
        ByteBuffer().swap(bytes_);
}

void OutputGathering::flush()
{
    if (!open_)
        return;
    if (!rect_.isEmpty()) {
        const DataRect rect = rect_;
        const std::size_t skip = offsetOf(rect);
        if (held_) {
            // The plug-in still works on a part of the gathering: what was handed back before it
            // is stored from a copy, and the gathering goes on from that part.
            ByteBuffer part(
                bytes_.begin() + std::ptrdiff_t(skip), bytes_.begin() + std::ptrdiff_t(skip + sizeOf(rect)));
            stores_.queue(rect, key_, part, pieceEnds_);
            // origin_ and bytes_ stay as they are, so the address the plug-in holds keeps its
            // meaning; only the start of rect_ moves past what was stored.
            pieceEnds_.clear();
            if (across_)
                rect_.left = rect_.right;
            else
                rect_.top = rect_.bottom;
            return;
        }
        // Bytes stored earlier, while a part was held, still lie in front: if rows 0 to 64 went
        // then and rows 64 to 128 go now, 64 rows are cut off so that the buffer begins with rect.
        if (skip != 0)
            bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(skip));
        stores_.queue(rect, key_, bytes_, pieceEnds_);
    } else if (held_) {
        // Nothing is handed back yet but a place is out, so the gathering stays open for it.
        return;
    }
    open_ = false;
    pieceEnds_.clear();
}

} // namespace Vemar::AdobeIFace::Stub
