#include "kernels/RowReduction.h"

#include "kernels/Avx2Functions.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#include <type_traits>

namespace Vemar::DataStorage {

namespace {

template <typename T> T loadSample(const T* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> T boxOf(T a, T b, T c, T d)
{
    if constexpr (std::is_integral_v<T>)
        return T((int32_t(a) + b + c + d) >> 2);
    else
        return (((a + b) + c) + d) * T(0.25);
}

__m128i loadU(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void storeU(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Sixteen outputs from 32 samples of each row: even and odd bytes widened to 16 bits in place,
// four sums of at most 1020, shifted and packed back.
int32_t reduceU8(int32_t count, uint8_t* dst, const uint8_t* upper, const uint8_t* lower)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const int32_t n = count & ~15;
    for (int32_t i = 0; i < n; i += 16) {
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i u = loadU(upper + 2 * i + 16 * k);
            const __m128i l = loadU(lower + 2 * i + 16 * k);
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(u, lowBytes), _mm_srli_epi16(u, 8)),
                _mm_add_epi16(_mm_and_si128(l, lowBytes), _mm_srli_epi16(l, 8)));
            half[k] = _mm_srli_epi16(sum, 2);
        }
        storeU(dst + i, _mm_packus_epi16(half[0], half[1]));
    }
    return n;
}

// Eight outputs from 16 samples of each row: sums of up to 262140 need 32 bits. The results fit
// 16 bits unsigned; SSE2 packs only signed, so they are packed biased by 32768.
int32_t reduceU16(int32_t count, uint16_t* dst, const uint16_t* upper, const uint16_t* lower)
{
    const __m128i lowWords = _mm_set1_epi32(0xFFFF);
    const __m128i bias32 = _mm_set1_epi32(32768);
    const __m128i bias16 = _mm_set1_epi16(int16_t(-32768));
    const int32_t n = count & ~7;
    for (int32_t i = 0; i < n; i += 8) {
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i u = loadU(upper + 2 * i + 8 * k);
            const __m128i l = loadU(lower + 2 * i + 8 * k);
            const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(u, lowWords), _mm_srli_epi32(u, 16)),
                _mm_add_epi32(_mm_and_si128(l, lowWords), _mm_srli_epi32(l, 16)));
            half[k] = _mm_sub_epi32(_mm_srli_epi32(sum, 2), bias32);
        }
        storeU(dst + i, _mm_xor_si128(_mm_packs_epi32(half[0], half[1]), bias16));
    }
    return n;
}

// Four outputs from 8 samples of each row, in the scalar order of additions.
int32_t reduceF32(int32_t count, float* dst, const float* upper, const float* lower)
{
    const __m128 quarter = _mm_set1_ps(0.25f);
    const int32_t n = count & ~3;
    for (int32_t i = 0; i < n; i += 4) {
        const __m128 u0 = _mm_loadu_ps(upper + 2 * i), u1 = _mm_loadu_ps(upper + 2 * i + 4);
        const __m128 l0 = _mm_loadu_ps(lower + 2 * i), l1 = _mm_loadu_ps(lower + 2 * i + 4);
        const __m128 a = _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 b = _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 c = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 d = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d), quarter));
    }
    return n;
}

int32_t reduceF64(int32_t count, double* dst, const double* upper, const double* lower)
{
    const __m128d quarter = _mm_set1_pd(0.25);
    const int32_t n = count & ~1;
    for (int32_t i = 0; i < n; i += 2) {
        const __m128d u0 = _mm_loadu_pd(upper + 2 * i), u1 = _mm_loadu_pd(upper + 2 * i + 2);
        const __m128d l0 = _mm_loadu_pd(lower + 2 * i), l1 = _mm_loadu_pd(lower + 2 * i + 2);
        const __m128d a = _mm_unpacklo_pd(u0, u1), b = _mm_unpackhi_pd(u0, u1);
        const __m128d c = _mm_unpacklo_pd(l0, l1), d = _mm_unpackhi_pd(l0, l1);
        _mm_storeu_pd(dst + i, _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(a, b), c), d), quarter));
    }
    return n;
}

} // namespace

