#pragma once

#include "tools/demo/readers/GifLayout.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Qt's GIF reader walks an interlaced frame's four passes by the rows of the frame that lie on the
// logical screen, not by the frame's own height, and it goes wrong from the second pass on for a
// frame of 3 or 4 rows: of such a first frame, and of one that reaches past the screen's bottom, it
// puts rows in the wrong places, without a word. Such a frame is handed to Qt as a plain one, which
// it reads right: the bytes Qt reads have the frame's interlace flag cleared (and, for a frame past
// the screen's bottom, a screen of no height, which Qt takes to be the frame's reach), so that Qt
// places the frame's rows one below the other in the order they are stored; each row of the image
// is then taken from where Qt placed it. Reading thread only.

namespace Vemar::Demo {

struct GifRowPlan
{
    // The bytes Qt is to read in place of the file's own, by where they lie; none when Qt reads the
    // file right as it is (the rest of the plan then says nothing).
    std::vector<std::pair<int64_t, uint8_t>> changes;
    // The rows of Qt's image of the changed file, and of the image, the screen's; the first are
    // more where the frame reaches past the screen's bottom.
    int64_t qtHeight = 0;
    int64_t screenHeight = 0;
    // The frame's top, and for each of its rows on the screen the row below its top where Qt places
    // it: the rows in the order the frame stores them.
    int64_t frameTop = 0;
    std::vector<int32_t> storedAt;
};

GifRowPlan PlanGifRows(const GifLayout& layout);

// The rows of an interlaced frame of height rows, in the order it stores them.
std::vector<int64_t> InterlacedRowOrder(int64_t height);

// For each row of the image, the row of Qt's image of qtHeight rows that holds it: empty when they
// are the same rows; nothing when Qt's image is not of the height the plan expects.
std::optional<std::vector<int32_t>> QtRowsOf(const GifRowPlan& plan, int64_t qtHeight);

} // namespace Vemar::Demo
