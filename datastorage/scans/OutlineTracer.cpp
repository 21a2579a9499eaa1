/*
 * Traces the edges between elements above a threshold and the rest as axis-parallel segments. The
 * rectangle is widened by one element where the channel allows; each band of tiles is turned into
 * inside bits and then, row by row, into lists of the columns where the state flips. Inside runs
 * of one row are laid against the outside runs of the rows above and below to give horizontal
 * edges, and the ends of those edges open and close the vertical ones. Bands must go from top to
 * bottom, since open verticals and the last two rows carry over.
 */
#include "datastorage/channels/DataChannel.h"
#include "datastorage/scans/Outlines.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/transfers/TransferGeometry.h"

#include <algorithm>
#include <array>

namespace Vemar::DataStorage {

namespace {

// Walks the channel in bands of one tile row, keeping per row the columns where the inside state
// changes, and emits the edges between each row and its neighbours once both are known.
class OutlineTracer
{
public:
    OutlineTracer(
        const DataChannel& channel, const DataRect& rect, uint8_t threshold, std::vector<OutlineSegment>& output)
        : channel_(channel)
        , r_(rect.intersected(channel.bounds()))
        , threshold_(threshold)
        , output_(output)
    { }

    void trace()
    {
        output_.clear();
        output_.reserve(1024);
        if (r_.isEmpty())
            return;
        // With the extra ring, edges made up at the border of e_ fall outside r_ and emit() drops
        // them, so content that runs on past r_ is not closed off there. At the channel's own
        // border there is no ring, and the outline closes on it.
        e_ = DataRect(r_.left - 1, r_.top - 1, r_.right + 1, r_.bottom + 1).intersected(channel_.bounds());
        // One more than the columns, as a run can end at e_.right; -1 means that no vertical is
        // open there.
        corners_.assign(size_t(e_.right - e_.left + 1), -1);
        for (auto& list : lists_)
            list.assign(1, 0);
        setOutside(lists_[0]);
        int32_t first = 1;
        bool carried = false;
        const int32_t firstBand = e_.top >> 6;
        const int32_t lastBand = (e_.bottom - 1) >> 6;
        for (int32_t band = firstBand; band <= lastBand; ++band) {
            const int32_t top = std::max(e_.top, band * 64);
            const int32_t bottom = std::min(e_.bottom, band * 64 + 64);
            readBand(top, bottom, first);
            const int32_t rows = bottom - top;
            const int32_t lastPosition = first + rows - 1;
            const bool last = band == lastBand;
            if (last)
                setOutside(lists_[size_t(lastPosition + 1)]);
            // Position p holds row top + (p - first); rows whose lower neighbour is in the lists.
            const int32_t from = carried ? first - 1 : first;
            // The last row of a band waits until the next band has supplied the row below it.
            const int32_t to = last ? lastPosition : lastPosition - 1;
            for (int32_t p = from; p <= to; ++p) {
                const int32_t y = top + (p - first);
                const std::vector<int32_t>& row = lists_[size_t(p)];
                for (size_t k = 1; k + 1 < row.size(); k += 2) {
                    addEdges(row[k], row[k + 1], y, lists_[size_t(p - 1)], 1);
                    addEdges(row[k], row[k + 1], y + 1, lists_[size_t(p + 1)], 0);
                }
            }
            if (last)
                break;
            // The waiting row goes to position 1 and the row above it to position 0, so the next
            // band is read in from position 2 and its edges are taken up again at position 1.
            lists_[0].swap(lists_[size_t(lastPosition - 1)]);
            lists_[1].swap(lists_[size_t(lastPosition)]);
            for (size_t p = 2; p < lists_.size(); ++p)
                lists_[p].assign(1, 0);
            first = 2;
            carried = true;
        }
    }

private:
    // Two carried rows, up to 64 rows of a band and the outside row below the last one.
    static constexpr size_t ListCount = 67;

    // A list starts its outside runs at even indices and its inside runs at odd ones. With e_ from
    // column 0 to an exclusive right of 10, a row that is inside from 3 to 5 gives {0, 3, 6, 11}:
    // outside [0, 3), inside [3, 6), outside [6, 11).
    void setOutside(std::vector<int32_t>& list) const { list = {0, e_.right + 1}; }