template <typename T> int32_t RowKernel_halfBox<T>::process(int32_t count, T* dst, const T* upper, const T* lower)
{
    if (count <= 0)
        return 0;
    if constexpr (std::is_same_v<T, uint8_t>)
        return reduceU8(count, dst, upper, lower);
    else if constexpr (std::is_same_v<T, uint16_t>)
        return reduceU16(count, dst, upper, lower);
    else if constexpr (std::is_same_v<T, float>)
        return reduceF32(count, dst, upper, lower);
    else
        return reduceF64(count, dst, upper, lower);
}

template <typename T>
int32_t Scalar::RowKernel_halfBox<T>::process(int32_t count, T* dst, const T* upper, const T* lower)
{
    for (int32_t i = 0; i < count; ++i) {
        const T v = boxOf(loadSample(upper + 2 * i), loadSample(upper + 2 * i + 1), loadSample(lower + 2 * i),
            loadSample(lower + 2 * i + 1));
        std::memcpy(dst + i, &v, sizeof v);
    }
    return count < 0 ? 0 : count;
}

template <typename T>
void RowKernel_halfBox<T>::processRows(
    int32_t rows, int32_t count, T* dst, int32_t dstPitch, const T* src, int32_t srcPitch)
{
    for (int32_t r = 0; r < rows; ++r) {
        T* out = dst + int64_t(r) * dstPitch;
        const T* upper = src + 2 * int64_t(r) * srcPitch;
        const T* lower = upper + srcPitch;
        const int32_t done = process(count, out, upper, lower);
        Scalar::RowKernel_halfBox<T>::process(count - done, out + done, upper + 2 * done, lower + 2 * done);
    }
}

template <typename T>
void Scalar::RowKernel_halfBox<T>::processRows(
    int32_t rows, int32_t count, T* dst, int32_t dstPitch, const T* src, int32_t srcPitch)
{
    for (int32_t r = 0; r < rows; ++r) {
        const T* upper = src + 2 * int64_t(r) * srcPitch;
        process(count, dst + int64_t(r) * dstPitch, upper, upper + srcPitch);
    }
}

namespace {

constexpr int32_t TileSide = 64;
constexpr int32_t HalfSide = TileSide / 2;

// The source rows below half h (0 left, 1 right) of output row y of a tile: the upper or lower
// quad on that side, its rows 2y and 2y + 1 (modulo the half).
template <typename T> const T* quadRow(const T* const quads[4], int32_t y, int32_t h)
{
    return quads[(y < HalfSide ? 0 : 2) + h] + 2 * (y & (HalfSide - 1)) * TileSide;
}

// Output row y's share of the requests for the next tiles' lines: lines per tile / rows per tile
// requests per tile, so that they spread over the work. Without the processor's write prefetch the
// output lines are asked for as reads, which still spares the stores the wait. Called from the
// row loop itself: moved into a lambda handed to a shared row walker, the requests were dropped by
// GCC 12 without a word.
template <typename T>
inline __attribute__((always_inline)) void requestAhead(int32_t y, const void* const ahead[4], void* aheadOut)
{
    constexpr int32_t TileBytes = int32_t(sizeof(T)) * TileSide * TileSide;
    constexpr int32_t LinesPerRow = TileBytes / 64 / TileSide;
    for (int32_t line = y * LinesPerRow; line < (y + 1) * LinesPerRow; ++line) {
        for (int k = 0; k < 4; ++k) {
            if (ahead[k] != nullptr)
                _mm_prefetch(static_cast<const char*>(ahead[k]) + line * 64, _MM_HINT_T0);
        }
        if (aheadOut != nullptr)
            _mm_prefetch(static_cast<const char*>(aheadOut) + line * 64, _MM_HINT_ET0);
    }
}

// Whether a tile kernel has any lines to ask for. Asked once a tile: the five tests of every row
// cost a fifth of a float tile's time on a step that has no next tile.
inline bool anyAhead(const void* const ahead[4], const void* aheadOut)
{
    return ahead[0] != nullptr || ahead[1] != nullptr || ahead[2] != nullptr || ahead[3] != nullptr
        || aheadOut != nullptr;
}

} // namespace

