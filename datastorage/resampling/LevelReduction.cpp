#include "datastorage/resampling/LevelReduction.h"

#include "datastorage/resampling/PickHash.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/resampling/ResamplingSupport.h"
#include "kernels/Avx2Functions.h"
#include "kernels/RowReduction.h"
#include "kernels/SimdSwitch.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <type_traits>

namespace Vemar::DataStorage {

using namespace Resampling;

namespace {

// The vector forms a reduction may use, worked out once per call: SSE2 (simd), and AVX2 beside it
// (avx2) for the forms that have it.
struct VectorPaths
{
    bool simd = false;
    bool avx2 = false;

    static VectorPaths current()
    {
        const bool simd = sse2Available() >= 1;
        return VectorPaths{simd, simd && avx2Available()};
    }
};

// Asks for every cache line of a tile's elements without waiting for them.
void prefetchTile(const void* data, size_t elementSize)
{
    const auto* bytes = static_cast<const char*>(data);
    const size_t size = elementSize * size_t(Side) * size_t(Side);
    for (size_t offset = 0; offset < size; offset += 64)
        _mm_prefetch(bytes + offset, _MM_HINT_T0);
}

// The same for each tile named (null entries: none).
void prefetchTiles(const void* const tiles[4], size_t elementSize)
{
    for (int32_t k = 0; k < 4; ++k) {
        if (tiles[k] != nullptr)
            prefetchTile(tiles[k], elementSize);
    }
}

template <typename T> struct BoxGroup
{
    static T block(T tl, T tr, T bl, T br)
    {
        if constexpr (std::is_integral_v<T>)
            return T((int32_t(tl) + tr + bl + br) >> 2);
        else
            return (((tl + tr) + bl) + br) * T(0.25);
    }
    static T pair(T a, T b)
    {
        if constexpr (std::is_integral_v<T>)
            return T((int32_t(a) + b + 1) >> 1);
        else
            return (a + b) * T(0.5);
    }
    // Runs of full blocks on consecutive rows: the row kernel, whose vector paths give the bits
    // of block().
    static void rows(int32_t rows, int32_t count, T* out, const T* in, VectorPaths paths)
    {
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, double>) {
            if (paths.avx2) {
                Avx2::RowKernel_halfBox<T>::processRows(rows, count, out, Side, in, Side);
                return;
            }
        }
        if (paths.simd)
            RowKernel_halfBox<T>::processRows(rows, count, out, Side, in, Side);
        else
            Scalar::RowKernel_halfBox<T>::processRows(rows, count, out, Side, in, Side);
    }
    // A whole destination tile from four whole source tiles.
    static void tile(T* out, const T* const quads[4], const void* const ahead[4], void* aheadOut, VectorPaths paths)
    {
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, double>) {
            if (paths.avx2) {
                Avx2::RowKernel_halfBox<T>::processTile(out, quads, ahead, aheadOut);
                return;
            }
        }
        if (paths.simd)
            RowKernel_halfBox<T>::processTile(out, quads, ahead, aheadOut);
        else
            Scalar::RowKernel_halfBox<T>::processTile(out, quads, ahead, aheadOut);
    }
};

// Samples whose truncation lies in [0, 65536) add nothing to bits 16 and 17 of the pick's hash, so a
// block of them is chosen by the seed alone (its top right sample). 8- and 16-bit samples always are;
// float and double blocks are tested in groups (see seedChosenRun) and only blocks with a sample
// outside, NaN included, go through the whole hash. The results are those of the hash for every block.
//
// Most float images hold samples in [0, 1]: a first test takes [+0, 2) from the bits of all samples at
// once (sign and top exponent bit clear in every one; NaN and infinities have the exponent bit), the
// comparisons only follow when it fails. bits is the OR of the samples.
inline bool smallBits(__m128 bits)
{
    const __m128 raised = _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(bits), 1));
    return _mm_movemask_ps(_mm_or_ps(bits, raised)) == 0;
}

inline bool smallBits(__m128d bits)
{
    const __m128d raised = _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(bits), 1));
    return _mm_movemask_pd(_mm_or_pd(bits, raised)) == 0;
}

