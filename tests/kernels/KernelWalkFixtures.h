#pragma once

#include "kernels/KernelCall.h"

#include <array>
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
// into its buffer (Guard plus at[k]), with sentinels before and after what a shape may touch; span
// values of a, b (a's value where same() says so) and c, taken in that order.
template <typename T> struct OperandPlanes
{
    std::vector<T> a, b, c, d;
    int32_t oa, ob, oc, od;

    template <typename Value, typename Same>
    OperandPlanes(int32_t span, T sentinel, const std::array<int32_t, 4>& at, Value&& value, Same&& same)
        : a(size_t(span + 3 * Guard), sentinel)
        , b(a.size(), sentinel)
        , c(a.size(), sentinel)
        , d(a.size(), sentinel)
        , oa(Guard + at[0])
        , ob(Guard + at[1])
        , oc(Guard + at[2])
        , od(Guard + at[3])
    {
        for (int32_t i = 0; i < span; ++i) {
            a[size_t(oa + i)] = value();
            b[size_t(ob + i)] = same() ? a[size_t(oa + i)] : value();
            c[size_t(oc + i)] = value();
        }
    }
};

// Integer planes, offsets from at (0..31 elements), a different one for each plane; extremes
// often, so that equal operands, zero and full values all occur.
template <typename T> struct Planes : OperandPlanes<T>
{
    static constexpr T Sentinel = T(0xA5A5);

    Planes(int32_t span, int32_t at, std::mt19937& rng)
        : OperandPlanes<T>(
            span, Sentinel, {at, (7 * at + 3) % 32, (13 * at + 9) % 32, (5 * at + 1) % 32},
            [&rng] {
                const uint32_t full = uint32_t(T(~T(0)));
                std::uniform_int_distribution<uint32_t> pick(0, 9), any(0, full);
                const uint32_t p = pick(rng);
                return T(p == 0 ? 0 : p == 1 ? full : any(rng));
            },
            [&rng] { return std::uniform_int_distribution<uint32_t>(0, 9)(rng) == 2; })
    { }
};

} // namespace Vemar::DataStorage::KernelWalkFixtures
