/*
 * Resamples a rectangle S of one channel onto a rectangle D of another. scaleChannelRegion sorts
 * out trivial and overlapping calls and picks a scaler; the two halvings go to the level reduction
 * code, the other methods stay here. A scaler checks the channel types, builds one Frame of
 * geometry and runs a template for the element type. Nearest, bilinear and bicubic share
 * forEachPatch, which settles uniform patches itself and hands the rest to a sampling lambda,
 * while area walks the tiles on its own and averages blocks. Ratios come from the unclipped
 * rectangles, and the clipped ones decide what is read and written.
 */
#include "datastorage/resampling/ChannelResampling.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/resampling/LevelReduction.h"
#include "datastorage/resampling/ResamplingSupport.h"
#include "datastorage/channels/TileAccess.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace Vemar::DataStorage {

using namespace Resampling;

namespace {

// Geometry of one call. d and s stay unclipped because the scale is taken from their full sizes;
// clipping them first would shift the samples. The sizes are 64-bit so that later products and
// differences are not computed in 32 bits.
struct Frame
{
    DataRect d;
    DataRect s;
    int64_t sw;
    int64_t sh;
    int64_t dw;
    int64_t dh;
    DataRect dc; // D clipped to the destination
    DataRect sc; // S clipped to the source
};

Frame makeFrame(const DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    // Aggregate initialisation: the values follow the order in which the members are declared, so
    // reordering the fields of Frame would silently mix up sizes of the same type.
    Frame f{d, s, s.width(), s.height(), d.width(), d.height(), d.intersected(destination.bounds()),
        s.intersected(source.bounds())};
    return f;
}

bool frameIsEmpty(const Frame& f)
{
    // Has to be tested before any scaling, since the sizes of D become divisors. The clipped
    // rectangles are tested too: a D or S that misses its channel leaves nothing to do.
    return f.d.isEmpty() || f.s.isEmpty() || f.dc.isEmpty() || f.sc.isEmpty();
}

bool sameNumericType(const DataChannel& destination, const DataChannel& source)
{
    // Testing one of the two types for being numeric is enough once they are known to be equal.
    return destination.channelType() == source.channelType() && isNumericChannelType(source.channelType());
}

int32_t clampTo(int64_t v, int64_t low, int64_t high)
{
    // Works in 64 bits and narrows last, so low and high must themselves fit in 32 bits. If low
    // exceeds high, high wins.
    return int32_t(std::min(std::max(v, low), high));
}

// offset * len / count rounded down or up. Offsets and lengths span up to 2^32 each, so the
// product needs more than 64 bits.
int64_t scaledOffset(int64_t offset, int64_t len, int64_t count, bool up)
{
    // Adding count - 1 turns the truncating division into rounding up, which holds for offsets of
    // 0 or more and a positive count. Offset 3 with len 7 and count 5 gives 21 / 5 = 4 down and 25
    // / 5 = 5 up.
    const __int128 product = __int128(offset) * len + (up ? count - 1 : 0);
    return int64_t(product / count);
}

// The source footprint of a destination patch t: the source rows and columns its pixels map onto.
DataRect footprint(const Frame& f, const DataRect& t)
{
    // The start rounds down and the end rounds up, so a partly covered source column is included.
    // With 7 columns mapped onto 5 and both origins at 0, patch columns 1..3 give 7 / 5 = 1 and 25
    // / 5 = 5, so columns 1..5, end excluded. When enlarging, this keeps the footprint at least
    // one sample wide.
    const int64_t left = f.s.left + scaledOffset(int64_t(t.left) - f.d.left, f.sw, f.dw, false);
    const int64_t top = f.s.top + scaledOffset(int64_t(t.top) - f.d.top, f.sh, f.dh, false);
    const int64_t right = f.s.left + scaledOffset(int64_t(t.right) - f.d.left, f.sw, f.dw, true);
    const int64_t bottom = f.s.top + scaledOffset(int64_t(t.bottom) - f.d.top, f.sh, f.dh, true);
    return DataRect(clampTo(left, INT32_MIN, INT32_MAX), clampTo(top, INT32_MIN, INT32_MAX),
        clampTo(right, INT32_MIN, INT32_MAX), clampTo(bottom, INT32_MIN, INT32_MAX));
}

DataRect widened(const DataRect& r, int32_t before, int32_t after)
{
    // The sums are formed in 64 bits and saturate at the 32-bit limits, so a rectangle near the
    // end of the coordinate range does not wrap round.
    return DataRect(clampTo(int64_t(r.left) - before, INT32_MIN, INT32_MAX),
        clampTo(int64_t(r.top) - before, INT32_MIN, INT32_MAX), clampTo(int64_t(r.right) + after, INT32_MIN, INT32_MAX),
        clampTo(int64_t(r.bottom) + after, INT32_MIN, INT32_MAX));
}

// Walks the destination tiles of D clipped to the destination. For each patch whose footprint
// meets the source: when the footprint lies inside the source and the footprint widened by the
// taps' reach holds one value, the patch becomes that value; otherwise patch(t, F, tile index).
template <typename T, typename Patch>
void forEachPatch(DataChannel& destination, const DataChannel& source, const Frame& f, int32_t reachBefore,
    int32_t reachAfter, Patch&& patch)
{
    // Source and destination bounds are fetched once for the walk. The source bounds decide
    // whether a footprint may take the uniform route, the destination bounds what counts as a
    // whole tile.
    const DataRect sourceBounds = source.bounds();
    const DataRect destinationBounds = destination.bounds();
    const TileSpan rows = tileSpan(f.dc.top, f.dc.bottom);
    const TileSpan columns = tileSpan(f.dc.left, f.dc.right);
    for (int32_t ty = rows.first; ty < rows.last; ++ty) {
        for (int32_t tx = columns.first; tx < columns.last; ++tx) {
            const DataRect box = tileBox(tx, ty);
            const DataRect t = box.intersected(f.dc);
            if (t.isEmpty())
                continue;
            const DataRect fp = footprint(f, t);
            // No sample lies under this patch, so its pixels keep their values and the tile is not
            // opened for writing.
            if (fp.intersected(sourceBounds).isEmpty())
                continue;
            const int32_t index = destination.tileIndex(tx, ty);
            // A footprint that sticks out of the source has pixels that must keep their old value,
            // so such a patch cannot be set as a whole and goes to the sampling code.
            if (fp.liesWithin(sourceBounds)) {
                // Taps beyond the source are clamped to its edge samples, so they add no further
                // values and can be cut off before the uniformity test.
                const DataRect taps = widened(fp, reachBefore, reachAfter).intersected(sourceBounds);
                T value;
                if (source.isRectUniform(taps, &value)) {
                    // A tile at the border of the channel counts as whole when the patch covers
                    // the part inside the bounds. Otherwise just t is filled, because the rest of
                    // the tile lies outside D and has to survive.
                    if (t == box.intersected(destinationBounds))
                        destination.setTileUniform(index, &value);
                    else
                        destination.fill(t, &value);
                    continue;
                }
            }
            patch(t, fp, index);
        }
    }
}

// Reads a source window into a contiguous buffer (row pitch = window width).
template <typename T> struct Window
{
    DataRect rect;
    std::vector<T> samples;

    // Sets rect and refills the buffer, which is reused from patch to patch. False for an empty
    // rectangle or a failed read; the samples must not be used then.
    bool read(const DataChannel& source, const DataRect& r)
    {
        rect = r;
        if (r.isEmpty())
            return false;
        samples.resize(size_t(r.width()) * size_t(r.height()));
        return source.readRect(r, samples.data(), r.width() * int64_t(sizeof(T)));
    }
    // Clamping makes a tap beyond the window repeat the window's edge sample. It needs a window
    // that is not empty.
    int32_t column(int64_t x) const { return clampTo(x, rect.left, int64_t(rect.right) - 1); }
    int32_t row(int64_t y) const { return clampTo(y, rect.top, int64_t(rect.bottom) - 1); }
    T at(int32_t x, int32_t y) const
    {
        // Takes channel coordinates and does no range check: callers pass them through column()
        // and row() first. The index is formed in size_t to keep the product out of 32-bit
        // arithmetic.
        return samples[size_t(y - rect.top) * size_t(rect.width()) + size_t(x - rect.left)];
    }
};

// The source position of destination j: (len / count) * (j + 0.5) - 0.5 in single precision, not
// below 0. Weights are computed per patch, so an oversized D costs no table of its whole extent.
float sourcePosition(int64_t len, int64_t count, int64_t j)
{
    // The halves align pixel centres. With len 7 and count 5, destination 1 sits at 1.4 * 1.5 -
    // 0.5 = 1.6. With len 2 and count 4, destination 0 comes to -0.25 and is raised to 0.
    const float p = float(len) / float(count) * (float(j) + 0.5f) - 0.5f;
    return p < 0.0f ? 0.0f : p;
}

LinearWeight linearWeightAt(int64_t len, int64_t count, int64_t j)
{
    const float p = sourcePosition(len, count, j);
    LinearWeight w;
    // Position 1.6 gives base 1 and t 0.6: the sample at base weighs 0.4 and the one after it 0.6.
    // base counts from the start of S, so callers add the origin of S themselves.
    w.base = truncateToInt(p);
    w.t = p - float(w.base);
    w.edge = w.base < 0 || w.base >= len - 1;
    return w;
}

CubicWeight cubicWeightAt(int64_t len, int64_t count, int64_t j)
{
    const float p = sourcePosition(len, count, j);
    CubicWeight w;
    w.base = truncateToInt(p);
    const float t = p - float(w.base);
    // Distances from the position to the outer and right-hand taps: base - 1 is t + 1 away, base
    // is t, base + 1 is 1 - t and base + 2 is 2 - t. Taps within 1 use the inner polynomial, the
    // two outer ones the other.
    const float d = t + 1.0f;
    const float e = 1.0f - t;
    const float g = 2.0f - t;
    // The four weights add up to 1 apart from rounding. At t = 0 they are 0, 1, 0, 0, so a
    // position on a sample returns that sample; at t = 0.5 they are -0.09375, 0.59375, 0.59375,
    // -0.09375.
    w.w[0] = (-6.0f - (d - 5.0f) * 0.75f * d) * d + 3.0f;
    w.w[1] = ((t * 1.25f + 0.75f) - 3.0f) * t * t + 1.0f;
    w.w[2] = ((e * 1.25f + 0.75f) - 3.0f) * e * e + 1.0f;
    w.w[3] = (-6.0f - (g - 5.0f) * 0.75f * g) * g + 3.0f;
    // The taps base - 1 to base + 2 all lie inside the extent when base is at least 1 and at most
    // len - 3.
    w.edge = !(w.base > 0 && w.base < len - 2);
    return w;
}

// ---- nearest ----

int32_t nearestIndex(int64_t j, float ratio)
{
    // Takes the sample whose centre is closest. Mapping 7 onto 5 (ratio 1.4) puts destinations 0
    // to 4 at 0.2, 1.6, 3.0, 4.4 and 5.8, which select samples 0, 2, 3, 4 and 6.
    return roundHalfAway((float(j) + 0.5f) * ratio - 0.5f);
}

template <typename T> void nearest(DataChannel& destination, const DataChannel& source, const Frame& f)
{
    const float sx = float(f.sw) / float(f.dw);
    const float sy = float(f.sh) / float(f.dh);
    forEachPatch<T>(destination, source, f, 0, 0, [&](const DataRect& t, const DataRect&, int32_t index) {
        // The source column of each patch column is worked out once and shared by all rows. A
        // patch lies within one tile, so Side entries are enough.
        int64_t columns[Side];
        for (int32_t x = t.left; x < t.right; ++x)
            columns[x - t.left] = int64_t(f.s.left) + nearestIndex(int64_t(x) - f.d.left, sx);
        TileWriteAccess writer(&destination, uint32_t(index), 1);
        T* out = static_cast<T*>(writer.data());
        // Starts without a tile and moves when a sample falls into a different one, so
        // neighbouring samples from the same tile reuse the access.
        TileReadAccess reader(&source, TileReadAccess::NoTile);
        for (int32_t y = t.top; y < t.bottom; ++y) {
            const int64_t sourceRow = int64_t(f.s.top) + nearestIndex(int64_t(y) - f.d.top, sy);
            // Compared in 64 bits before narrowing. A row outside the clipped S is skipped, which
            // leaves the destination pixels as they were; the columns below are treated alike.
            if (sourceRow < f.sc.top || sourceRow >= f.sc.bottom)
                continue;
            const int32_t sy32 = int32_t(sourceRow);
            for (int32_t x = t.left; x < t.right; ++x) {
                const int64_t sourceColumn = columns[x - t.left];
                if (sourceColumn < f.sc.left || sourceColumn >= f.sc.right)
                    continue;
                const int32_t sx32 = int32_t(sourceColumn);
                // The shift by 6 relies on tiles 64 samples wide and high: column 130 lies in tile
                // column 2. inTile then finds the slot within the tile.
                const uint32_t tile = uint32_t(source.tileIndex(sx32 >> 6, sy32 >> 6));
                if (reader.index() != tile)
                    reader.moveTo(tile);
                out[inTile(x, y)] = static_cast<const T*>(reader.data())[inTile(sx32, sy32)];
            }
        }
    });
}

// ---- bilinear ----

template <typename T>
T bilinearValue(const Window<T>& w, int32_t x0, int32_t x1, int32_t y0, int32_t y1, float tx, float ty)
{
    // Weights of the upper right, upper left, lower left and lower right samples. With tx 0.6 and
    // ty 0.25 they are 0.45, 0.3, 0.1 and 0.15, together 1.
    const float a = (1.0f - ty) * tx;
    const float b = (1.0f - tx) * (1.0f - ty);
    const float c = (1.0f - tx) * ty;
    const float e = tx * ty;
    if constexpr (std::is_same_v<T, double>) {
        // Double samples are weighted and added in double, but the sum passes through float before
        // it is stored, so the result carries float precision.
        const double sum
            = w.at(x1, y0) * double(a) + w.at(x0, y0) * double(b) + w.at(x0, y1) * double(c) + w.at(x1, y1) * double(e);
        return storeSample<T>(float(sum));
    } else {
        const float sum
            = float(w.at(x1, y0)) * a + float(w.at(x0, y0)) * b + float(w.at(x0, y1)) * c + float(w.at(x1, y1)) * e;
        return storeSample<T>(sum);
    }
}

template <typename T> void bilinear(DataChannel& destination, const DataChannel& source, const Frame& f)
{
    Window<T> window;
    forEachPatch<T>(destination, source, f, 1, 1, [&](const DataRect& t, const DataRect& fp, int32_t index) {
        // The margin must match the reach given to forEachPatch, so that the uniformity test sees
        // the same samples. The window is clipped to the source and not to S, so taps at the
        // border of S may read samples just outside it. A failed read returns before the
        // destination tile is opened.
        if (!window.read(source, widened(fp, 1, 1).intersected(source.bounds())))
            return;
        LinearWeight columnWeights[Side];
        bool anyEdge = false;
        for (int32_t x = t.left; x < t.right; ++x) {
            columnWeights[x - t.left] = linearWeightAt(f.sw, f.dw, int64_t(x) - f.d.left);
            anyEdge = anyEdge || columnWeights[x - t.left].edge;
        }
        TileWriteAccess writer(&destination, uint32_t(index), 0);
        T* out = static_cast<T*>(writer.data());
        for (int32_t y = t.top; y < t.bottom; ++y) {
            const LinearWeight wy = linearWeightAt(f.sh, f.dh, int64_t(y) - f.d.top);
            const int64_t y0 = int64_t(f.s.top) + wy.base;
            // The base row decides whether a destination row is written; the second tap may lie
            // beyond the clipped S.
            if (y0 < f.sc.top || y0 >= f.sc.bottom)
                continue;
            const int32_t r0 = window.row(y0);
            // On the last row of the source this clamps back to r0, so the row is blended with
            // itself and the vertical weight has no effect.
            const int32_t r1 = window.row(y0 + 1);
            for (int32_t x = t.left; x < t.right; ++x) {
                const LinearWeight& wx = columnWeights[x - t.left];
                const int64_t x0 = int64_t(f.s.left) + wx.base;
                if (anyEdge && !(x0 + 1 >= f.sc.left && x0 < f.sc.right))
                    continue;
                out[inTile(x, y)] = bilinearValue(window, window.column(x0), window.column(x0 + 1), r0, r1, wx.t, wy.t);
            }
        }
    });
}

// ---- bicubic ----

template <typename T>
T bicubicValue(const Window<T>& w, const int32_t* columns, const int32_t* rows, const float* cw, const float* rw)
{
    // Sixteen taps, column weight first, then row weight. The running sum is float even for double
    // samples, narrowed after each term. Because outer weights are negative, the sum can
    // overshoot: samples 0, 1, 1, 1 along one axis at t = 0.5 give 1.09375.
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        for (int m = 0; m < 4; ++m) {
            if constexpr (std::is_same_v<T, double>)
                sum = float(double(sum) + (w.at(columns[m], rows[k]) * double(cw[m])) * double(rw[k]));
            else
                sum = sum + (float(w.at(columns[m], rows[k])) * cw[m]) * rw[k];
        }
    }
    return storeSample<T>(sum);
}

