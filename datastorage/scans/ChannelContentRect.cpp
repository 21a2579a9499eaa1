/*
 * Finds the bounding rectangle of the elements that differ from a value by closing in on them from
 * four directions. The public function clips the request, picks the element type and hands over to
 * a scan object whose four running bounds are shared by its steps. One pass goes down from the top
 * and settles the upper edge, the next comes up from the bottom, and both widen the columns as
 * they go. Only then are the strips left and right of those columns searched, so the order of the
 * passes matters.
 */
#include "datastorage/scans/ChannelContentRect.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/transfers/TransferGeometry.h"

#include <algorithm>
#include <cstring>

namespace Vemar::DataStorage {

using Transfer::inTileIndex;
using Transfer::tileBox;

namespace {

template <typename T> class ContentScan
{
public:
    ContentScan(const DataChannel& channel, const DataRect& area, T value)
        : channel_(channel)
        , a_(area)
        , value_(value)
    { }

    // The pass from the bottom runs only after a find, because it stops at the row of tiles where
    // the top was found. The two passes see the columns of their own rows of tiles, so content
    // that bulges out between them is left for the side passes, which are skipped where a side
    // already lies on the area's edge.
    DataRect run()
    {
        fromEnd(true);
        if (left_ < right_)
            fromEnd(false);
        if (top_ < bottom_ && a_.left < left_)
            side(true);
        if (top_ < bottom_ && right_ < a_.right)
            side(false);
        return DataRect(left_, top_, right_, bottom_);
    }

private:
    // Integers compare exactly; floats so that NaN differs and -0.0 equals 0.0.
    bool differs(T x) const { return !(x == value_); }

    // One tile's piece: either uniform (value) or data (elements).
    struct Tile
    {
        bool uniform = false;
        T value{};
        // Kept in the tile because data comes from it, so the access lasts as long as the pointer
        // does.
        TileReadAccess reader;
        const T* data = nullptr;
        T at(int32_t x, int32_t y) const { return uniform ? value : data[inTileIndex(x, y)]; }
    };

    void open(int32_t column, int32_t row, Tile& tile) const
    {
        const int32_t index = channel_.tileIndex(column, row);
        tile.uniform = channel_.isTileUniform(index);
        if (tile.uniform) {
            channel_.tileValue(index, &tile.value);
            return;
        }
        tile.reader = TileReadAccess(&channel_, uint32_t(index));
        tile.data = static_cast<const T*>(tile.reader.data());
        // Without data the tile stands in as one filled with value_, so that at() does not index a
        // null pointer.
        if (tile.data == nullptr) {
            tile.uniform = true;
            tile.value = value_;
        }
    }

    bool wholeWidthFound() const { return left_ <= a_.left && right_ >= a_.right; }

    // Marks the columns of row y of the piece that differ; true when one did.
    bool scanRow(const Tile& tile, const DataRect& p, int32_t y)
    {
        bool found = false;
        for (int32_t x = p.left; x < p.right; ++x) {
            if (differs(tile.at(x, y))) {
                left_ = std::min(left_, x);
                right_ = std::max(right_, x + 1);
                found = true;
            }
        }
        return found;
    }

    // Takes the rows of tiles from one end of the area towards the other until one holds an
    // element that differs; that end is then the nearest such row, and the columns take in all
    // that the row of tiles holds.
    void fromEnd(bool top)
    {
        // Tiles are 64 elements wide and high, and the area's bottom is exclusive, hence the minus
        // one: a bottom of 128 gives 127 >> 6 = 1, not row 2, which the area does not touch.
        const int32_t first = top ? a_.top >> 6 : (a_.bottom - 1) >> 6;
        // Going up, the row of tiles that holds top_ is known to have a differing element, so the
        // pass finds one there at the latest.
        const int32_t last = top ? (a_.bottom - 1) >> 6 : top_ >> 6;
        const int32_t step = top ? 1 : -1;
        bool found = false;
        for (int32_t row = first; (top ? row <= last : row >= last) && !found; row += step) {
            for (int32_t column = a_.left >> 6; column <= (a_.right - 1) >> 6; ++column) {
                const DataRect p = tileBox(column, row).intersected(a_);
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value)) {
                        left_ = std::min(left_, p.left);
                        right_ = std::max(right_, p.right);
                        takeRow(top ? p.top : p.bottom - 1, top);
                        found = true;
                    }
                    continue;
                }
                for (int64_t i = 0; i < p.height(); ++i) {
                    // Once the edge lies on the area's border and the columns span its whole
                    // width, no further row of this tile can change a bound. Until then the rows
                    // after the first find are still read, since they may widen the columns.
                    if (found && (top ? top_ == a_.top : bottom_ == a_.bottom) && wholeWidthFound())
                        break;
                    const int32_t y = top ? p.top + int32_t(i) : p.bottom - 1 - int32_t(i);
                    if (scanRow(tile, p, y)) {
                        takeRow(y, top);
                        found = true;
                    }
                }
            }
        }
    }

    void takeRow(int32_t y, bool top)
    {
        if (top)
            top_ = std::min(top_, y);
        else
            bottom_ = std::max(bottom_, y + 1);
    }

    // Moves one side (left or right) out over the rows found, a row of tiles at a time, looking
    // from the area's edge inwards; done once the side reaches that edge.
    void side(bool left)
    {
        for (int32_t row = top_ >> 6; row <= (bottom_ - 1) >> 6; ++row) {
            // Built anew for each row of tiles, because the strip still to search shrinks as the
            // side moves out.
            const DataRect area
                = left ? DataRect(a_.left, top_, left_, bottom_) : DataRect(right_, top_, a_.right, bottom_);
            const int32_t first = left ? area.left >> 6 : (area.right - 1) >> 6;
            const int32_t last = left ? (area.right - 1) >> 6 : area.left >> 6;
            const int32_t step = left ? 1 : -1;
            bool improved = false;
            // Columns go from the outside in, so after a tile has moved the side the ones behind
            // it cannot move it further.
            for (int32_t column = first; (left ? column <= last : column >= last) && !improved; column += step) {
                const DataRect p = tileBox(column, row).intersected(area);
                if (p.isEmpty())
                    continue;
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value) && takeColumn(left ? p.left : p.right - 1, left))
                        improved = true;
                    continue;
                }
                for (int32_t y = p.top; y < p.bottom; ++y) {
                    for (int64_t i = 0; i < p.width(); ++i) {
                        const int32_t x = left ? p.left + int32_t(i) : p.right - 1 - int32_t(i);
                        if (differs(tile.at(x, y))) {
                            if (takeColumn(x, left))
                                improved = true;
                            break;
                        }
                    }
                }
            }
            if (improved && (left ? left_ == a_.left : right_ == a_.right))
                return;
        }
    }

    // Moves the side out to column x when that lies further out; true when it moved.
    bool takeColumn(int32_t x, bool left)
    {
        if (left && x < left_) {
            left_ = x;
            return true;
        }
        if (!left && x + 1 > right_) {
            right_ = x + 1;
            return true;
        }
        return false;
    }

    const DataChannel& channel_;
    const DataRect a_;
    const T value_;
    // The bounds start inside out, so the first find sets both of a pair: with an area from 10 to
    // 20, left_ is 20 and right_ is 10, and an element at 13 makes them 13 and 14. They read a_,
    // so a_ must stay declared before them.
    int32_t left_ = a_.right;
    int32_t top_ = a_.bottom;
    int32_t right_ = a_.left;
    int32_t bottom_ = a_.top;
};

template <typename T> DataRect scan(const DataChannel& channel, const DataRect& area, const void* value)
{
    T v{};
    // Copied bytewise, so the caller's pointer need not be aligned for T.
    if (value != nullptr)
        std::memcpy(&v, value, sizeof(T));
    return ContentScan<T>(channel, area, v).run();
}

} // namespace

DataRect ChannelContentRect(const DataChannel& channel, const DataRect& rect, const void* value)
{
    const DataRect area = rect.intersected(channel.bounds());
    if (area.isEmpty())
        return DataRect();
    switch (channel.channelType()) {
    case ChannelType_u8:
        return scan<uint8_t>(channel, area, value);
    case ChannelType_u16:
        return scan<uint16_t>(channel, area, value);
    case ChannelType_f32:
        return scan<float>(channel, area, value);
    case ChannelType_f64:
        return scan<double>(channel, area, value);
    default:
        return DataRect();
    }
}

DataRect ChannelContentRect(const DataChannel& channel, const DataRect& rect)
{
    return ChannelContentRect(channel, rect, nullptr);
}

} // namespace Vemar::DataStorage
