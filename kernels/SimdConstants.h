#pragma once

#include <emmintrin.h>

#include <cstdint>

// The 16-byte constants that the tile kernels and row converters read. Each entry is one value
// repeated in equal lanes; the name says the lane width and value (u16_00ff: 16-bit lanes 0x00FF).
// The table is constant-initialised, so it is complete before any code of the process runs and
// is never written; several entries are kept although no kernel reads them, so that the table
// keeps its documented layout. Suffixes _a, _b ... tell apart entries of equal value.

namespace Vemar::DataStorage {

struct alignas(16) SimdConst
{
    uint32_t lanes[4];
};

namespace SimdConstDetail {
constexpr SimdConst splat32(uint32_t v)
{
    return SimdConst{{v, v, v, v}};
}
constexpr SimdConst splat16(uint16_t v)
{
    return splat32(uint32_t(v) | (uint32_t(v) << 16));
}
constexpr SimdConst splat8(uint8_t v)
{
    return splat16(uint16_t(v | (v << 8)));
}
constexpr SimdConst splat64(uint64_t v)
{
    return SimdConst{{uint32_t(v), uint32_t(v >> 32), uint32_t(v), uint32_t(v >> 32)}};
}
} // namespace SimdConstDetail

struct SimdConstantTable
{
    SimdConst SimdConst_u16_00ff_a; // f32 -> u8 mask between the packs; byte split of 8-bit products
    SimdConst SimdConst_u16_0101; // u8 -> u16 multiplier (257)
    SimdConst SimdConst_u16_8000; // sign flip for unsigned 16-bit comparisons
    SimdConst SimdConst_u16_8081; // 8-bit product rounding multiplier
    SimdConst SimdConst_u16_ff01; // u16 -> u8 multiplier
    SimdConst SimdConst_ones_a; // unused
    SimdConst SimdConst_ones_b; // u16 maximum, for 65535 - x
    SimdConst SimdConst_u16_00ff_b; // 255 in 16-bit lanes, complement of widened 8-bit weights
    SimdConst SimdConst_u16_007f; // rounding term of u16 -> u8 and of the 8-bit products
    SimdConst SimdConst_u32_000000ff; // f32 -> u16 low byte mask
    SimdConst SimdConst_u32_0000ff00; // f32 -> u16 second byte mask
    SimdConst SimdConst_u32_0000ffff_a; // 16-bit products: low-half mask
    SimdConst SimdConst_u32_7fffffff; // unused
    SimdConst SimdConst_u32_80000000; // unused
    SimdConst SimdConst_u32_80008001; // unused
    SimdConst SimdConst_u32_fffe0001; // unused
    SimdConst SimdConst_u32_ffff0000; // 16-bit products: high-half mask
    SimdConst SimdConst_u32_0000ffff_b; // unused
    SimdConst SimdConst_u32_00007fff; // rounding term of the 16-bit products
    SimdConst SimdConst_u64_ffff_a; // unused
    SimdConst SimdConst_f64_2p52_a; // unused
    SimdConst SimdConst_u64_ffffffff; // unused
    SimdConst SimdConst_u64_ffff_b; // unused
    SimdConst SimdConst_u64_7fff; // unused
    SimdConst SimdConst_u8_80; // sign flip for unsigned 8-bit comparisons
    SimdConst SimdConst_ones_c; // u8 maximum, for 255 - x
    SimdConst SimdConst_f64_2p20; // unused
    SimdConst SimdConst_f64_2p52_b; // unused
    SimdConst SimdConst_f64_65535; // unused
    SimdConst SimdConst_f32_1; // f32 maximum
    SimdConst SimdConst_f32_inv255; // u8 -> f32: the float nearest 1/255
    SimdConst SimdConst_f32_half; // unused
    SimdConst SimdConst_f32_inv65535; // u16 -> f32: the float nearest 1/65535
    SimdConst SimdConst_f32_255; // f32 -> u8
    SimdConst SimdConst_f32_2; // unused
    SimdConst SimdConst_f32_65536; // unused
    SimdConst SimdConst_f32_256_5; // unused
    SimdConst SimdConst_f32_65535; // f32 -> u16
    SimdConst SimdConst_zero_a; // zero of the over families and the clamped difference
    SimdConst SimdConst_ones_d; // unused
    SimdConst SimdConst_zero_b; // zero for widening u8 -> 16 bits and 16 -> 32 bits
};

// clang-format off
inline constexpr SimdConstantTable SimdConstants = {
    SimdConstDetail::splat16(0x00FF),
    SimdConstDetail::splat16(0x0101),
    SimdConstDetail::splat16(0x8000),
    SimdConstDetail::splat16(0x8081),
    SimdConstDetail::splat16(0xFF01),
    SimdConstDetail::splat8(0xFF),
    SimdConstDetail::splat16(0xFFFF),
    SimdConstDetail::splat16(0x00FF),
    SimdConstDetail::splat16(0x007F),
    SimdConstDetail::splat32(0x000000FF),
    SimdConstDetail::splat32(0x0000FF00),
    SimdConstDetail::splat32(0x0000FFFF),
    SimdConstDetail::splat32(0x7FFFFFFF),
    SimdConstDetail::splat32(0x80000000),
    SimdConstDetail::splat32(0x80008001),
    SimdConstDetail::splat32(0xFFFE0001),
    SimdConstDetail::splat32(0xFFFF0000),
    SimdConstDetail::splat32(0x0000FFFF),
    SimdConstDetail::splat32(0x00007FFF),
    SimdConstDetail::splat64(0x000000000000FFFFull),
    SimdConstDetail::splat64(0x4330000000000000ull), // 2^52
    SimdConstDetail::splat64(0x00000000FFFFFFFFull),
    SimdConstDetail::splat64(0x000000000000FFFFull),
    SimdConstDetail::splat64(0x0000000000007FFFull),
    SimdConstDetail::splat8(0x80),
    SimdConstDetail::splat8(0xFF),
    SimdConstDetail::splat64(0x4130000000000000ull), // 2^20
    SimdConstDetail::splat64(0x4330000000000000ull), // 2^52
    SimdConstDetail::splat64(0x40EFFFE000000000ull), // 65535.0
    SimdConstDetail::splat32(0x3F800000),            // 1.0f
    SimdConstDetail::splat32(0x3B808081),            // nearest float to 1/255
    SimdConstDetail::splat32(0x3F000000),            // 0.5f
    SimdConstDetail::splat32(0x37800080),            // nearest float to 1/65535
    SimdConstDetail::splat32(0x437F0000),            // 255.0f
    SimdConstDetail::splat32(0x40000000),            // 2.0f
    SimdConstDetail::splat32(0x47800000),            // 65536.0f
    SimdConstDetail::splat32(0x43804000),            // 256.5f
    SimdConstDetail::splat32(0x477FFF00),            // 65535.0f
    SimdConstDetail::splat32(0),
    SimdConstDetail::splat8(0xFF),
    SimdConstDetail::splat32(0),
};
// clang-format on

static_assert(sizeof(SimdConstantTable) == 41 * 16, "the table holds 41 entries of 16 bytes");

// The entry as integer lanes, for integer arithmetic.
inline __m128i simdInt(const SimdConst& c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(c.lanes));
}

// The entry as four float lanes.
inline __m128 simdFloat(const SimdConst& c)
{
    return _mm_load_ps(reinterpret_cast<const float*>(c.lanes));
}

} // namespace Vemar::DataStorage
