#include "kernels/PlainCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Vemar::DataStorage {

namespace {

// Up to this the C library copies with vector moves; the slow placements reach a cache line.
constexpr std::size_t StringMoveFrom = 2048;
constexpr uintptr_t ShortDistance = 64;

} // namespace

void CopyPlain(void* to, const void* from, std::size_t bytes)
{
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    const uintptr_t distance = (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s)) & 4095;
    if (bytes <= StringMoveFrom || distance == 0 || distance >= ShortDistance) {
        std::memcpy(d, s, bytes);
        return;
    }
    // Equal pieces short enough for the library's vector moves, of a length the compiler cannot
    // know (a constant one it would copy inline with a string move of its own).
    const std::size_t pieces = (bytes + StringMoveFrom - 1) / StringMoveFrom;
    const std::size_t piece = (bytes + pieces - 1) / pieces;
    for (std::size_t i = 0; i < bytes; i += piece)
        std::memcpy(d + i, s + i, std::min(piece, bytes - i));
}

} // namespace Vemar::DataStorage
