#pragma once

#include "datastorage/geometry/DataRect.h"

// The bounding rectangle of the elements of a channel that differ from a value, found tile by
// tile: uniform tiles are compared once as a whole, and the scan narrows from the top, the bottom
// and then each side so that most of an image with a small content is never read.

namespace Vemar::DataStorage {

class DataChannel;

// The smallest rectangle holding every element of A = rect clipped to the channel that differs
// from *value (an element of the channel's type; null: zero). 8- and 16-bit elements compare as
// integers, floats as floating-point numbers (NaN always differs, -0.0 equals 0.0). When nothing
// differs the result is the empty {A.right, A.bottom, A.left, A.top}; an empty A or a channel type
// that is not numeric gives {0, 0, 0, 0}.
DataRect ChannelContentRect(const DataChannel& channel, const DataRect& rect, const void* value);
DataRect ChannelContentRect(const DataChannel& channel, const DataRect& rect);

} // namespace Vemar::DataStorage