inline bool pickRangeHolds(__m128 a, __m128 b, __m128 c, __m128 d)
{
    if (smallBits(_mm_or_ps(_mm_or_ps(a, b), _mm_or_ps(c, d))))
        return true;
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(65536.0f);
    auto in = [&](__m128 v) { return _mm_and_ps(_mm_cmpgt_ps(v, low), _mm_cmplt_ps(v, high)); };
    return _mm_movemask_ps(_mm_and_ps(_mm_and_ps(in(a), in(b)), _mm_and_ps(in(c), in(d)))) == 0xF;
}

inline bool pickRangeHolds(__m128d a, __m128d b, __m128d c, __m128d d)
{
    if (smallBits(_mm_or_pd(_mm_or_pd(a, b), _mm_or_pd(c, d))))
        return true;
    const __m128d low = _mm_set1_pd(-1.0);
    const __m128d high = _mm_set1_pd(65536.0);
    auto in = [&](__m128d v) { return _mm_and_pd(_mm_cmpgt_pd(v, low), _mm_cmplt_pd(v, high)); };
    return _mm_movemask_pd(_mm_and_pd(_mm_and_pd(in(a), in(b)), _mm_and_pd(in(c), in(d)))) == 0x3;
}

// The float and double lanes of a 16-byte register, for the pick's runs of blocks.
template <typename T> struct PickLanes;

template <> struct PickLanes<float>
{
    using Vector = __m128;
    static constexpr int32_t Count = 4;
    static Vector load(const float* p) { return _mm_loadu_ps(p); }
    static Vector either(Vector a, Vector b) { return _mm_or_ps(a, b); }
    // The odd lanes of a and then of b: the top right samples of the blocks they hold.
    static Vector odd(Vector a, Vector b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
    static void store(float* p, Vector v) { _mm_storeu_ps(p, v); }
};

template <> struct PickLanes<double>
{
    using Vector = __m128d;
    static constexpr int32_t Count = 2;
    static Vector load(const double* p) { return _mm_loadu_pd(p); }
    static Vector either(Vector a, Vector b) { return _mm_or_pd(a, b); }
    static Vector odd(Vector a, Vector b) { return _mm_shuffle_pd(a, b, 3); }
    static void store(double* p, Vector v) { _mm_storeu_pd(p, v); }
};

// The same with AVX2 registers (only where avx2Available() says so).
template <typename T> struct PickLanesAvx2;

template <> struct PickLanesAvx2<float>
{
    using Vector = __m256;
    static constexpr int32_t Count = 8;
    VEMAR_AVX2_FUNCTION static Vector load(const float* p) { return _mm256_loadu_ps(p); }
    VEMAR_AVX2_FUNCTION static Vector either(Vector a, Vector b) { return _mm256_or_ps(a, b); }
    // Sign and top exponent bit clear in every sample, as smallBits asks.
    VEMAR_AVX2_FUNCTION static bool smallBits(Vector bits)
    {
        const Vector raised = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(bits), 1));
        return _mm256_movemask_ps(_mm256_or_ps(bits, raised)) == 0;
    }
    // The odd lanes of a and then of b, which come out as 64-bit quarters in the order 0, 2, 1, 3.
    VEMAR_AVX2_FUNCTION static void storeOdd(float* p, Vector a, Vector b)
    {
        const Vector odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(p, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8)));
    }
};

template <> struct PickLanesAvx2<double>
{
    using Vector = __m256d;
    static constexpr int32_t Count = 4;
    VEMAR_AVX2_FUNCTION static Vector load(const double* p) { return _mm256_loadu_pd(p); }
    VEMAR_AVX2_FUNCTION static Vector either(Vector a, Vector b) { return _mm256_or_pd(a, b); }
    VEMAR_AVX2_FUNCTION static bool smallBits(Vector bits)
    {
        const Vector raised = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(bits), 1));
        return _mm256_movemask_pd(_mm256_or_pd(bits, raised)) == 0;
    }
    // The odd lanes of a and then of b, which come out in the order 0, 2, 1, 3.
    VEMAR_AVX2_FUNCTION static void storeOdd(double* p, Vector a, Vector b)
    {
        _mm256_storeu_pd(p, _mm256_permute4x64_pd(_mm256_shuffle_pd(a, b, 0xF), 0xD8));
    }
};

