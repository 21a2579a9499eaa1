#include "adobeiface/samples/PlugInGeometryConversions.h"

#include <cmath>
#include <cstdint>

namespace Vemar::AdobeIFace::PlugInGeometryConversions {
namespace {

// Toward zero; a double cast beyond int32 would be undefined, so those saturate and NaN is 0.
int32_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT32_MAX))
        return INT32_MAX;
    if (value <= double(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int16_t low16(int32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

} // namespace

RGBColor copyColor(const RGBColor& color)
{
    return color;
}

void copyColor(const RGBColor& color, RGBColor* target)
{
    if (target != nullptr)
        *target = color;
}

VPoint toVPoint(const Point& point)
{
    return VPoint{point.v, point.h};
}

VPoint copyPoint(const VPoint& point)
{
    return point;
}

void copyPoint(const VPoint& point, VPoint* target)
{
    if (target != nullptr)
        *target = point;
}

Point toPoint(const VPoint& point)
{
    return Point{low16(point.v), low16(point.h)};
}

DoubleRect toDoubleRect(const Rect& rect)
{
    return DoubleRect{double(int32_t(rect.left)), double(int32_t(rect.top)), double(int32_t(rect.right)),
        double(int32_t(rect.bottom))};
}

DoubleRect toDoubleRect(const VRect& rect)
{
    return DoubleRect{double(rect.left), double(rect.top), double(rect.right), double(rect.bottom)};
}

Rect toRect(const DoubleRect& rect)
{
    return Rect{low16(truncated(rect.top)), low16(truncated(rect.left)), low16(truncated(rect.bottom)),
        low16(truncated(rect.right))};
}

VRect toVRect(const DoubleRect& rect)
{
    return VRect{truncated(rect.top), truncated(rect.left), truncated(rect.bottom), truncated(rect.right)};
}

} // namespace Vemar::AdobeIFace::PlugInGeometryConversions
