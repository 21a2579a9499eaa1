#pragma once

// Test tiles for the kernel suites: 64 x 64 planes of any format on a 64-byte boundary (so that
// a rectangle's alignment is decided by its column alone), filled with seeded random values
// that lean on the edges of each format, and the reference model run over a rectangle.

#include "kernels/reference/KernelReference.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Vemar::KernelReference {

constexpr int TileSide = 64;

class Plane
{
public:
    explicit Plane(Fmt fmt)
        : m_fmt(fmt)
        , m_storage(TileSide * TileSide * 4 + 64)
    {
        const auto address = reinterpret_cast<uintptr_t>(m_storage.data());
        m_offset = static_cast<size_t>((64 - address % 64) % 64);
    }

    Plane(const Plane& other)
        : Plane(other.m_fmt)
    {
        std::memcpy(bytes(), other.bytes(), byteSize());
    }

    Plane& operator=(const Plane& other)
    {
        m_fmt = other.m_fmt;
        std::memcpy(bytes(), other.bytes(), byteSize());
        return *this;
    }

    Fmt fmt() const { return m_fmt; }
    size_t byteSize() const { return size_t(TileSide) * TileSide * elementSize(m_fmt); }
    unsigned char* bytes() { return m_storage.data() + m_offset; }
    const unsigned char* bytes() const { return m_storage.data() + m_offset; }

    // Address of element (column, row).
    unsigned char* at(int column, int row) { return bytes() + (row * TileSide + column) * elementSize(m_fmt); }
    const unsigned char* at(int column, int row) const
    {
        return bytes() + (row * TileSide + column) * elementSize(m_fmt);
    }

    Val get(int column, int row) const { return load(m_fmt, at(column, row)); }
    void set(int column, int row, Val v) { store(convertExact(v), at(column, row)); }

private:
    // Test values are written as given; only the format tag must match.
    Val convertExact(Val v) const
    {
        v.fmt = m_fmt;
        return v;
    }

    Fmt m_fmt;
    std::vector<unsigned char> m_storage;
    size_t m_offset = 0;
};

// Values that sit on the edges of the conversions and roundings.
inline const std::vector<uint32_t>& edgeU8()
{
    static const std::vector<uint32_t> v = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
    return v;
}

inline const std::vector<uint32_t>& edgeU16()
{
    static const std::vector<uint32_t> v = {0, 1, 127, 128, 129, 130, 256, 257, 258, 32639, 32767, 32768, 32769, 65150,
        65151, 65407, 65408, 65409, 65534, 65535};
    return v;
}

inline const std::vector<float>& edgeF32()
{
    static const std::vector<float> v = {0.0f, -0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 1.5f, -0.5f, 2.0f, -1.0f, 1.002f,
        1.00001f, -0.001f, 0.5f / 255.0f, 1.5f / 255.0f, 2.5f / 255.0f, 254.5f / 255.0f, -1.0f / 255.0f, 128.5f,
        -200.0f, 1e10f, -1e10f, 1e-40f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()};
    return v;
}

// A random element of the format: mostly plain values, one in five an edge value; floats also
// stray outside 0..1 now and then.
inline Val randomValue(Fmt fmt, std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, 99);
    const int p = pick(rng);
    switch (fmt) {
    case Fmt::U8:
        if (p < 20)
            return Val::u8(edgeU8()[rng() % edgeU8().size()]);
        return Val::u8(rng() & 0xFFu);
    case Fmt::U16:
        if (p < 20)
            return Val::u16(edgeU16()[rng() % edgeU16().size()]);
        return Val::u16(rng() & 0xFFFFu);
    case Fmt::F32:
        if (p < 15)
            return Val::f32(edgeF32()[rng() % edgeF32().size()]);
        if (p < 30)
            return Val::f32(std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng));
        if (p < 40) // exact fractions of the integer formats, where round trips matter
            return Val::f32(static_cast<float>(rng() % 256) * inv255());
        return Val::f32(std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
    }
    return {};
}

inline void fillRandom(Plane& plane, std::mt19937& rng)
{
    for (int row = 0; row < TileSide; ++row)
        for (int column = 0; column < TileSide; ++column)
            plane.set(column, row, randomValue(plane.fmt(), rng));
}

// Equal elements: same bits, except that any two NaNs match (their payloads depend on operand
// order, which no caller relies on).
inline bool sameElement(Val a, Val b)
{
    if (a.fmt == Fmt::F32 && b.fmt == Fmt::F32 && std::isnan(a.x) && std::isnan(b.x))
        return true;
    return sameBits(a, b);
}

inline std::string describe(Val v)
{
    if (v.fmt == Fmt::F32) {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(v.x), bitsOfFloat(v.x));
        return text;
    }
    return std::to_string(v.i);
}

} // namespace Vemar::KernelReference