// The top right samples of 8-bit blocks, 32 a step with AVX2 (only where avx2Available() says so):
// the odd bytes of a row shifted down and packed, the pack's 64-bit quarters put back in order.
VEMAR_AVX2_FUNCTION inline __m256i topRightStepU8(const uint8_t* upper)
{
    const __m256i a = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper)), 8);
    const __m256i b = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + 32)), 8);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// count blocks of one row pair; returns the number done, every whole 32 of them.
VEMAR_AVX2_FUNCTION int32_t topRightRunU8Avx2(int32_t count, uint8_t* row, const uint8_t* upper)
{
    int32_t i = 0;
    for (; i + 32 <= count; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), topRightStepU8(upper + 2 * i));
    return i;
}

// A whole destination tile from four whole source tiles; each half row is one step. The tiles'
// addresses are read once into locals, which the byte stores cannot alias.
VEMAR_AVX2_FUNCTION void topRightTileU8Avx2(uint8_t* out, const uint8_t* const quads[4])
{
    constexpr int32_t Half = Side / 2;
    const uint8_t* const in[4] = {quads[0], quads[1], quads[2], quads[3]};
    for (int32_t y = 0; y < Side; ++y) {
        const int32_t offset = 2 * (y & (Half - 1)) * Side;
        const uint8_t* left = in[y < Half ? 0 : 2] + offset;
        const uint8_t* right = in[y < Half ? 1 : 3] + offset;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * Side), topRightStepU8(left));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * Side + Half), topRightStepU8(right));
    }
}

