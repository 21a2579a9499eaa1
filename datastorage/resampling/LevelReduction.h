#pragma once

#include "datastorage/geometry/DataRect.h"

#include <cstdint>

// The two 2:1 reductions that build a coarser pyramid level from the next finer one. Each
// destination pixel of D comes from the 2 x 2 block of source pixels below it inside S; an odd
// last column (row) of S gives pixels from vertical (horizontal) pairs and an odd corner is copied.
//
// HalfBox averages (integer types truncate the block average, so each level carries a slight
// downward bias); HalfPick copies one sample of the group, chosen by a hash of the group, so a
// palette image keeps only indexes that exist in the finer level.
//
// Both return false, writing nothing, unless D is S halved ({S.left / 2, S.top / 2,
// (S.right + 1) / 2, (S.bottom + 1) / 2}), both channels have one numeric type (-1..-4) and S lies
// inside the source and D inside the destination. The callers hold whatever level locks they
// need; the functions take only tile pins.

namespace Vemar::DataStorage {

class DataChannel;

// S halved, rounding the far edges up.
constexpr DataRect HalvedRect(const DataRect& s)
{
    return DataRect(s.left / 2, s.top / 2, int32_t((int64_t(s.right) + 1) / 2), int32_t((int64_t(s.bottom) + 1) / 2));
}

bool scaleChannelHalfBox(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);
bool scaleChannelHalfPick(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s);

} // namespace Vemar::DataStorage
