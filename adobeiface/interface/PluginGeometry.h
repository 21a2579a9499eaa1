#pragma once

#include <cstdint>

// The plug-in interface's points and rectangles, as declared here: 16-bit Rect and Point, 32-bit
// VRect and VPoint. Rectangles keep the interface's field order {top, left, bottom, right}, right
// and bottom exclusive.

namespace Vemar::AdobeIFace {

struct Point
{
    int16_t v;
    int16_t h;
};

struct Rect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct VPoint
{
    int32_t v;
    int32_t h;
};

struct VRect
{
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
};

} // namespace Vemar::AdobeIFace