template <typename T> void bicubic(DataChannel& destination, const DataChannel& source, const Frame& f)
{
    Window<T> window;
    forEachPatch<T>(destination, source, f, 2, 2, [&](const DataRect& t, const DataRect& fp, int32_t index) {
        // Two extra samples on each side cover the taps from base - 1 to base + 2. As in bilinear,
        // this margin and the reach above belong together.
        if (!window.read(source, widened(fp, 2, 2).intersected(source.bounds())))
            return;
        CubicWeight columnWeights[Side];
        for (int32_t x = t.left; x < t.right; ++x)
            columnWeights[x - t.left] = cubicWeightAt(f.sw, f.dw, int64_t(x) - f.d.left);
        TileWriteAccess writer(&destination, uint32_t(index), 0);
        T* out = static_cast<T*>(writer.data());
        for (int32_t y = t.top; y < t.bottom; ++y) {
            const CubicWeight wy = cubicWeightAt(f.sh, f.dh, int64_t(y) - f.d.top);
            const int64_t yb = int64_t(f.s.top) + wy.base;
            if (yb < f.sc.top || yb >= f.sc.bottom)
                continue;
            int32_t rows[4];
            // Taps off the source repeat its edge row: with base 0 at the top of the source, the
            // rows become 0, 0, 1, 2.
            for (int k = 0; k < 4; ++k)
                rows[k] = window.row(yb - 1 + k);
            for (int32_t x = t.left; x < t.right; ++x) {
                const CubicWeight& wx = columnWeights[x - t.left];
                const int64_t xb = int64_t(f.s.left) + wx.base;
                if (xb < f.sc.left || xb >= f.sc.right)
                    continue;
                int32_t columns[4];
                for (int m = 0; m < 4; ++m)
                    columns[m] = window.column(xb - 1 + m);
                out[inTile(x, y)] = bicubicValue(window, columns, rows, wx.w, wy.w);
            }
        }
    });
}

