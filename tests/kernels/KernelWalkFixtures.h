#pragma once

#include "kernels/KernelCall.h"

#include <cstdint>
#include <random>
#include <vector>

// What the tests of the tile kernels' wide members check them on: the rectangles the walks take,
// and integer operand planes at every offset with sentinels around them.

namespace Vemar::DataStorage::KernelWalkFixtures {

// Every row length the walks take (multiples of 16) in one to three rows, longer single rows, and
// one flat tile.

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

constexpr int32_t Guard = 64;

// Three operand planes and a destination (row pitch: the tile's), each starting at its own offset
// into its buffer, with sentinels before and after what a shape may touch.
template <typename T> struct Planes
{
    static constexpr T Sentinel = T(0xA5A5);
    std::vector<T> a, b, c, d;
    int32_t oa, ob, oc, od;

    // Offsets from at (0..31 elements), a different one for each plane.
    Planes(int32_t span, int32_t at, std::mt19937& rng)
        : a(size_t(span + 3 * Guard), Sentinel)
        , b(a.size(), Sentinel)
        , c(a.size(), Sentinel)
        , d(a.size(), Sentinel)
        , oa(Guard + at)
        , ob(Guard + (7 * at + 3) % 32)
        , oc(Guard + (13 * at + 9) % 32)
        , od(Guard + (5 * at + 1) % 32)
    {
        // Extremes often, so that equal operands, zero and full values all occur.
        const uint32_t full = uint32_t(T(~T(0)));
        std::uniform_int_distribution<uint32_t> pick(0, 9), any(0, full);
        auto value = [&] {
            const uint32_t p = pick(rng);
            return T(p == 0 ? 0 : p == 1 ? full : any(rng));
        };
        for (int32_t i = 0; i < span; ++i) {
            a[size_t(oa + i)] = value();
            b[size_t(ob + i)] = pick(rng) == 2 ? a[size_t(oa + i)] : value();
            c[size_t(oc + i)] = value();
        }
    }
};

} // namespace Vemar::DataStorage::KernelWalkFixtures