template <typename T>
void RowKernel_halfBox<T>::processTile(T* dst, const T* const quads[4], const void* const ahead[4], void* aheadOut)
{
    const bool requests = anyAhead(ahead, aheadOut);
    for (int32_t y = 0; y < TileSide; ++y) {
        if (requests)
            requestAhead<T>(y, ahead, aheadOut);
        for (int32_t h = 0; h < 2; ++h) {
            T* out = dst + y * TileSide + h * HalfSide;
            const T* upper = quadRow(quads, y, h);
            const int32_t done = process(HalfSide, out, upper, upper + TileSide);
            Scalar::RowKernel_halfBox<T>::process(
                HalfSide - done, out + done, upper + 2 * done, upper + TileSide + 2 * done);
        }
    }
}

template <typename T>
void Scalar::RowKernel_halfBox<T>::processTile(T* dst, const T* const quads[4], const void* const[4], void*)
{
    for (int32_t y = 0; y < TileSide; ++y) {
        for (int32_t h = 0; h < 2; ++h) {
            const T* upper = quadRow(quads, y, h);
            process(HalfSide, dst + y * TileSide + h * HalfSide, upper, upper + TileSide);
        }
    }
}

#if defined(VEMAR_KERNELS_AVX2)

namespace {

// Sixteen outputs from 32 samples of each row: a multiply-add with ones sums each pair of
// neighbouring bytes into 16 bits, the two rows' pair sums add to at most 1020; the halves of the
// 256-bit sums are packed together.
VEMAR_AVX2_FUNCTION inline __m128i boxU8Step16(const uint8_t* upper, const uint8_t* lower)
{
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i u = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper)), ones);
    const __m256i l = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower)), ones);
    const __m256i sum = _mm256_srli_epi16(_mm256_add_epi16(u, l), 2);
    return _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// The same for 32 outputs from 64 samples of each row. The pack works within 128-bit lanes, so
// its 64-bit quarters come out in the order 0, 2, 1, 3 and are put back in place.
VEMAR_AVX2_FUNCTION inline __m256i boxU8Step32(const uint8_t* upper, const uint8_t* lower)
{
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i half[2];
    for (int k = 0; k < 2; ++k) {
        const __m256i u
            = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 32 * k)), ones);
        const __m256i l
            = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + 32 * k)), ones);
        half[k] = _mm256_srli_epi16(_mm256_add_epi16(u, l), 2);
    }
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
}

// Eight outputs from 16 samples of each row, or four from eight (low half), as boxU8Step16 does.
VEMAR_AVX2_FUNCTION inline __m128i boxU8Step8(__m128i upper, __m128i lower)
{
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(upper, ones), _mm_maddubs_epi16(lower, ones));
    return _mm_packus_epi16(_mm_srli_epi16(sum, 2), sum);
}

VEMAR_AVX2_FUNCTION inline int32_t reduceU8Avx2(int32_t count, uint8_t* dst, const uint8_t* upper, const uint8_t* lower)
{
    int32_t i = 0;
    for (; i + 32 <= count; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), boxU8Step32(upper + 2 * i, lower + 2 * i));
    if (i + 16 <= count) {
        storeU(dst + i, boxU8Step16(upper + 2 * i, lower + 2 * i));
        i += 16;
    }
    return i;
}

} // namespace

int32_t Avx2::RowKernel_halfBox<uint8_t>::process(
    int32_t count, uint8_t* dst, const uint8_t* upper, const uint8_t* lower)
{
    return count <= 0 ? 0 : reduceU8Avx2(count, dst, upper, lower);
}

