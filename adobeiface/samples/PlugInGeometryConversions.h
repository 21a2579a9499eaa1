#pragma once

#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/PluginGeometry.h"

// Small conversions between the plug-in interface's colours, points and rectangles and a
// rectangle of doubles. Nothing in the filter run needs them; they stand ready for code that
// measures in fractions. Values going to doubles are sign-extended first; doubles going back are
// truncated toward zero, a value outside int32 saturating and a NaN giving 0, and Rect keeps the
// low 16 bits of each.

namespace Vemar::AdobeIFace {

// {left, top, right, bottom}, right and bottom exclusive, as the image store orders its rectangles.
struct DoubleRect
{
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

namespace PlugInGeometryConversions {

RGBColor copyColor(const RGBColor& color);
// Does nothing for a null target.
void copyColor(const RGBColor& color, RGBColor* target);

VPoint toVPoint(const Point& point);
VPoint copyPoint(const VPoint& point);
// Does nothing for a null target.
void copyPoint(const VPoint& point, VPoint* target);
// The low 16 bits of each coordinate.
Point toPoint(const VPoint& point);

DoubleRect toDoubleRect(const Rect& rect);
DoubleRect toDoubleRect(const VRect& rect);
Rect toRect(const DoubleRect& rect);
VRect toVRect(const DoubleRect& rect);

} // namespace PlugInGeometryConversions
} // namespace Vemar::AdobeIFace