// ---- area ----

template <typename T>
using AreaSum
    = std::conditional_t<std::is_integral_v<T>, int64_t, std::conditional_t<std::is_same_v<T, float>, float, double>>;

template <typename T> void area(DataChannel& destination, const DataChannel& source, const Frame& f)
{
    // Block sizes rounded up to whole samples: 7 onto 5 gives (7 + 4) / 5 = 2. Every destination
    // pixel owns a block of fx by fy source samples, counted from the origin of S.
    const int64_t fx = (f.sw + f.dw - 1) / f.dw;
    const int64_t fy = (f.sh + f.dh - 1) / f.dh;
    // The true ratios, used for pixels left without samples; the averaging itself works with the
    // whole factors.
    const float sx = float(f.sw) / float(f.dw);
    const float sy = float(f.sh) / float(f.dh);
    // One slot per pixel of a destination tile, allocated once and cleared for each tile. Slots
    // count from the corner of the patch, not from that of the tile.
    std::vector<AreaSum<T>> sums(size_t(Side) * Side);
    std::vector<int64_t> counts(size_t(Side) * Side);
    const TileSpan rows = tileSpan(f.dc.top, f.dc.bottom);
    const TileSpan columns = tileSpan(f.dc.left, f.dc.right);
    for (int32_t ty = rows.first; ty < rows.last; ++ty) {
        for (int32_t tx = columns.first; tx < columns.last; ++tx) {
            const DataRect t = tileBox(tx, ty).intersected(f.dc);
            if (t.isEmpty())
                continue;
            std::fill(sums.begin(), sums.end(), AreaSum<T>(0));
            std::fill(counts.begin(), counts.end(), 0);
            // The source samples whose blocks belong to this patch, cut to the clipped S. For 7
            // onto 5, patch columns 0..5 ask for 0..10 and get 0..7.
            const DataRect block = DataRect(clampTo(f.s.left + fx * (int64_t(t.left) - f.d.left), INT32_MIN, INT32_MAX),
                clampTo(f.s.top + fy * (int64_t(t.top) - f.d.top), INT32_MIN, INT32_MAX),
                clampTo(f.s.left + fx * (int64_t(t.right) - f.d.left), INT32_MIN, INT32_MAX),
                clampTo(f.s.top + fy * (int64_t(t.bottom) - f.d.top), INT32_MIN, INT32_MAX))
                                       .intersected(f.sc);
            if (block.isEmpty())
                continue;
            const TileSpan sourceRows = tileSpan(block.top, block.bottom);
            const TileSpan sourceColumns = tileSpan(block.left, block.right);
            for (int32_t sty = sourceRows.first; sty < sourceRows.last; ++sty) {
                for (int32_t stx = sourceColumns.first; stx < sourceColumns.last; ++stx) {
                    const DataRect part = tileBox(stx, sty).intersected(block);
                    if (part.isEmpty())
                        continue;
                    // Each source tile is opened once and its samples are spread over the slots,
                    // so one access serves many destination pixels.
                    TileReadAccess reader(&source, uint32_t(source.tileIndex(stx, sty)));
                    const T* in = static_cast<const T*>(reader.data());
                    for (int32_t v = part.top; v < part.bottom; ++v) {
                        const int32_t y = int32_t(f.d.top + (int64_t(v) - f.s.top) / fy);
                        for (int32_t u = part.left; u < part.right; ++u) {
                            // Inverse of the block layout. With 7 onto 5 and a factor of 2, source
                            // columns 0 to 6 go to destinations 0, 0, 1, 1, 2, 2 and 3, so
                            // destination 3 averages one column and destination 4 receives none.
                            const int32_t x = int32_t(f.d.left + (int64_t(u) - f.s.left) / fx);
                            if (x < t.left || x >= t.right || y < t.top || y >= t.bottom)
                                continue;
                            const size_t slot = size_t(y - t.top) * Side + size_t(x - t.left);
                            sums[slot] += AreaSum<T>(in[inTile(u, v)]);
                            ++counts[slot];
                        }
                    }
                }
            }
            TileWriteAccess writer(&destination, uint32_t(destination.tileIndex(tx, ty)), 0);
            T* out = static_cast<T*>(writer.data());
            for (int32_t y = t.top; y < t.bottom; ++y) {
                for (int32_t x = t.left; x < t.right; ++x) {
                    const size_t slot = size_t(y - t.top) * Side + size_t(x - t.left);
                    // Blocks cut by the border of S or of the source hold fewer samples, so the
                    // mean divides by the number actually added and not by fx * fy. For integers,
                    // half the count is added first: a sum of 10 over 4 samples gives 12 / 4 = 3.
                    const int64_t count = counts[slot];
                    if (count > 0) {
                        if constexpr (std::is_integral_v<T>)
                            out[inTile(x, y)] = T((sums[slot] + count / 2) / count);
                        else
                            out[inTile(x, y)] = T(sums[slot] / AreaSum<T>(count));
                        continue;
                    }
                    // The rounded-up factors can leave a pixel without samples (7 columns onto
                    // 5): it takes the nearest sample, as the nearest scaler would.
                    const int64_t u = int64_t(f.s.left) + nearestIndex(int64_t(x) - f.d.left, sx);
                    // In the 7 onto 5 case, destination column 4 lies at 5.8 and takes source
                    // column 6. The position is checked against the clipped S before it is
                    // narrowed and read.
                    const int64_t v = int64_t(f.s.top) + nearestIndex(int64_t(y) - f.d.top, sy);
                    if (u < f.sc.left || u >= f.sc.right || v < f.sc.top || v >= f.sc.bottom)
                        continue;
                    T sample;
                    source.readRect(
                        DataRect(int32_t(u), int32_t(v), int32_t(u) + 1, int32_t(v) + 1), &sample, int64_t(sizeof(T)));
                    out[inTile(x, y)] = sample;
                }
            }
        }
    }
}

