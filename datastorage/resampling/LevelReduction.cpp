#include "datastorage/resampling/LevelReduction.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/kernels/RowReduction.h"
#include "datastorage/kernels/SimdSwitch.h"
#include "datastorage/resampling/ResamplingSupport.h"
#include "datastorage/tiles/TileAccess.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <type_traits>

namespace Vemar::DataStorage {

using namespace Resampling;

namespace {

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
    // Runs of full blocks on consecutive rows: the row kernel, whose SSE2 path gives the bits of
    // block().
    static void rows(int32_t rows, int32_t count, T* out, const T* in, bool simd)
    {
        if (simd)
            RowKernel_halfBox<T>::processRows(rows, count, out, Side, in, Side);
        else
            Scalar::RowKernel_halfBox<T>::processRows(rows, count, out, Side, in, Side);
    }
};

// Float samples are truncated toward zero as 64-bit integers whose low 32 bits enter the hash;
// for samples in [0, 2^32) that is plain truncation, and NaN or huge values stay defined.
template <typename T> uint32_t pickBits(T sample)
{
    if constexpr (std::is_integral_v<T>) {
        return uint32_t(sample);
    } else {
        const double v = double(sample);
        if (std::isnan(v))
            return 0;
        if (v <= -9.2e18)
            return 0;
        if (v >= 9.2e18)
            return 0xFFFFFFFFu;
        return uint32_t(uint64_t(int64_t(v)));
    }
}

template <typename T> struct PickGroup
{
    static constexpr uint32_t Seed = 0x29E2C0u;

    static T block(T tl, T tr, T bl, T br)
    {
        const uint32_t h = Seed ^ pickBits(tl) ^ pickBits(tr) ^ pickBits(bl) ^ pickBits(br);
        switch ((h >> 16) & 3) {
        case 0:
            return tl;
        case 1:
            return tr;
        case 2:
            return bl;
        default:
            return br;
        }
    }
    static T pair(T a, T b)
    {
        const uint32_t h = Seed ^ pickBits(a) ^ pickBits(b);
        return ((h >> 16) & 1) == 0 ? a : b;
    }
    static void rows(int32_t rows, int32_t count, T* out, const T* in, bool)
    {
        for (int32_t r = 0; r < rows; ++r) {
            const T* upper = in + 2 * r * Side;
            const T* lower = upper + Side;
            T* row = out + r * Side;
            for (int32_t i = 0; i < count; ++i)
                row[i] = block(upper[2 * i], upper[2 * i + 1], lower[2 * i], lower[2 * i + 1]);
        }
    }
};

// One destination pixel from the samples of its group that lie inside the clipped source tile.
template <typename T, typename Group> T groupSample(const T* in, int32_t dx, int32_t dy, const DataRect& part)
{
    const int32_t x0 = 2 * dx;
    const int32_t y0 = 2 * dy;
    T samples[4];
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

template <typename T, typename Group> void reduceTile(T* out, const T* in, const DataRect& part, bool simd)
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
        Group::rows(fullY1 - fullY0, fullX1 - fullX0, out + inTile(fullX0, fullY0), in + inTile(0, 2 * fullY0) + sx,
            simd);
    }
}

// Asks for every cache line of a tile's elements without waiting for them.
void prefetchTile(const void* data, size_t elementSize)
{
    const auto* bytes = static_cast<const char*>(data);
    const size_t size = elementSize * size_t(Side) * size_t(Side);
    for (size_t offset = 0; offset < size; offset += 64)
        _mm_prefetch(bytes + offset, _MM_HINT_T0);
}

// Destination tile by destination tile, each from the up to four source tiles below it. A
// destination tile that the reduction covers whole is started without copying what it held.
template <typename T, typename Group>
void reduce(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    const bool simd = sse2Available() >= 1;
    TileWriteAccess writer(&destination, TileWriteAccess::NoTile, 0);
    const TileSpan rows = tileSpan(d.top, d.bottom);
    const TileSpan columns = tileSpan(d.left, d.right);
    for (int32_t ty = rows.first; ty < rows.last; ++ty) {
        for (int32_t tx = columns.first; tx < columns.last; ++tx) {
            const DataRect box = tileBox(tx, ty);
            const bool sourceWhole = 2 * int64_t(box.left) >= s.left && 2 * int64_t(box.top) >= s.top
                && 2 * int64_t(box.right) <= s.right && 2 * int64_t(box.bottom) <= s.bottom;
            const uint32_t index = uint32_t(destination.tileIndex(tx, ty));
            if (inside(box, d) && sourceWhole)
                writer.moveToWhole(index);
            else
                writer.moveTo(index);
            T* out = static_cast<T*>(writer.data());
            // The up to four source tiles lie anywhere in tile memory, where the processor's own
            // prefetching cannot follow: all are pinned first and their lines requested before the
            // first is reduced, so the later ones arrive while the earlier ones are worked on.
            const TileReadAccess none(&source, TileReadAccess::NoTile);
            TileReadAccess readers[4] = {none, none, none, none};
            DataRect parts[4];
            int32_t count = 0;
            for (int32_t sy = 2 * ty; sy <= 2 * ty + 1; ++sy) {
                for (int32_t sx = 2 * tx; sx <= 2 * tx + 1; ++sx) {
                    const DataRect part = tileBox(sx, sy).intersected(s);
                    if (part.isEmpty())
                        continue;
                    const int32_t srcIndex = source.tileIndex(sx, sy);
                    if (source.isTileUniform(srcIndex)) {
                        T value;
                        source.tileValue(srcIndex, &value);
                        for (int32_t dy = part.top / 2; dy < (part.bottom + 1) / 2; ++dy)
                            for (int32_t dx = part.left / 2; dx < (part.right + 1) / 2; ++dx)
                                out[inTile(dx, dy)] = value;
                        continue;
                    }
                    readers[count].moveTo(uint32_t(srcIndex));
                    parts[count++] = part;
                }
            }
            for (int32_t k = 1; k < count; ++k)
                prefetchTile(readers[k].data(), sizeof(T));
            for (int32_t k = 0; k < count; ++k)
                reduceTile<T, Group>(out, static_cast<const T*>(readers[k].data()), parts[k], simd);
        }
    }
}

template <template <typename> class Group>
bool reduceChecked(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    if (d != HalvedRect(s) || s.isEmpty() || s.left < 0 || s.top < 0)
        return false;
    if (destination.channelType() != source.channelType())
        return false;
    if (!inside(s, source.bounds()) || !inside(d, destination.bounds()))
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
