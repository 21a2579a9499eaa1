#include "kernels/RowConverters.h"

#include "kernels/Avx2Functions.h"
#include "kernels/PlainCopy.h"
#include "platform/CacheSizes.h"
#include "platform/CpuFeatures.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Vemar::DataStorage {

// A converter that runs before these are set (from another file's static initialisation) reads 0
// and takes the default size and the SSE2 form.
const int64_t RowReportedLevel2Bytes = Platform::reportedCacheSizes().level2;
#if defined(VEMAR_KERNELS_AVX2)
const bool RowWideningAvx2 = Platform::usableCpuFeatures().avx2;
const bool RowVectorsHalved = Platform::usableCpuFeatures().avx2 && !Platform::usableCpuFeatures().vectors256Whole;
#else
const bool RowWideningAvx2 = false;
const bool RowVectorsHalved = false;
#endif

namespace {

template <bool Streaming, typename D, typename S> void convertSteps(int32_t steps, D* dst, const S* src)
{
    for (int32_t i = 0; i < steps; ++i) {
        const Block16<S> block = loadBlock(src + KernelStep * i);
        storeBlock<Streaming>(dst + KernelStep * i, convertBlock<D>(block));
    }
}

// Elements one by one, by the rule the blocks follow lane for lane.
template <typename D, typename S> void convertEach(int32_t n, D* dst, const S* src)
{
    for (int32_t i = 0; i < n; ++i) {
        S x;
        std::memcpy(&x, src + i, sizeof x);
        const D y = convertFormat<D>(x);
        std::memcpy(dst + i, &y, sizeof y);
    }
}

// A long run with streaming stores, whatever the target's alignment: the elements before the
// target's first 16-byte boundary and those after its last whole step from there go one by one,
// so that every block lands on a boundary and no byte is written twice. The source is read with
// unaligned loads, which cost the same. Ends with one store fence: streaming stores are weakly
// ordered, and without it a reader on another thread, synchronised only by a plain release store,
// could see stale target bytes. Out of line, so that the calls of short runs, which never come
// here, do not save and restore the registers it needs.
template <typename D, typename S> __attribute__((noinline)) void convertStreaming(int32_t n, D* dst, const S* src)
{
    const int32_t lead = int32_t(((16 - (reinterpret_cast<uintptr_t>(dst) & 15u)) & 15u) / sizeof(D));
    const int32_t steps = (n - lead) / KernelStep;
    const int32_t tail = lead + steps * KernelStep;
    convertEach(lead, dst, src);
    convertSteps<true>(steps, dst + lead, src + lead);
    _mm_sfence();
    convertEach(n - tail, dst + tail, src + tail);
}

#if defined(VEMAR_KERNELS_AVX2)
// Widening to float eight lanes a vector: each lane converted exactly (below 2^24) and multiplied
// once, as convertBlock does four lanes a vector, so the values are the same to the bit.
template <typename S> VEMAR_AVX2_FUNCTION void widenToFloatAvx2(int32_t n, f32* dst, const S* src)
{
    const __m256 scale = _mm256_set1_ps(std::is_same_v<S, u8> ? InverseOf255 : InverseOf65535);
    for (int32_t i = 0; i < n; i += 8) {
        __m256i lanes;
        if constexpr (std::is_same_v<S, u8>)
            lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
        else
            lanes = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lanes), scale));
    }
}

// Four lanes of widenToFloatHalves, from src + i.
template <typename S> VEMAR_AVX2_FUNCTION inline __m128 widenFour(const S* src, int32_t i, __m128 scale)
{
    __m128i lanes;
    if constexpr (std::is_same_v<S, u8>) {
        int32_t bytes;
        std::memcpy(&bytes, src + i, sizeof bytes);
        lanes = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
    } else {
        lanes = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    }
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), scale);
}

template <bool Aligned> VEMAR_AVX2_FUNCTION inline void storeFour(f32* dst, __m128 lanes)
{
    if constexpr (Aligned)
        _mm_store_ps(dst, lanes);
    else
        _mm_storeu_ps(dst, lanes);
}

// Sixteen lanes of widenToFloatHalves.
template <bool Aligned, typename S> VEMAR_AVX2_FUNCTION inline void widenSixteen(f32* dst, const S* src, __m128 scale)
{
    for (int32_t k = 0; k < 16; k += 4)
        storeFour<Aligned>(dst + k, widenFour(src, k, scale));
}