template <typename T> struct PickGroup
{
    static constexpr uint32_t Seed = 0x29E2C0u;
    static_assert(((Seed >> 16) & 3) == 1 && ((Seed >> 16) & 1) == 1, "the seed alone picks the top right sample");

    static T block(T tl, T tr, T bl, T br)
    {
        // Indexed, not switched: which sample wins is as good as random, so a branch would miss
        // on most blocks.
        const uint32_t h = Seed ^ PickHashBits(tl) ^ PickHashBits(tr) ^ PickHashBits(bl) ^ PickHashBits(br);
        const T samples[4] = {tl, tr, bl, br};
        return samples[(h >> 16) & 3];
    }
    static T pair(T a, T b)
    {
        const uint32_t h = Seed ^ PickHashBits(a) ^ PickHashBits(b);
        const T samples[2] = {a, b};
        return samples[(h >> 16) & 1];
    }
    // Blocks of one row pair whose samples all lie in the range where the seed chooses; returns
    // the number of blocks done. Sixteen float (eight double) blocks at a time take the quick test
    // of the bits alone, once for all their samples; where it fails, groups of four float (two
    // double) blocks take the whole test, and blocks outside go through the hash.
    static int32_t seedChosenRun(int32_t count, T* row, const T* upper, const T* lower)
    {
        constexpr int32_t Run = 4 * PickLanes<T>::Count; // eight registers of each row
        int32_t i = 0;
        for (; i + Run <= count; i += Run) {
            if (!seedChosenStep(row + i, upper + 2 * i, lower + 2 * i))
                seedChosenGroups(i, i + Run, row, upper, lower);
        }
        return i + seedChosenGroups(i, count, row, upper, lower);
    }
    // One run of seedChosenRun by the quick test alone: true, with the run's top right samples
    // stored, when the test holds; false, nothing stored, when not.
    static inline __attribute__((always_inline)) bool seedChosenStep(T* row, const T* upper, const T* lower)
    {
        using L = PickLanes<T>;
        typename L::Vector u[8];
        u[0] = L::load(upper);
        typename L::Vector bits = L::either(u[0], L::load(lower));
        for (int32_t k = 1; k < 8; ++k) {
            u[k] = L::load(upper + L::Count * k);
            bits = L::either(bits, L::either(u[k], L::load(lower + L::Count * k)));
        }
        if (!smallBits(bits))
            return false;
        for (int32_t k = 0; k < 4; ++k)
            L::store(row + L::Count * k, L::odd(u[2 * k], u[2 * k + 1]));
        return true;
    }
    // seedChosenRun with AVX2 (only where avx2Available() says so): 32 float or sixteen double
    // blocks a run in registers of eight or four samples, the same tests and results.
    VEMAR_AVX2_FUNCTION static int32_t seedChosenRunAvx2(int32_t count, T* row, const T* upper, const T* lower)
    {
        constexpr int32_t Run = 4 * PickLanesAvx2<T>::Count;
        int32_t i = 0;
        for (; i + Run <= count; i += Run) {
            if (!seedChosenStepAvx2(row + i, upper + 2 * i, lower + 2 * i))
                seedChosenGroups(i, i + Run, row, upper, lower);
        }
        return i;
    }
    VEMAR_AVX2_FUNCTION static inline __attribute__((always_inline)) bool seedChosenStepAvx2(
        T* row, const T* upper, const T* lower)
    {
        using L = PickLanesAvx2<T>;
        typename L::Vector u[8];
        u[0] = L::load(upper);
        typename L::Vector bits = L::either(u[0], L::load(lower));
        for (int32_t k = 1; k < 8; ++k) {
            u[k] = L::load(upper + L::Count * k);
            bits = L::either(bits, L::either(u[k], L::load(lower + L::Count * k)));
        }
        if (!L::smallBits(bits))
            return false;
        for (int32_t k = 0; k < 4; ++k)
            L::storeOdd(row + L::Count * k, u[2 * k], u[2 * k + 1]);
        return true;
    }
    // A whole destination tile of float or double blocks from four whole source tiles, with AVX2
    // (only where avx2Available() says so): each half row is a whole number of runs, taken one
    // after the other without the bookkeeping of row(), which cost a quarter of the tile's time.
    VEMAR_AVX2_FUNCTION static void seedChosenTileAvx2(T* out, const T* const quads[4])
    {
        constexpr int32_t Half = Side / 2;
        constexpr int32_t Run = 4 * PickLanesAvx2<T>::Count;
        static_assert(Half % Run == 0, "a half row is whole runs");
        for (int32_t y = 0; y < Side; ++y) {
            for (int32_t h = 0; h < 2; ++h) {
                const T* upper = quads[(y < Half ? 0 : 2) + h] + 2 * (y & (Half - 1)) * Side;
                T* row = out + y * Side + h * Half;
                for (int32_t i = 0; i < Half; i += Run) {
                    if (!seedChosenStepAvx2(row + i, upper + 2 * i, upper + Side + 2 * i))
                        seedChosenGroups(i, i + Run, row, upper, upper + Side);
                }
            }
        }
    }
    // Blocks from..to in groups of four float (two double) blocks, each taking the whole range test
    // and going through the hash when it fails; returns the number of blocks done.
    static int32_t seedChosenGroups(int32_t from, int32_t to, T* row, const T* upper, const T* lower)
    {
        using L = PickLanes<T>;
        int32_t i = from;
        for (; i + L::Count <= to; i += L::Count) {
            const typename L::Vector u0 = L::load(upper + 2 * i);
            const typename L::Vector u1 = L::load(upper + 2 * i + L::Count);
            if (pickRangeHolds(u0, u1, L::load(lower + 2 * i), L::load(lower + 2 * i + L::Count)))
                L::store(row + i, L::odd(u0, u1));
            else
                hashed(i, i + L::Count, row, upper, lower);
        }
        return i - from;
    }
    // The top right samples of a row pair's blocks, sixteen 8-bit or eight 16-bit blocks at a time;
    // returns the number of blocks done.
    static int32_t topRightRun(int32_t count, T* row, const T* upper)
    {
        int32_t i = 0;
        constexpr int32_t Step = 16 / int32_t(sizeof(T));
        for (; i + Step <= count; i += Step) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * i + Step));
            __m128i picked;
            if constexpr (sizeof(T) == 1) {
                picked = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            } else {
                // Shifted down with the sign, the signed pack keeps the 16 bits as they are.
                picked = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), picked);
        }
        return i;
    }
    static void hashed(int32_t from, int32_t to, T* row, const T* upper, const T* lower)
    {
        for (int32_t i = from; i < to; ++i)
            row[i] = block(upper[2 * i], upper[2 * i + 1], lower[2 * i], lower[2 * i + 1]);
    }
    // count blocks of one row pair into row.
    static void row(int32_t count, T* row, const T* upper, const T* lower, VectorPaths paths)
    {
        const bool simd = paths.simd;
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
            int32_t done = 0;
            if constexpr (sizeof(T) == 1) {
                if (paths.avx2)
                    done = topRightRunU8Avx2(count, row, upper);
            }
            done += simd ? topRightRun(count - done, row + done, upper + 2 * done) : 0;
            for (int32_t i = done; i < count; ++i)
                row[i] = upper[2 * i + 1];
        } else {
            int32_t done = 0;
            if (paths.avx2)
                done = seedChosenRunAvx2(count, row, upper, lower);
            done += simd ? seedChosenRun(count - done, row + done, upper + 2 * done, lower + 2 * done) : 0;
            hashed(done, count, row, upper, lower);
        }
    }
    static void rows(int32_t rows, int32_t count, T* out, const T* in, VectorPaths paths)
    {
        for (int32_t r = 0; r < rows; ++r) {
            const T* upper = in + 2 * r * Side;
            row(count, out + r * Side, upper, upper + Side, paths);
        }
    }
    // A whole destination tile from four whole source tiles, row pair after row pair, without the
    // bookkeeping of partial groups; the next tiles' lines are asked for up front, as for partial
    // tiles.
    static void tile(T* out, const T* const quads[4], const void* const ahead[4], void*, VectorPaths paths)
    {
        prefetchTiles(ahead, sizeof(T));
        if constexpr (sizeof(T) == 1) {
            if (paths.avx2) {
                topRightTileU8Avx2(out, quads);
                return;
            }
        }
        if constexpr (std::is_floating_point_v<T>) {
            if (paths.avx2) {
                seedChosenTileAvx2(out, quads);
                return;
            }
        }
        constexpr int32_t Half = Side / 2;
        for (int32_t y = 0; y < Side; ++y) {
            for (int32_t h = 0; h < 2; ++h) {
                const T* upper = quads[(y < Half ? 0 : 2) + h] + 2 * (y & (Half - 1)) * Side;
                row(Half, out + y * Side + h * Half, upper, upper + Side, paths);
            }
        }
    }
};

