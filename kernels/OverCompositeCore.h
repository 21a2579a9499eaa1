#pragma once

#include "kernels/KernelCall.h"
#include "kernels/SimdConstants.h"
#include "kernels/TileKernelTraits.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

// The compositing shared by the three over families (over, over_k, over_wk): a second colour c2
// with its alpha s laid over a first colour c1 with its alpha a1. The families differ only in how
// s is formed (read from a plane, a constant k, or k times a plane); they hand it to this core.
//
// Every member computes in single-precision float, one rounding per operation, in this grouping:
//   U = (a1 + s) - a1 * s                      the union alpha
//   N = ((c1 * a1) * (1 - s)) + c2 * s         the weighted colour sum
//   r = N / U where N < U, else 1.0            (also 1.0 where N or U is NaN)
// and a lane whose U is zero (+0.0 or -0.0, never NaN) takes c1 converted to the target format
// instead. Integer operands are widened by one multiplication with the float nearest 1/255 or
// 1/65535; float operands are used as stored. r reaches an 8-bit or 16-bit target clamped (NaN
// to 0) like every float conversion of the library, and a float target unchanged.
//
// The divisions are where these kernels are fragile: a lane that keeps 1.0 or takes c1 may divide
// by zero, by a denormal, by NaN or infinity by infinity (the SSE2 loop divides every lane of a
// step, as N / U or, where that is the same value, as min(N, U) / U, see limitQuotient, and
// skips only steps or quarters whose lanes all take c1). Its quotient is dropped, and the default
// floating-point state, in which every exception is masked and denormals count as such, makes
// that harmless; the host restores that state after plug-in code (DefaultFloatingPointGuard).
// The scalar twin divides only where the quotient is kept; both store the same bits.

namespace Vemar::DataStorage {

namespace OverCompositeDetail {

// Where mask is all ones, a; elsewhere b.
inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Lanes whose mask is set take the fallback, in the layout of an integer target format: the
// masks come packed to 16-bit lanes (elements 0..7, 8..15), and are packed once more for bytes.
template <typename D>
inline Block16<D> selectLanes(const __m128i (&mask)[2], const Block16<D>& fallback, const Block16<D>& computed)
{
    if constexpr (std::is_same_v<D, u16>) {
        return {{select(mask[0], fallback.v[0], computed.v[0]), select(mask[1], fallback.v[1], computed.v[1])}};
    } else {
        static_assert(std::is_same_v<D, u8>, "integer targets are u8 and u16");
        return {select(_mm_packs_epi16(mask[0], mask[1]), fallback.v, computed.v)};
    }
}

} // namespace OverCompositeDetail

// The constants of the over kernels' float arithmetic, made once per call. Each is hidden from the
// optimiser once (an empty asm statement): GCC otherwise rebuilds a splatted constant next to
// each use inside the loop, a scalar load and a shuffle every time, instead of keeping it.
struct OverConstants
{
    __m128 one = opaque(simdFloat(SimdConstants.SimdConst_f32_1));
    __m128 inverse255 = opaque(simdFloat(SimdConstants.SimdConst_f32_inv255));
    __m128 inverse65535 = opaque(simdFloat(SimdConstants.SimdConst_f32_inv65535));

private:
    static __m128 opaque(__m128 v)
    {
        asm("" : "+x"(v));
        return v;
    }
};

namespace OverCompositeDetail {

// Lanes 4 * quarter to 4 * quarter + 3 of an operand, widened to float exactly as
// convertBlock<f32> widens them.
inline __m128 widenQuarter(const f32* p, int quarter, const OverConstants&)
{
    return _mm_loadu_ps(p + 4 * quarter);
}

inline __m128 widenQuarter(const u16* p, int quarter, const OverConstants& k)
{
    const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * (quarter / 2)));
    const __m128i lanes = quarter % 2 ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), k.inverse65535);
}

inline __m128 widenQuarter(const u8* p, int quarter, const OverConstants& k)
{
    const __m128i zero = simdInt(SimdConstants.SimdConst_zero_b);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i words = quarter / 2 ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
    const __m128i lanes = quarter % 2 ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), k.inverse255);
}

} // namespace OverCompositeDetail

