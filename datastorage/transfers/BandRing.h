#pragma once

#include "datastorage/geometry/DataRect.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "platform/PageMemory.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// Where a channel stream's bytes wait between their arrival, in chunks of any size, and their
// store into the tiles: one region of page memory, in which each band of tile rows is placed
// whole, in one run, as its bytes come. A store then takes every band to the tiles from here
// (ChannelStreamWriter's direct path); a band that arrives cut by a chunk's end would otherwise be
// put together in the writer's band buffer, a second copy of half the bytes of an image sent in
// chunks of about two bands. Where the region cannot hold three bands of a stream, its pieces are
// the runs of bytes as they come, and the writer's band buffer puts the bands together.
// A piece starts half a page off its first bytes' source modulo 4 KiB: copies between addresses a
// small distance apart modulo 4 KiB make the processor's loads wait on its stores.
//
// Not guarded: its owner's lock is held around every call. The run place() hands out is written
// without the lock until filled(); a piece take() hands out is read without it until release().

namespace Vemar::DataStorage {

class BandRing
{
public:
    // A run of the region: where bytes go or lie, and how many.
    struct Run
    {
        uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // A whole piece, the tag of its stream and, where the ring places bands, the band's rows (else
    // empty: the piece is a run of bytes as they came, to be stored after the ones before it).
    struct Piece
    {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t tag = 0;
        DataRect rows;
        // Bytes past the end of a stream whose bands the ring places: no stream's bytes.
        bool beyond = false;
    };

    // The extra room a piece may take beyond its bytes (its placement).
    static constexpr std::size_t Placement = 4096;

    BandRing() = default;
    // Room for `capacity` bytes; a piece of up to capacity - Placement bytes fits when the ring is
    // empty. Throws std::bad_alloc.
    explicit BandRing(std::size_t capacity);
    BandRing(BandRing&&) = default;
    BandRing& operator=(BandRing&&) = default;

    std::size_t capacity() const { return region_.size(); }
    // The next bytes are those of the stream, from its start, and its pieces carry tag; the stream
    // before it must be placed to its end (no open piece).
    void beginStream(const ChannelStreamBands& stream, std::size_t tag);
    // Whether the stream's pieces are its bands (else the runs of bytes as they come).
    bool placesBands() const { return bands_; }
    // Where the next of count bytes of the stream, now at from, go: a run of up to count bytes
    // (fewer where a band ends). Empty when a new piece has no room before the pieces not given
    // back; release() makes room, and an empty ring has room for any piece that fits its capacity.
    Run place(const void* from, std::size_t count);
    // The run place() handed out last holds its bytes (size of them, from its start); true when
    // that made its piece whole.
    bool filled(std::size_t size);
    // A whole piece no one has taken: take() hands out the oldest, whose bytes stay in the ring
    // until it is given back (release()). Pieces may be given back in any order.
    bool ready() const;
    // Whether the piece take() hands out next is a band.
    bool nextIsBand() const;
    Piece take();
    void release(const Piece& piece);
    // Pieces taken and not given back.
    std::size_t taken() const { return taken_; }
    // No piece, whole or open.
    bool empty() const { return pieces_.empty(); }

private:
    struct Placed
    {
        std::size_t start = 0;
        std::size_t size = 0;
        std::size_t filled = 0;
        std::size_t tag = 0;
        DataRect rows;
        bool beyond = false;
        bool released = false;
    };
    // Where a new piece of size bytes whose first bytes are at from goes, or capacity() when there
    // is no room now.
    std::size_t room(const void* from, std::size_t size) const;
    // The first start at or after at that lies half a page off from modulo 4 KiB.
    std::size_t placedAfter(std::size_t at, const void* from) const;

    Platform::PageRegion region_;
    // Oldest first; the newest may be open (not whole).
    std::deque<Placed> pieces_;
    ChannelStreamBands stream_{DataRect(), 1};
    bool bands_ = false;
    std::size_t tag_ = 0;
    // The bytes of the run handed out last, not yet filled.
    std::size_t handedOut_ = 0;
    // The pieces before this one have been taken; of them, taken_ are not given back.
    std::size_t firstUntaken_ = 0;
    std::size_t taken_ = 0;
};

} // namespace Vemar::DataStorage
