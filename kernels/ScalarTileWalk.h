#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>

// The walk of the scalar twins of the tile kernels: the same rows, steps and row advance as
// walkTile, one element at a time. Unlike the SSE2 loop it stops at the rectangle's width inside
// the last step, so it also serves widths that are not a multiple of 16: it is the loop a caller
// runs when the SSE2 kernel may not.

namespace Vemar::DataStorage {

// dst[x] = element(src[x]...) for every element x of the rectangle. Each element's operands are
// read before its result is written, so the destination may be an operand of the same format.
template <typename Element, typename Dst, typename... Src>
inline void walkTileElements(const KernelSize* size, int32_t step, Element&& element, Dst* dst, const Src*... src)
{
    const int32_t width = size->width;
    for (int32_t row = 0; row < size->rows; ++row) {
        for (int32_t x = 0; x < width; x += step) {
            const int32_t end = (width - x < KernelStep) ? width : x + KernelStep;
            for (int32_t i = x; i < end; ++i)
                dst[i] = element(src[i]...);
        }
        dst += TileRowElements;
        ((src += TileRowElements), ...);
    }
}

} // namespace Vemar::DataStorage