// The weights of destination positions 0 .. count-1, computed by weightAt(len, count, j).
template <typename Weight>
std::vector<Weight> weightTable(int32_t len, int32_t count, Weight (*weightAt)(int64_t, int64_t, int64_t))
{
    // A negative count yields an empty table. The entries come from the same functions the scalers
    // call, so both agree bit for bit for equal arguments.
    std::vector<Weight> weights(size_t(std::max(count, 0)));
    for (int32_t j = 0; j < count; ++j)
        weights[size_t(j)] = weightAt(len, count, j);
    return weights;
}

// The common entry of the scalers: the channels must share a numeric type; an empty frame is done
// at once; otherwise scale(element, frame) runs with a value of the channels' element type.
template <typename Scale>
bool scaleFramed(
    DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s, Scale&& scale)
{
    // The type test comes before the empty test, so channels of different types give false even
    // when there is nothing to scale.
    if (!sameNumericType(destination, source))
        return false;
    const Frame f = makeFrame(destination, source, d, s);
    if (frameIsEmpty(f))
        return true;
    // element serves to carry the type: the callers take decltype of it to pick the template
    // instance, and its value is not used.
    return dispatchNumeric(source.channelType(), [&](auto element) { scale(element, f); });
}

} // namespace

// For len 2 and count 4 the bases are 0, 0, 0, 1 and t is 0, 0.25, 0.75, 0.25; the last entry is
// marked as edge.
std::vector<LinearWeight> linearWeights(int32_t len, int32_t count)
{
    return weightTable<LinearWeight>(len, count, linearWeightAt);
}

