#include "tools/demo/readers/GifRowOrder.h"

#include <algorithm>

namespace Vemar::Demo {

namespace {

constexpr uint8_t kInterlaced = 0x40;
// Where the logical screen's height lies in the file.
constexpr int64_t kScreenHeightAt = 8;

// An interlaced frame stores its rows in four passes: every eighth row from row 0, every eighth
// from row 4, every fourth from row 2, every second from row 1.
struct Pass
{
    int64_t start;
    int64_t step;
};
constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

int64_t rowsOf(const Pass& pass, int64_t height)
{
    return height > pass.start ? (height - pass.start + pass.step - 1) / pass.step : 0;
}

// Where row of an interlaced frame of height rows comes among the rows it stores.
int64_t storedIndexOf(int64_t row, int64_t height)
{
    int64_t before = 0;
    for (const Pass& pass : kPasses) {
        if (row % pass.step == pass.start)
            return before + (row - pass.start) / pass.step;
        before += rowsOf(pass, height);
    }
    return row; // not reached: every row lies in a pass
}

} // namespace

GifRowPlan PlanGifRows(const GifLayout& layout)
{
    GifRowPlan plan;
    if (layout.frames == 0 || (layout.firstFlags & kInterlaced) == 0 || layout.firstWidth == 0
        || layout.firstHeight == 0)
        return plan;
    // Qt's screen: a side of no size is the first frame's reach.
    const int64_t width = layout.width > 0 ? layout.width : layout.firstLeft + layout.firstWidth;
    const int64_t height = layout.height > 0 ? layout.height : layout.firstTop + layout.firstHeight;
    const int64_t top = layout.firstTop;
    const int64_t rows = layout.firstHeight;
    const bool pastBottom = top + rows > height;
    // A frame wholly outside the screen gives it nothing; one of 1 or 2 rows, or of 5 and more
    // that ends on the screen, Qt places right.
    const bool outside = layout.firstLeft >= width || top >= height;
    const bool placedRight = !pastBottom && (rows < 3 || rows > 4);
    if (outside || placedRight)
        return plan;
    plan.changes.emplace_back(layout.firstFlagsAt, uint8_t(layout.firstFlags & ~kInterlaced));
    plan.screenHeight = height;
    plan.qtHeight = height;
    if (pastBottom) {
        plan.changes.emplace_back(kScreenHeightAt, 0);
        plan.changes.emplace_back(kScreenHeightAt + 1, 0);
        plan.qtHeight = top + rows;
    }
    plan.frameTop = top;
    for (int64_t row = 0; row < rows && top + row < height; ++row)
        plan.storedAt.push_back(int32_t(storedIndexOf(row, rows)));
    return plan;
}

std::vector<int64_t> InterlacedRowOrder(int64_t height)
{
    std::vector<int64_t> order;
    order.reserve(std::size_t(std::max<int64_t>(height, 0)));
    for (const Pass& pass : kPasses)
        for (int64_t row = pass.start; row < height; row += pass.step)
            order.push_back(row);
    return order;
}

std::optional<std::vector<int32_t>> QtRowsOf(const GifRowPlan& plan, int64_t qtHeight)
{
    if (plan.changes.empty())
        return std::vector<int32_t>{};
    if (qtHeight != plan.qtHeight)
        return std::nullopt;
    std::vector<int32_t> rows;
    rows.reserve(std::size_t(plan.screenHeight));
    for (int64_t row = 0; row < plan.screenHeight; ++row) {
        const int64_t inFrame = row - plan.frameTop;
        const bool moved = inFrame >= 0 && inFrame < int64_t(plan.storedAt.size());
        rows.push_back(int32_t(moved ? plan.frameTop + plan.storedAt[std::size_t(inFrame)] : row));
    }
    return rows;
}

} // namespace Vemar::Demo
