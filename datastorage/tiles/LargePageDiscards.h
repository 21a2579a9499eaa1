#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Which spare tile pieces give their memory back to the system, and when, so that a large page
// goes back whole. A piece is smaller than a large page; given back alone, its large page is split
// into small pages, and a block later cut from that range is mapped small page by small page (a
// 256 MiB channel then cost every pass over it a fifth more on the AMD EPYC host, from the misses
// in the address cache). So a piece whose large page still holds other pieces in use or resident
// waits here, its memory kept, until the last of its page's pieces comes back; then the page goes
// back whole and refills as a large page. At most `loneCapacity` pieces wait: past that the one
// waiting longest gives its memory back alone, so what waits here costs a bounded amount.
//
// Pieces lie in regions aligned on large pages; where pieces are not a whole fraction of a large
// page (no large pages, or guards between pieces), every piece goes back alone at once.
//
// Not thread-safe: its owner's lock guards it.

namespace Vemar::DataStorage {

class LargePageDiscards
{
public:
    struct Range
    {
        uint8_t* start;
        std::size_t bytes;
    };

    LargePageDiscards(std::size_t pieceStride, std::size_t pieceBytes, std::size_t pageBytes, std::size_t loneCapacity);

    // Takes a spare piece. Appends to `ranges` the memory to give back now (whole large pages, or
    // a lone piece) and to `discarded` the pieces whose memory that was.
    void give(uint8_t* piece, std::vector<Range>& ranges, std::vector<uint8_t*>& discarded);
    // A waiting piece (its memory still there), the one given last; null when none waits.
    uint8_t* takeWaiting();
    std::size_t waitingCount() const { return waiting_.size(); }

private:
    std::size_t pieceBytes_;
    // Pieces a large page holds; 1 where pieces go back alone.
    std::size_t piecesPerPage_;
    std::size_t pageBytes_;
    std::size_t loneCapacity_;
    // Oldest first.
    std::deque<uint8_t*> waiting_;
};

} // namespace Vemar::DataStorage