// For len 4 and count 4 each position falls on a sample, so base equals j and t is 0; only entry 1
// has all four taps inside and is not marked as edge.
std::vector<CubicWeight> cubicWeights(int32_t len, int32_t count)
{
    return weightTable<CubicWeight>(len, count, cubicWeightAt);
}

bool scaleChannelNearest(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    return scaleFramed(destination, source, d, s,
        [&](auto element, const Frame& f) { nearest<decltype(element)>(destination, source, f); });
}

bool scaleChannelBilinear(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    return scaleFramed(destination, source, d, s,
        [&](auto element, const Frame& f) { bilinear<decltype(element)>(destination, source, f); });
}

bool scaleChannelBicubic(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    return scaleFramed(destination, source, d, s,
        [&](auto element, const Frame& f) { bicubic<decltype(element)>(destination, source, f); });
}

bool scaleChannelArea(DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    // An empty D is refused here, whereas the other scalers report it as done. It also guarantees
    // that the sizes of D are at least 1 below.
    if (!sameNumericType(destination, source) || d.isEmpty())
        return false;
    const Frame f = makeFrame(destination, source, d, s);
    // One growing axis sends both axes to the nearest scaler. An empty S takes this path as well
    // and comes back true from there. Past this point both block factors are at least 1.
    if (f.sw < f.dw || f.sh < f.dh)
        return scaleChannelNearest(destination, source, d, s);
    if (frameIsEmpty(f))
        return true;
    return dispatchNumeric(
        source.channelType(), [&](auto element) { area<decltype(element)>(destination, source, f); });
}