// One destination pixel from the samples of its group that lie inside the clipped source tile.
template <typename T, typename Group> T groupSample(const T* in, int32_t dx, int32_t dy, const DataRect& part)
{
    const int32_t x0 = 2 * dx;
    const int32_t y0 = 2 * dy;
    T samples[4] = {};
    int n = 0;
    for (int32_t y = y0; y <= y0 + 1; ++y) {
        if (y < part.top || y >= part.bottom)
            continue;
        for (int32_t x = x0; x <= x0 + 1; ++x) {
            if (x >= part.left && x < part.right)
                samples[n++] = in[inTile(x, y)];
        }
    }
    if (n == 4)
        return Group::block(samples[0], samples[1], samples[2], samples[3]);
    if (n == 2)
        return Group::pair(samples[0], samples[1]);
    return samples[0];
}

template <typename T, typename Group> void reduceTile(T* out, const T* in, const DataRect& part, VectorPaths paths)
{
    // Destination pixels whose group lies in this source tile, and among them those with a full
    // 2 x 2 block: the partial groups at either end of a row go one by one, the full blocks of all
    // rows to the row kernel in one call.
    const int32_t dx0 = part.left / 2;
    const int32_t dx1 = (part.right + 1) / 2;
    const int32_t dy0 = part.top / 2;
    const int32_t dy1 = (part.bottom + 1) / 2;
    const int32_t fullX0 = (part.left + 1) / 2;
    const int32_t fullX1 = part.right / 2;
    const int32_t fullY0 = (part.top + 1) / 2;
    const int32_t fullY1 = part.bottom / 2;
    const bool fullColumns = fullX0 < fullX1;
    for (int32_t dy = dy0; dy < dy1; ++dy) {
        T* row = out + inTile(0, dy);
        const bool fullRow = dy >= fullY0 && dy < fullY1 && fullColumns;
        const int32_t runStart = fullRow ? fullX0 : dx1;
        const int32_t runEnd = fullRow ? fullX1 : dx1;
        for (int32_t dx = dx0; dx < runStart; ++dx)
            row[dx & (Side - 1)] = groupSample<T, Group>(in, dx, dy, part);
        for (int32_t dx = runEnd; dx < dx1; ++dx)
            row[dx & (Side - 1)] = groupSample<T, Group>(in, dx, dy, part);
    }
    if (fullColumns && fullY0 < fullY1) {
        const int32_t sx = (2 * fullX0) & (Side - 1);
        Group::rows(
            fullY1 - fullY0, fullX1 - fullX0, out + inTile(fullX0, fullY0), in + inTile(0, 2 * fullY0) + sx, paths);
    }
}

