#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>
#include <vector>

// The rectangles the tile kernels' walks are checked on: every row length they take (multiples of
// 16) in one to three rows, longer single rows, and one flat tile.

namespace Vemar::DataStorage::KernelWalkShapes {

struct Shape
{
    int32_t width, rows;
};

inline std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    for (int32_t width = KernelStep; width <= TileRowElements; width += KernelStep)
        for (int32_t rows = 1; rows <= 3; ++rows)
            shapes.push_back({width, rows});
    for (int32_t width = TileRowElements + KernelStep; width <= 512; width += KernelStep)
        shapes.push_back({width, 1});
    shapes.push_back({TileRowElements * TileRowElements, 1});
    return shapes;
}

} // namespace Vemar::DataStorage::KernelWalkShapes
