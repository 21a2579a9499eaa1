#pragma once

#include "adobeiface/filterrun/ByteBuffer.h"
#include "adobeiface/filterrun/OutputStoreQueue.h"
#include "datastorage/geometry/DataRect.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The tile row that the plug-in's outputs are gathered in before they are stored. A plug-in that
// hands back its output in bands of a tile row (each shorter than a tile) finds each band's buffer
// right below the last one in one buffer of the tile row; one that works tile by tile finds each
// piece of whole tiles to the right of the last one, each piece's bytes together (rows of its own
// width) so that its buffer is its place here. The tile row goes to the store queue once it is
// complete, as whole tiles: nothing is copied into a tile before it is overwritten, and each tile
// is taken once, not once a band. Rows handed back are stored before anything reads or writes
// the output over them (flush, flushOver).
//
// Threads: one at a time, as the run's buffers call it under their own lock.

namespace Vemar::AdobeIFace::Stub {

class OutputGathering
{
public:
    explicit OutputGathering(OutputStoreQueue& stores);

    // The place of the output request r (bounds: the output's level 0) in the gathering, which it
    // opens or goes on with, from then on held by the plug-in; null when r goes into a buffer of
    // its own.
    uint8_t* placeFor(const DataStorage::DataRect& r, const OutputKey& key, const DataStorage::DataRect& bounds);
    // Whether the output r, handed back in bytes, is a piece of whole tiles that goes on with
    // the tile row gathered across (copied to its place there, and handed back).
    bool takeAcross(const DataStorage::DataRect& r, const OutputKey& key, const DataStorage::DataRect& bounds,
        const ByteBuffer& bytes);
    // The output r, held in its place here, is handed back: stored with the rest of the tile row.
    void handedBack(const DataStorage::DataRect& r);
    // Hands the rows gathered so far to the store queue; a part the plug-in still holds stays.
    void flush();
    // Flushes when the gathering has rows over a pixel of r.
    void flushOver(const DataStorage::DataRect& r);
    // Gives its buffer back when nothing is gathered in it.
    void release();
    // Whether the plug-in holds the output buffer served last, which lies here.
    bool held() const { return held_; }

    // A band must be at least this wide to be worth gathering.
    static constexpr int32_t MinWidth = 256;

private:
    // The place of r, a piece of whole tiles, in the tile row gathered across, which it opens
    // when it begins one there; null when r is no such piece or ends a tile row alone.
    uint8_t* pieceInRow(const DataStorage::DataRect& r, const OutputKey& key, const DataStorage::DataRect& bounds);
    // Makes the buffer size bytes long, from a spare store's buffer when it is short.
    void takeBuffer(std::size_t size);
    // Where r's bytes begin in bytes_, and how many they are.
    std::size_t offsetOf(const DataStorage::DataRect& r) const;
    std::size_t sizeOf(const DataStorage::DataRect& r) const;

    OutputStoreQueue& stores_;
    bool open_ = false;
    // Gathered across: pieces of whole tiles of one tile row, left to right, instead of bands
    // from the top down; the pieces handed back and not stored yet end at the columns pieceEnds_.
    bool across_ = false;
    std::vector<int32_t> pieceEnds_;
    // Bands: the key of each band. Across: that of a piece a whole tile wide.
    OutputKey key_;
    // What was handed back so far; the row (bands) or column (across) bytes_[0] stands for;
    // where the tile row ends: its bottom (bands) or right edge (across).
    DataStorage::DataRect rect_;
    int32_t origin_ = 0;
    int32_t end_ = 0;
    ByteBuffer bytes_;
    bool held_ = false;
};

} // namespace Vemar::AdobeIFace::Stub