// The up to four source tiles below one destination tile: uniform ones by value, the others
// pinned. quad says they are four whole tiles holding data, in the order upper left, upper right,
// lower left, lower right, for the whole-tile kernel.
template <typename T> struct SourceTiles
{
    explicit SourceTiles(const DataChannel& source)
        : readers{TileReadAccess(&source, TileReadAccess::NoTile), TileReadAccess(&source, TileReadAccess::NoTile),
            TileReadAccess(&source, TileReadAccess::NoTile), TileReadAccess(&source, TileReadAccess::NoTile)}
    { }

    void gather(const DataChannel& source, const DataRect& s, int32_t tx, int32_t ty)
    {
        count = 0;
        uniformCount = 0;
        int32_t whole = 0;
        for (int32_t sy = 2 * ty; sy <= 2 * ty + 1; ++sy) {
            // Both tiles of the row are asked about at once: one turn of the channel's lock.
            const DataRect row[2] = {tileBox(2 * tx, sy).intersected(s), tileBox(2 * tx + 1, sy).intersected(s)};
            const int32_t first = row[0].isEmpty() ? 1 : 0;
            const int32_t last = row[1].isEmpty() ? 0 : 1;
            if (first > last)
                continue;
            T values[2];
            const uint64_t uniform = source.uniformTiles(
                source.tileIndex(2 * tx + first, sy), last - first + 1, reinterpret_cast<uint8_t*>(values));
            for (int32_t h = first; h <= last; ++h) {
                const int32_t sx = 2 * tx + h;
                const DataRect box = tileBox(sx, sy);
                const DataRect& part = row[h];
                const int32_t index = source.tileIndex(sx, sy);
                if ((uniform >> (h - first)) & 1) {
                    uniformValues[uniformCount] = values[h - first];
                    uniformParts[uniformCount++] = part;
                    continue;
                }
                // Pinned in place, so that a tile pinned for the previous destination tile and
                // needed again is not released in between.
                readers[count].moveTo(uint32_t(index));
                parts[count++] = part;
                whole += part == box ? 1 : 0;
            }
        }
        quad = whole == 4;
        for (int32_t k = count; k < 4; ++k)
            readers[k].moveTo(TileReadAccess::NoTile);
    }

    const T* data(int32_t k) const { return static_cast<const T*>(readers[k].data()); }

    TileReadAccess readers[4];
    DataRect parts[4];
    int32_t count = 0;
    DataRect uniformParts[4];
    T uniformValues[4];
    int32_t uniformCount = 0;
    bool quad = false;
};