// The rows of a partial tile are short (1 to 32 outputs), so what the whole steps leave goes on in
// steps of eight and four outputs and only the last three to the scalar formula, written out here:
// a call of the scalar twin per row cost as much as a 16-output step.
VEMAR_AVX2_FUNCTION void Avx2::RowKernel_halfBox<uint8_t>::processRows(
    int32_t rows, int32_t count, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch)
{
    if (count <= 0)
        return;
    // The common lengths, a half row of a tile and half of that, take loops of their own: the
    // general loop's bookkeeping cost as much as their one or two steps.
    if (count == 16 || count == 32) {
        for (int32_t r = 0; r < rows; ++r, dst += dstPitch, src += 2 * int64_t(srcPitch)) {
            if (count == 16)
                storeU(dst, boxU8Step16(src, src + srcPitch));
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), boxU8Step32(src, src + srcPitch));
        }
        return;
    }
    // Every row takes the same steps, worked out once.
    const int32_t whole = count & ~31;
    const int32_t scalarFrom = count & ~3;
    uint8_t* out = dst;
    const uint8_t* upper = src;
    for (int32_t r = 0; r < rows; ++r, out += dstPitch, upper += 2 * int64_t(srcPitch)) {
        const uint8_t* lower = upper + srcPitch;
        int32_t i = 0;
        for (; i < whole; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), boxU8Step32(upper + 2 * i, lower + 2 * i));
        if (count & 16) {
            storeU(out + i, boxU8Step16(upper + 2 * i, lower + 2 * i));
            i += 16;
        }
        if (count & 8) {
            _mm_storel_epi64(
                reinterpret_cast<__m128i*>(out + i), boxU8Step8(loadU(upper + 2 * i), loadU(lower + 2 * i)));
            i += 8;
        }
        if (count & 4) {
            const __m128i v = boxU8Step8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + 2 * i)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + 2 * i)));
            const int32_t four = _mm_cvtsi128_si32(v);
            std::memcpy(out + i, &four, sizeof four);
        }
        // At most three outputs: written out, since the compiler's vector form of a loop here
        // set itself up on every row.
        auto one = [&](int32_t k) { out[k] = boxOf(upper[2 * k], upper[2 * k + 1], lower[2 * k], lower[2 * k + 1]); };
        if (scalarFrom < count)
            one(scalarFrom);
        if (scalarFrom + 1 < count)
            one(scalarFrom + 1);
        if (scalarFrom + 2 < count)
            one(scalarFrom + 2);
    }
}

// Each half row of the tile is one 32-output step. The tiles' addresses are read once into
// locals: the byte stores may alias anything, so the compiler would otherwise load them again for
// every row, which cost a third of the arithmetic's time.
VEMAR_AVX2_FUNCTION void Avx2::RowKernel_halfBox<uint8_t>::processTile(
    uint8_t* dst, const uint8_t* const quads[4], const void* const ahead[4], void* aheadOut)
{
    static_assert(HalfSide == 32, "a half row is one step");
    const uint8_t* const in[4] = {quads[0], quads[1], quads[2], quads[3]};
    const void* const next[4] = {ahead[0], ahead[1], ahead[2], ahead[3]};
    const bool requests
        = next[0] != nullptr || next[1] != nullptr || next[2] != nullptr || next[3] != nullptr || aheadOut != nullptr;
    for (int32_t y = 0; y < TileSide; ++y) {
        if (requests)
            requestAhead<uint8_t>(y, next, aheadOut);
        const uint8_t* left = quadRow(in, y, 0);
        const uint8_t* right = quadRow(in, y, 1);
        uint8_t* out = dst + y * TileSide;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), boxU8Step32(left, left + TileSide));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + HalfSide), boxU8Step32(right, right + TileSide));
    }
}

namespace {

// Four double outputs from eight samples of each row, in the scalar order of additions. The
// unpacks work within 128-bit lanes, so the outputs come out in the order 0, 2, 1, 3 and are put
// back in place.
VEMAR_AVX2_FUNCTION inline __m256d boxF64Step4(const double* upper, const double* lower)
{
    const __m256d u0 = _mm256_loadu_pd(upper), u1 = _mm256_loadu_pd(upper + 4);
    const __m256d l0 = _mm256_loadu_pd(lower), l1 = _mm256_loadu_pd(lower + 4);
    const __m256d a = _mm256_unpacklo_pd(u0, u1), b = _mm256_unpackhi_pd(u0, u1);
    const __m256d c = _mm256_unpacklo_pd(l0, l1), d = _mm256_unpackhi_pd(l0, l1);
    const __m256d box = _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a, b), c), d), _mm256_set1_pd(0.25));
    return _mm256_permute4x64_pd(box, 0xD8);
}

