#include "datastorage/scans/ChannelContentRect.h"

#include "datastorage/channels/DataChannel.h"
#include "datastorage/tiles/TileAccess.h"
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

    DataRect run()
    {
        fromTop();
        if (left_ < right_)
            fromBottom();
        if (top_ < bottom_ && a_.left < left_)
            leftEdge();
        if (top_ < bottom_ && right_ < a_.right)
            rightEdge();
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

    void fromTop()
    {
        bool found = false;
        for (int32_t row = a_.top >> 6; row <= (a_.bottom - 1) >> 6 && !found; ++row) {
            for (int32_t column = a_.left >> 6; column <= (a_.right - 1) >> 6; ++column) {
                const DataRect p = tileBox(column, row).intersected(a_);
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value)) {
                        left_ = std::min(left_, p.left);
                        right_ = std::max(right_, p.right);
                        top_ = std::min(top_, p.top);
                        found = true;
                    }
                    continue;
                }
                for (int32_t y = p.top; y < p.bottom; ++y) {
                    if (found && top_ == a_.top && wholeWidthFound())
                        break;
                    if (scanRow(tile, p, y)) {
                        top_ = std::min(top_, y);
                        found = true;
                    }
                }
            }
        }
    }

    void fromBottom()
    {
        bottom_ = a_.top;
        bool found = false;
        for (int32_t row = (a_.bottom - 1) >> 6; row >= (top_ >> 6) && !found; --row) {
            for (int32_t column = a_.left >> 6; column <= (a_.right - 1) >> 6; ++column) {
                const DataRect p = tileBox(column, row).intersected(a_);
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value)) {
                        left_ = std::min(left_, p.left);
                        right_ = std::max(right_, p.right);
                        bottom_ = std::max(bottom_, p.bottom);
                        found = true;
                    }
                    continue;
                }
                for (int32_t y = p.bottom - 1; y >= p.top; --y) {
                    if (found && bottom_ == a_.bottom && wholeWidthFound())
                        break;
                    if (scanRow(tile, p, y)) {
                        bottom_ = std::max(bottom_, y + 1);
                        found = true;
                    }
                }
            }
        }
    }

    void leftEdge()
    {
        for (int32_t row = top_ >> 6; row <= (bottom_ - 1) >> 6; ++row) {
            const DataRect area(a_.left, top_, left_, bottom_);
            bool improved = false;
            for (int32_t column = area.left >> 6; column <= (area.right - 1) >> 6 && !improved; ++column) {
                const DataRect p = tileBox(column, row).intersected(area);
                if (p.isEmpty())
                    continue;
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value) && p.left < left_) {
                        left_ = p.left;
                        improved = true;
                    }
                    continue;
                }
                for (int32_t y = p.top; y < p.bottom; ++y) {
                    for (int32_t x = p.left; x < p.right; ++x) {
                        if (differs(tile.at(x, y))) {
                            if (x < left_) {
                                left_ = x;
                                improved = true;
                            }
                            break;
                        }
                    }
                }
            }
            if (improved && left_ == a_.left)
                return;
        }
    }

    void rightEdge()
    {
        for (int32_t row = top_ >> 6; row <= (bottom_ - 1) >> 6; ++row) {
            const DataRect area(right_, top_, a_.right, bottom_);
            bool improved = false;
            for (int32_t column = (area.right - 1) >> 6; column >= (area.left >> 6) && !improved; --column) {
                const DataRect p = tileBox(column, row).intersected(area);
                if (p.isEmpty())
                    continue;
                Tile tile;
                open(column, row, tile);
                if (tile.uniform) {
                    if (differs(tile.value) && p.right > right_) {
                        right_ = p.right;
                        improved = true;
                    }
                    continue;
                }
                for (int32_t y = p.top; y < p.bottom; ++y) {
                    for (int32_t x = p.right - 1; x >= p.left; --x) {
                        if (differs(tile.at(x, y))) {
                            if (x + 1 > right_) {
                                right_ = x + 1;
                                improved = true;
                            }
                            break;
                        }
                    }
                }
            }
            if (improved && right_ == a_.right)
                return;
        }
    }

    const DataChannel& channel_;
    const DataRect a_;
    const T value_;
    int32_t left_ = a_.right;
    int32_t top_ = a_.bottom;
    int32_t right_ = a_.left;
    int32_t bottom_ = a_.top;
};

template <typename T> DataRect scan(const DataChannel& channel, const DataRect& area, const void* value)
{
    T v{};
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