// The same widening four lanes a vector, for cores that run 256-bit vectors as two halves: there
// the 128-bit form does the same work in fewer instructions, and the stores, the limit on such a
// core, go to the target's 16-byte boundaries. A target aligned to its element but not to 16 bytes
// gets its first and last four lanes with unaligned stores, which the aligned ones between overlap
// with the same values; one that is not aligned to its element keeps unaligned stores throughout.
template <typename S> VEMAR_AVX2_FUNCTION void widenToFloatHalves(int32_t n, f32* dst, const S* src)
{
    const __m128 scale = _mm_set1_ps(std::is_same_v<S, u8> ? InverseOf255 : InverseOf65535);
    const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
    if (address % 16 == 0) {
        for (int32_t i = 0; i < n; i += 16)
            widenSixteen<true>(dst + i, src + i, scale);
    } else if (address % sizeof(f32) == 0) {
        storeFour<false>(dst, widenFour(src, 0, scale));
        int32_t i = int32_t((16 - address % 16) / sizeof(f32));
        const int32_t last = n - 4;
        for (; i + 16 <= last; i += 16)
            widenSixteen<true>(dst + i, src + i, scale);
        for (; i < last; i += 4)
            storeFour<true>(dst + i, widenFour(src, i, scale));
        storeFour<false>(dst + last, widenFour(src, last, scale));
    } else {
        for (int32_t i = 0; i < n; i += 16)
            widenSixteen<false>(dst + i, src + i, scale);
    }
}
#endif

// Widens n elements with AVX2 where the conversion has that form and it is wanted, in halves where
// the processor runs 256-bit vectors so; says whether it did.
template <typename D, typename S> bool widenedToFloatAvx2(bool wanted, bool halved, int32_t n, D* dst, const S* src)
{
#if defined(VEMAR_KERNELS_AVX2)
    if constexpr (rowWidensToFloat<D, S>) {
        if (wanted) {
            if (halved)
                widenToFloatHalves(n, dst, src);
            else
                widenToFloatAvx2(n, dst, src);
            return true;
        }
    }
#endif
    (void)wanted, (void)halved, (void)n, (void)dst, (void)src;
    return false;
}

} // namespace

template <typename D, typename S> int32_t RowKernel_convert<D, S>::process(int32_t count, D* dst, const S* src)
{
    return processBy(count, dst, src, RowWideningAvx2, RowVectorsHalved);
}

template <typename D, typename S>
int32_t RowKernel_convert<D, S>::processBy(int32_t count, D* dst, const S* src, bool wideningAvx2, bool halved)
{
    wideningAvx2 = wideningAvx2 && RowWideningAvx2;
    const int32_t steps = count / KernelStep;
    if (steps <= 0)
        return steps * KernelStep;
    const int32_t n = steps * KernelStep;
    // A run short of any core's cache is decided without the reported size.
    const int64_t level2 = int64_t(n) * int64_t(sizeof(D)) < RowCoreCacheAtLeastBytes ? RowCoreCacheAtLeastBytes
                                                                                      : RowReportedLevel2Bytes;
    if (rowConvertTakesScalarTwin(n, dst, src, level2, wideningAvx2))
        return Scalar::RowKernel_convert<D, S>::process(n, dst, src);
    // A target that is not even aligned to its element size can never reach a 16-byte boundary
    // in whole elements; it keeps the plain stores.
    if (rowConvertStreams(n, dst, src, level2)) {
        convertStreaming(n, dst, src);
    } else if constexpr (std::is_same_v<D, S>) {
        // The C library's copy moves more than 16 bytes an instruction where the processor can.
        CopyPlain(dst, src, size_t(n) * sizeof(D));
    } else if (!widenedToFloatAvx2(wideningAvx2, halved, n, dst, src)) {
        convertSteps<false>(steps, dst, src);
    }
    return n;
}

template <typename D, typename S> int32_t Scalar::RowKernel_convert<D, S>::process(int32_t count, D* dst, const S* src)
{
    const int32_t steps = count / KernelStep;
    if (steps <= 0)
        return steps * KernelStep;
    const int32_t n = steps * KernelStep;
    // Element pointers may be misaligned for their type, so elements go through memcpy.
    convertEach(n, dst, src);
    return n;
}

#define VEMAR_ROW_CONVERTER_DEFINE(D, S)                                                                               \
    template struct RowKernel_convert<D, S>;                                                                           \
    template struct Scalar::RowKernel_convert<D, S>;
VEMAR_ROW_CONVERTER_DEFINE(u8, u8)
VEMAR_ROW_CONVERTER_DEFINE(u8, u16)
VEMAR_ROW_CONVERTER_DEFINE(u8, f32)
VEMAR_ROW_CONVERTER_DEFINE(u16, u8)
VEMAR_ROW_CONVERTER_DEFINE(u16, u16)
VEMAR_ROW_CONVERTER_DEFINE(u16, f32)
VEMAR_ROW_CONVERTER_DEFINE(f32, u8)
VEMAR_ROW_CONVERTER_DEFINE(f32, u16)
VEMAR_ROW_CONVERTER_DEFINE(f32, f32)
#undef VEMAR_ROW_CONVERTER_DEFINE

} // namespace Vemar::DataStorage