VEMAR_AVX2_FUNCTION inline int32_t reduceF64Avx2(int32_t count, double* dst, const double* upper, const double* lower)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(dst + i, boxF64Step4(upper + 2 * i, lower + 2 * i));
    if (i + 2 <= count)
        i += reduceF64(2, dst + i, upper + 2 * i, lower + 2 * i);
    return i;
}

} // namespace

int32_t Avx2::RowKernel_halfBox<double>::process(int32_t count, double* dst, const double* upper, const double* lower)
{
    return count <= 0 ? 0 : reduceF64Avx2(count, dst, upper, lower);
}

void Avx2::RowKernel_halfBox<double>::processRows(
    int32_t rows, int32_t count, double* dst, int32_t dstPitch, const double* src, int32_t srcPitch)
{
    for (int32_t r = 0; r < rows; ++r) {
        double* out = dst + int64_t(r) * dstPitch;
        const double* upper = src + 2 * int64_t(r) * srcPitch;
        const double* lower = upper + srcPitch;
        const int32_t done = process(count, out, upper, lower);
        Scalar::RowKernel_halfBox<double>::process(count - done, out + done, upper + 2 * done, lower + 2 * done);
    }
}

// Each half row of the tile is eight four-output steps.
VEMAR_AVX2_FUNCTION void Avx2::RowKernel_halfBox<double>::processTile(
    double* dst, const double* const quads[4], const void* const ahead[4], void* aheadOut)
{
    const bool requests = anyAhead(ahead, aheadOut);
    for (int32_t y = 0; y < TileSide; ++y) {
        if (requests)
            requestAhead<double>(y, ahead, aheadOut);
        for (int32_t h = 0; h < 2; ++h) {
            double* out = dst + y * TileSide + h * HalfSide;
            const double* upper = quadRow(quads, y, h);
            for (int32_t i = 0; i < HalfSide; i += 4)
                _mm256_storeu_pd(out + i, boxF64Step4(upper + 2 * i, upper + TileSide + 2 * i));
        }
    }
}

#else

// Without the AVX2 forms the twins are the SSE2 paths.
#define VEMAR_HALF_BOX_SSE2_TWIN(T)                                                                                    \
    int32_t Avx2::RowKernel_halfBox<T>::process(int32_t count, T* dst, const T* upper, const T* lower)                 \
    {                                                                                                                  \
        return Vemar::DataStorage::RowKernel_halfBox<T>::process(count, dst, upper, lower);                            \
    }                                                                                                                  \
    void Avx2::RowKernel_halfBox<T>::processRows(                                                                      \
        int32_t rows, int32_t count, T* dst, int32_t dstPitch, const T* src, int32_t srcPitch)                         \
    {                                                                                                                  \
        Vemar::DataStorage::RowKernel_halfBox<T>::processRows(rows, count, dst, dstPitch, src, srcPitch);              \
    }                                                                                                                  \
    void Avx2::RowKernel_halfBox<T>::processTile(                                                                      \
        T* dst, const T* const quads[4], const void* const ahead[4], void* aheadOut)                                   \
    {                                                                                                                  \
        Vemar::DataStorage::RowKernel_halfBox<T>::processTile(dst, quads, ahead, aheadOut);                            \
    }
VEMAR_HALF_BOX_SSE2_TWIN(uint8_t)
VEMAR_HALF_BOX_SSE2_TWIN(double)
#undef VEMAR_HALF_BOX_SSE2_TWIN

#endif

#define VEMAR_ROW_REDUCTION_DEFINE(T)                                                                                  \
    template struct RowKernel_halfBox<T>;                                                                              \
    template struct Scalar::RowKernel_halfBox<T>;
VEMAR_ROW_REDUCTION_DEFINE(uint8_t)
VEMAR_ROW_REDUCTION_DEFINE(uint16_t)
VEMAR_ROW_REDUCTION_DEFINE(float)
VEMAR_ROW_REDUCTION_DEFINE(double)
#undef VEMAR_ROW_REDUCTION_DEFINE

} // namespace Vemar::DataStorage