// One step of 16 elements of an over member with target D and operands C1, A1, C2. The family
// gives the second alpha s of the step's quarters: secondAlpha(i) for lanes 4 * i to 4 * i + 3.
// FiniteUnion says the family knows every union alpha to be finite (integer alpha planes, a
// finite opacity); otherwise each step checks it.
template <typename D, typename C1, typename A1, typename C2> struct OverCompositeCore
{
    template <bool Streaming, bool FiniteUnion, typename SecondAlpha>
    static inline VEMAR_KERNEL_INLINE void group(
        const OverConstants& k, D* d, const C1* c1, const A1* a1, const C2* c2, const SecondAlpha& secondAlpha)
    {
        if constexpr (std::is_same_v<D, f32>)
            floatTargetGroup<Streaming, FiniteUnion>(k, d, c1, a1, c2, secondAlpha);
        else
            integerTargetGroup<Streaming, FiniteUnion>(k, d, c1, a1, c2, secondAlpha);
    }

private:
    // An integer target converts the step's 16 quotients together, so the step computes its union
    // alphas first, tests them once for zeros, then composites quarter by quarter.
    template <bool Streaming, bool FiniteUnion, typename SecondAlpha>
    static inline VEMAR_KERNEL_INLINE void integerTargetGroup(
        const OverConstants& k, D* d, const C1* c1, const A1* a1, const C2* c2, const SecondAlpha& secondAlpha)
    {
        using namespace OverCompositeDetail;
        const __m128 one = k.one;
        const __m128 zero = simdFloat(SimdConstants.SimdConst_zero_a);
        Block16<f32> s;
        for (int i = 0; i < 4; ++i)
            s.v[i] = secondAlpha(i);

        // Only the union alphas and the operands' alphas outlive this part; every other operand is
        // read and widened four lanes at a time where it is used, so that the step keeps within
        // the sixteen vector registers. Every load still precedes the store, so the target may
        // share its plane with an operand.
        Block16<f32> alpha;
        Block16<f32> unionAlpha;
        for (int i = 0; i < 4; ++i) {
            alpha.v[i] = widenQuarter(a1, i, k);
            unionAlpha.v[i] = _mm_sub_ps(_mm_add_ps(alpha.v[i], s.v[i]), _mm_mul_ps(alpha.v[i], s.v[i]));
        }
        // Lanes whose union alpha is zero (+0.0 or -0.0, not NaN), as float masks and packed to
        // one byte a lane, whose bits say at once whether some or all lanes are zero.
        auto zeroLanes = [&](int i) { return _mm_cmpeq_ps(unionAlpha.v[i], zero); };
        const __m128i zeroWords[2] = {_mm_packs_epi32(_mm_castps_si128(zeroLanes(0)), _mm_castps_si128(zeroLanes(1))),
            _mm_packs_epi32(_mm_castps_si128(zeroLanes(2)), _mm_castps_si128(zeroLanes(3)))};
        const int someZero = _mm_movemask_epi8(_mm_packs_epi16(zeroWords[0], zeroWords[1]));
        if (someZero == 0xFFFF) {
            // Nothing to composite: the second colour is not even read.
            storeBlock<Streaming>(d, convertBlock<D>(loadBlock(c1)));
            return;
        }

        constexpr bool floatFirstColour = std::is_same_v<C1, f32>;
        Block16<f32> quotient;
        auto composite = [&](auto finiteUnion) VEMAR_KERNEL_INLINE {
            for (int i = 0; i < 4; ++i) {
                const __m128 firstColour = widenQuarter(c1, i, k);
                const __m128 numerator
                    = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(firstColour, alpha.v[i]), _mm_sub_ps(one, s.v[i])),
                        _mm_mul_ps(widenQuarter(c2, i, k), s.v[i]));
                quotient.v[i] = limitQuotient<decltype(finiteUnion)::value>(numerator, unionAlpha.v[i], one);
                // A float first colour reaches the target the way a quotient does (narrowed):
                // choose among the floats, convert once.
                if constexpr (floatFirstColour)
                    if (someZero != 0)
                        quotient.v[i] = select(zeroLanes(i), firstColour, quotient.v[i]);
            }
        };
        if constexpr (FiniteUnion) {
            composite(std::true_type{});
        } else {
            // A sum of the union alphas that is infinite or NaN marks a step holding an infinite
            // or NaN union alpha (or very large ones, which the general form handles as well).
            const __m128i exponent = _mm_set1_epi32(0x7F800000);
            const __m128 sum = _mm_add_ps(
                _mm_add_ps(unionAlpha.v[0], unionAlpha.v[1]), _mm_add_ps(unionAlpha.v[2], unionAlpha.v[3]));
            const __m128i sumExponent = _mm_and_si128(_mm_castps_si128(sum), exponent);
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(sumExponent, exponent))) == 0)
                composite(std::true_type{});
            else
                composite(std::false_type{});
        }

        if constexpr (floatFirstColour) {
            storeBlock<Streaming>(d, convertBlock<D>(quotient));
        } else {
            Block16<D> result = convertBlock<D>(quotient);
            if (someZero != 0)
                result = selectLanes(zeroWords, convertBlock<D>(loadBlock(c1)), result);
            storeBlock<Streaming>(d, result);
        }
    }

    // A float target takes each quarter's result as computed, so the step runs quarter by
    // quarter, each holding few registers. The quarters' union alphas are summed as they go; a
    // sum that is infinite or NaN sends the step through the general form again, out of line so
    // that the common path keeps nothing for it.
    template <bool Streaming, bool FiniteUnion, typename SecondAlpha>
    static inline VEMAR_KERNEL_INLINE void floatTargetGroup(
        const OverConstants& k, f32* d, const C1* c1, const A1* a1, const C2* c2, const SecondAlpha& secondAlpha)
    {
        Block16<f32> result;
        __m128 unionSum = simdFloat(SimdConstants.SimdConst_zero_a);
        for (int i = 0; i < 4; ++i) {
            const __m128 unionAlpha = floatTargetQuarter<true>(k, result.v[i], i, c1, a1, c2, secondAlpha(i));
            if constexpr (!FiniteUnion)
                unionSum = _mm_add_ps(unionSum, unionAlpha);
        }
        if constexpr (!FiniteUnion) {
            const __m128i exponent = _mm_set1_epi32(0x7F800000);
            const __m128i sumExponent = _mm_and_si128(_mm_castps_si128(unionSum), exponent);
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(sumExponent, exponent))) != 0) {
                floatTargetGeneralGroup<Streaming>(k, d, c1, a1, c2, secondAlpha);
                return;
            }
        }
        storeBlock<Streaming>(d, result);
    }

    template <bool Streaming, typename SecondAlpha>
    __attribute__((noinline, cold)) static void floatTargetGeneralGroup(
        const OverConstants& k, f32* d, const C1* c1, const A1* a1, const C2* c2, SecondAlpha secondAlpha)
    {
        Block16<f32> result;
        for (int i = 0; i < 4; ++i)
            floatTargetQuarter<false>(k, result.v[i], i, c1, a1, c2, secondAlpha(i));
        storeBlock<Streaming>(d, result);
    }

    // One quarter of a float target's step; returns the quarter's union alphas. A quarter whose
    // lanes all have a zero union alpha takes the first colour without dividing; a quarter with
    // some takes it in those lanes.
    template <bool FiniteUnion>
    static inline VEMAR_KERNEL_INLINE __m128 floatTargetQuarter(
        const OverConstants& k, __m128& result, int i, const C1* c1, const A1* a1, const C2* c2, __m128 s)
    {
        using OverCompositeDetail::widenQuarter;
        const __m128 alpha = widenQuarter(a1, i, k);
        const __m128 unionAlpha = _mm_sub_ps(_mm_add_ps(alpha, s), _mm_mul_ps(alpha, s));
        const __m128 firstColour = widenQuarter(c1, i, k);
        const __m128 zeroLanes = _mm_cmpeq_ps(unionAlpha, simdFloat(SimdConstants.SimdConst_zero_a));
        const int zeroMask = _mm_movemask_ps(zeroLanes);
        if (zeroMask == 0xF) {
            result = firstColour;
            return unionAlpha;
        }
        const __m128 numerator = _mm_add_ps(
            _mm_mul_ps(_mm_mul_ps(firstColour, alpha), _mm_sub_ps(k.one, s)), _mm_mul_ps(widenQuarter(c2, i, k), s));
        result = limitQuotient<FiniteUnion>(numerator, unionAlpha, k.one);
        if (zeroMask != 0)
            result = OverCompositeDetail::select(zeroLanes, firstColour, result);
        return unionAlpha;
    }

    // N / U where N < U, else 1.0. Lanes whose union alpha is zero are replaced afterwards, so
    // their value does not matter. Where every other U is finite, min(N, U) / U is the same value
    // in one instruction: N where N < U, and otherwise U, which a finite nonzero U (denormals
    // included) divides into exactly 1.0; minps gives its second operand U for a NaN N as well.
    // An infinite or NaN U would make NaN of U / U: the general form chooses by N < U.
    template <bool FiniteUnion> static inline __m128 limitQuotient(__m128 numerator, __m128 unionAlpha, __m128 one)
    {
        if constexpr (FiniteUnion)
            return _mm_div_ps(_mm_min_ps(numerator, unionAlpha), unionAlpha);
        else
            return OverCompositeDetail::select(
                _mm_cmplt_ps(numerator, unionAlpha), _mm_div_ps(numerator, unionAlpha), one);
    }
};

namespace Scalar {

// The same arithmetic one element at a time, in the same order and with the same roundings.
template <typename D, typename C1, typename A1, typename C2> struct OverCompositeCore
{
    static inline VEMAR_KERNEL_INLINE D element(C1 c1, A1 a1, C2 c2, f32 s)
    {
        const f32 alpha = convertFormat<f32>(a1);
        const f32 sum = alpha + s;
        const f32 both = alpha * s;
        const f32 unionAlpha = sum - both;
        if (unionAlpha == 0.0f)
            return convertFormat<D>(c1);
        const f32 lower = (convertFormat<f32>(c1) * alpha) * (1.0f - s);
        const f32 n = lower + convertFormat<f32>(c2) * s;
        const f32 quotient = n < unionAlpha ? n / unionAlpha : 1.0f;
        return convertFormat<D>(quotient);
    }
};

} // namespace Scalar

} // namespace Vemar::DataStorage