bool scaleChannelRegion(
    ScalingMethod method, DataChannel& destination, const DataChannel& source, const DataRect& d, const DataRect& s)
{
    // Comes before all other tests, so a call with nothing to do returns true even for mismatched
    // types or an unknown method.
    if (s.isEmpty() || s.intersected(source.bounds()).isEmpty() || d.isEmpty()
        || d.intersected(destination.bounds()).isEmpty())
        return true;
    // Destination tiles are written while later ones still read the source, so an overlap within
    // one channel would feed results back in as samples. Separate rectangles of one channel are
    // accepted.
    if (&destination == &source && !d.intersected(s).isEmpty())
        return false;
    switch (method) {
    case HalfBox:
    case HalfPick:
        // The halvings have a fixed mapping of 2 to 1 and cannot stretch to another D, so a
        // rectangle that does not match is refused before the reduction starts.
        if (d != HalvedRect(s))
            return false;
        return method == HalfBox ? scaleChannelHalfBox(destination, source, d, s)
                                 : scaleChannelHalfPick(destination, source, d, s);
    case Nearest:
        return scaleChannelNearest(destination, source, d, s);
    case Bilinear:
        return scaleChannelBilinear(destination, source, d, s);
    case Bicubic:
        return scaleChannelBicubic(destination, source, d, s);
    case Area:
        return scaleChannelArea(destination, source, d, s);
    }
    // Each enumerator returns from the switch, so this is reached by a value cast from outside the
    // enumeration.
    throw std::logic_error("Unexpected ScalingMethod");
}

} // namespace Vemar::DataStorage
