#pragma once

#include <cstdint>

// A rectangle copy between two channels that may mirror left to right and top to bottom.

namespace Vemar::DataStorage {

class DataChannel;

constexpr int32_t MirrorHorizontally = 1;
constexpr int32_t MirrorVertically = 2;

// Copies source [left, right) x [top, bottom) to the destination at (x, y), converting element
// types. With MirrorHorizontally source column sx lands on x + (right - 1 - sx) instead of
// x + (sx - left); with MirrorVertically rows likewise. The rectangle is cut to the source, then
// to the destination, every cut on one side removing the matching columns or rows on the other
// (worked out in 64-bit). An unsupported type pair is refused with the conversion's message and
// writes nothing.
void CopyChannelRectMirrored(DataChannel& destination, const DataChannel& source, int32_t left, int32_t top,
    int32_t right, int32_t bottom, int32_t x, int32_t y, int32_t flags);

} // namespace Vemar::DataStorage