    // The crossing lists of rows [top, bottom) into positions from `first`.
    void readBand(int32_t top, int32_t bottom, int32_t first)
    {
        const int32_t width = e_.right - e_.left;
        const int32_t rows = bottom - top;
        // Zero is outside, which is also what a tile without data leaves behind.
        states_.assign(size_t(width) * size_t(rows), 0);
        const int32_t row = top >> 6;
        for (int32_t column = e_.left >> 6; column <= (e_.right - 1) >> 6; ++column) {
            const DataRect p = Transfer::tileBox(column, row).intersected(DataRect(e_.left, top, e_.right, bottom));
            if (p.isEmpty())
                continue;
            const int32_t index = channel_.tileIndex(column, row);
            if (channel_.isTileUniform(index)) {
                uint8_t value = 0;
                channel_.tileValue(index, &value);
                const uint8_t inside = value > threshold_ ? 1 : 0;
                for (int32_t y = p.top; y < p.bottom; ++y)
                    std::fill_n(&states_[size_t(y - top) * size_t(width) + size_t(p.left - e_.left)],
                        size_t(p.right - p.left), inside);
                continue;
            }
            const TileReadAccess reader(&channel_, uint32_t(index));
            const auto* data = static_cast<const uint8_t*>(reader.data());
            if (data == nullptr)
                continue;
            for (int32_t y = p.top; y < p.bottom; ++y) {
                uint8_t* out = &states_[size_t(y - top) * size_t(width) + size_t(p.left - e_.left)];
                const uint8_t* in = data + Transfer::inTileIndex(p.left, y);
                for (int32_t x = 0; x < p.right - p.left; ++x)
                    out[x] = in[x] > threshold_ ? 1 : 0;
            }
        }
        for (int32_t y = 0; y < rows; ++y) {
            std::vector<int32_t>& list = lists_[size_t(first + y)];
            list.assign(1, 0);
            const uint8_t* states = &states_[size_t(y) * size_t(width)];
            uint8_t previous = 0;
            for (int32_t x = 0; x < width; ++x) {
                if (states[x] != previous) {
                    list.push_back(e_.left + x);
                    previous = states[x];
                }
            }
            if (previous != 0)
                list.push_back(e_.right);
            list.push_back(e_.right + 1);
        }
    }

    int32_t& corner(int32_t x) { return corners_[size_t(x - e_.left)]; }

    // The edges between the inside run [s, e) of a row and the outside runs of its neighbour row,
    // which lies above (side 1, edge at the row's top y) or below (side 0, edge at y = row + 1).
    void addEdges(int32_t s, int32_t e, int32_t y, const std::vector<int32_t>& other, uint32_t side)
    {
        for (size_t k = 0; k + 1 < other.size(); k += 2) {
            const int32_t lo = std::max(s, other[k]);
            const int32_t hi = std::min(e, other[k + 1]);
            if (lo >= hi)
                continue;
            // The ends take opposite sides: at a lower edge the run lies to the right of the
            // vertical at the low end and to the left of the one at the high end. At an upper edge
            // a vertical that closes belongs to the row above, which turns this round.
            closeCorner(lo, y, side);
            closeCorner(hi, y, 1 - side);
            emit({lo, y, hi, y, (1 - side) | OutlineSegment::HorizontalFlag});
        }
    }

    // The first visit to a column remembers y, the second emits the vertical between the two. A
    // lone element (5, 7) opens columns 5 and 6 at y 7 with its upper edge and closes both at y 8
    // with its lower one; its right and lower edges get the side bit, by which chaining pulls them
    // back onto the element.
    void closeCorner(int32_t x, int32_t y, uint32_t flags)
    {
        int32_t& open = corner(x);
        if (open < 0) {
            open = y;
            return;
        }
        emit({x, open, x, y, flags | (open == y ? OutlineSegment::HorizontalFlag : 0u)});
        open = -1;
    }

    // Clipped to R's closed rectangle; dropped outside it or when a positive length shrinks to a
    // point.
    void emit(OutlineSegment s)
    {
        const bool horizontal = s.y0 == s.y1 && s.x0 != s.x1;
        const bool positive = s.x0 != s.x1 || s.y0 != s.y1;
        if (horizontal) {
            if (s.y0 < r_.top || s.y0 > r_.bottom)
                return;
            s.x0 = std::clamp(s.x0, r_.left, r_.right);
            s.x1 = std::clamp(s.x1, r_.left, r_.right);
        } else {
            if (s.x0 < r_.left || s.x0 > r_.right)
                return;
            s.y0 = std::clamp(s.y0, r_.top, r_.bottom);
            s.y1 = std::clamp(s.y1, r_.top, r_.bottom);
        }
        // An edge that ran only through the ring shrinks to a point here, for example one from
        // column 9 to 10 with r_.left at 10.
        if (positive && s.x0 == s.x1 && s.y0 == s.y1)
            return;
        if (!positive && (s.y0 < r_.top || s.y0 > r_.bottom))
            return;
        output_.push_back(s);
    }

    const DataChannel& channel_;
    const DataRect r_;
    const uint8_t threshold_;
    std::vector<OutlineSegment>& output_;
    DataRect e_;
    std::array<std::vector<int32_t>, ListCount> lists_;
    std::vector<int32_t> corners_;
    std::vector<uint8_t> states_;
};

} // namespace

void TraceOutline(
    const DataChannel& channel, const DataRect& rect, uint8_t threshold, std::vector<OutlineSegment>& segments)
{
    if (channel.channelType() != ChannelType_u8) {
        // Other element types are not bytes of 64 a tile row; reading them as such would trace
        // noise.
        segments.clear();
        return;
    }
    OutlineTracer(channel, rect, threshold, segments).trace();
}

} // namespace Vemar::DataStorage
