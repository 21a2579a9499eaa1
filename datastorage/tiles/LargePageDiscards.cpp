/*
 * Decides when spare pieces of memory are handed back, collecting the pieces of one large page
 * until the page is complete.
 */
#include "datastorage/tiles/LargePageDiscards.h"

#include <algorithm>

namespace Vemar::DataStorage {

LargePageDiscards::LargePageDiscards(
    std::size_t pieceStride, std::size_t pieceBytes, std::size_t pageBytes, std::size_t loneCapacity)
    : pieceBytes_(pieceBytes)
    , piecesPerPage_(1)
    , pageBytes_(pageBytes)
    , loneCapacity_(loneCapacity)
{
    // With 2 MiB pages, 64 KiB pieces without gaps come to 32 a page; a stride larger than the
    // piece leaves the count at 1.
    if (pageBytes > pieceStride && pieceStride == pieceBytes && pageBytes % pieceBytes == 0)
        piecesPerPage_ = pageBytes / pieceBytes;
}

void LargePageDiscards::give(uint8_t* piece, std::vector<Range>& ranges, std::vector<uint8_t*>& discarded)
{
    if (piecesPerPage_ == 1) {
        ranges.push_back({piece, pieceBytes_});
        discarded.push_back(piece);
        return;
    }
    const auto pageOf = [this](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) / pageBytes_; };
    const uintptr_t page = pageOf(piece);
    const auto sharesPage = [&](const uint8_t* p) { return pageOf(p) == page; };
    // The piece just given is not in the queue yet, hence the plus one: with 4 pieces to a page, 3
    // waiting ones complete it. A piece must not be given again while it waits, or it would be
    // counted twice.
    if (std::size_t(std::count_if(waiting_.begin(), waiting_.end(), sharesPage)) + 1 == piecesPerPage_) {
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), sharesPage), waiting_.end());
        ranges.push_back({reinterpret_cast<uint8_t*>(page * pageBytes_), pageBytes_});
        for (std::size_t k = 0; k < piecesPerPage_; ++k)
            discarded.push_back(reinterpret_cast<uint8_t*>(page * pageBytes_) + k * pieceBytes_);
        return;
    }
    waiting_.push_back(piece);
    if (waiting_.size() > loneCapacity_) {
        uint8_t* oldest = waiting_.front();
        waiting_.pop_front();
        ranges.push_back({oldest, pieceBytes_});
        discarded.push_back(oldest);
    }
}

uint8_t* LargePageDiscards::takeWaiting()
{
    if (waiting_.empty())
        return nullptr;
    uint8_t* piece = waiting_.back();
    waiting_.pop_back();
    return piece;
}

} // namespace Vemar::DataStorage
