#pragma once

#include "adobeiface/interface/FilterRecord.h"

// The record's rectangles and points in their two forms: the 16-bit Rect or Point of the filter
// record and the 32-bit VRect or VPoint of its BigDocumentStruct. Readers take the 32-bit form
// when the record has one and the plug-in uses it, else the 16-bit form sign-extended. Writers
// always store the 32-bit form, and the 16-bit form only when every value fits int16; otherwise
// they raise PluginUsing32BitCoordinates, which nothing lowers again.

namespace Vemar::AdobeIFace::FilterRecordGeometry {

VRect filterRect(const FilterRecord& record);
VRect inRect(const FilterRecord& record);
VRect outRect(const FilterRecord& record);
VRect maskRect(const FilterRecord& record);
VPoint imageSize(const FilterRecord& record);
VPoint floatCoord(const FilterRecord& record);
VPoint wholeSize(const FilterRecord& record);

void setFilterRect(FilterRecord& record, const VRect& rect);
void setInRect(FilterRecord& record, const VRect& rect);
void setOutRect(FilterRecord& record, const VRect& rect);
void setMaskRect(FilterRecord& record, const VRect& rect);
void setImageSize(FilterRecord& record, const VPoint& point);
void setFloatCoord(FilterRecord& record, const VPoint& point);
void setWholeSize(FilterRecord& record, const VPoint& point);

} // namespace Vemar::AdobeIFace::FilterRecordGeometry