// Destination tile by destination tile, each from the up to four source tiles below it. A
// destination tile that the reduction covers whole is started without copying what it held.
// The next destination tile and its source tiles are pinned before the current one is reduced
// and their lines requested while it is: tiles lie anywhere in tile memory, where the
// processor's own prefetching cannot follow.
template <typename T, typename Group>
void reduce(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    const VectorPaths paths = VectorPaths::current();
    TileWriteAccess writers[2] = {TileWriteAccess(&destination, TileWriteAccess::NoTile, 0),
        TileWriteAccess(&destination, TileWriteAccess::NoTile, 0)};
    const TileSpan rows = tileSpan(d.top, d.bottom);
    const TileSpan columns = tileSpan(d.left, d.right);
    const int32_t across = columns.last - columns.first;
    const int64_t total = int64_t(across) * int64_t(rows.last - rows.first);
    if (total <= 0)
        return;
    // Starts destination tile n: a tile that the reduction covers whole is started without
    // copying what it held.
    auto open = [&](int64_t n) {
        const int32_t tx = columns.first + int32_t(n % across);
        const int32_t ty = rows.first + int32_t(n / across);
        const DataRect box = tileBox(tx, ty);
        const bool sourceWhole = 2 * int64_t(box.left) >= s.left && 2 * int64_t(box.top) >= s.top
            && 2 * int64_t(box.right) <= s.right && 2 * int64_t(box.bottom) <= s.bottom;
        const uint32_t index = uint32_t(destination.tileIndex(tx, ty));
        TileWriteAccess& writer = writers[n & 1];
        if (box.liesWithin(d) && sourceWhole)
            writer.moveToWhole(index);
        else
            writer.moveTo(index);
    };
    open(0);
    SourceTiles<T> tiles[2] = {SourceTiles<T>(source), SourceTiles<T>(source)};
    // The first tile's lines are not requested up front: the reduction reads them straight away,
    // and requesting four 8-bit tiles' lines that were already in the cache took as long as
    // copying the tiles.
    tiles[0].gather(source, s, columns.first, rows.first);
    for (int64_t n = 0; n < total; ++n) {
        SourceTiles<T>& current = tiles[n & 1];
        SourceTiles<T>& next = tiles[(n + 1) & 1];
        const bool hasNext = n + 1 < total;
        if (hasNext) {
            next.gather(source, s, columns.first + int32_t((n + 1) % across), rows.first + int32_t((n + 1) / across));
            open(n + 1);
        }
        T* out = static_cast<T*>(writers[n & 1].data());
        for (int32_t k = 0; k < current.uniformCount; ++k) {
            const DataRect& part = current.uniformParts[k];
            const T value = current.uniformValues[k];
            for (int32_t dy = part.top / 2; dy < (part.bottom + 1) / 2; ++dy)
                for (int32_t dx = part.left / 2; dx < (part.right + 1) / 2; ++dx)
                    out[inTile(dx, dy)] = value;
        }
        const void* ahead[4] = {nullptr, nullptr, nullptr, nullptr};
        if (hasNext) {
            for (int32_t k = 0; k < next.count; ++k)
                ahead[k] = next.readers[k].data();
        }
        if (current.quad) {
            const T* quads[4] = {current.data(0), current.data(1), current.data(2), current.data(3)};
            Group::tile(out, quads, ahead, hasNext ? writers[(n + 1) & 1].data() : nullptr, paths);
            continue;
        }
        prefetchTiles(ahead, sizeof(T));
        for (int32_t k = 0; k < current.count; ++k)
            reduceTile<T, Group>(out, current.data(k), current.parts[k], paths);
    }
}

template <template <typename> class Group>
bool reduceChecked(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    if (d != HalvedRect(s) || s.isEmpty() || s.left < 0 || s.top < 0)
        return false;
    if (destination.channelType() != source.channelType())
        return false;
    if (!s.liesWithin(source.bounds()) || !d.liesWithin(destination.bounds()))
        return false;
    return dispatchNumeric(source.channelType(), [&](auto element) {
        using T = decltype(element);
        reduce<T, Group<T>>(destination, source, d, s);
    });
}

} // namespace

bool scaleChannelHalfBox(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    return reduceChecked<BoxGroup>(destination, source, d, s);
}

bool scaleChannelHalfPick(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    return reduceChecked<PickGroup>(destination, source, d, s);
}

} // namespace Vemar::DataStorage
