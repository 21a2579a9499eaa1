#pragma once

#include "adobeiface/interface/FilterRecord.h"

#include <cstdint>

// The request geometry as a plug-in that handles big documents works with it: when the host
// offers the 32-bit forms (bigDocumentData), the plug-in says so through
// PluginUsing32BitCoordinates and reads and writes only those, so that sides of 32768 pixels and
// more reach it whole; a host without them gets the 16-bit rectangles.

namespace Vemar::Testing::PluginGeometry {

using AdobeIFace::FilterRecord;
using AdobeIFace::Rect;
using AdobeIFace::VRect;

inline bool bigDocument(const FilterRecord* r)
{
    return r->bigDocumentData != nullptr;
}

// Called at every selector: from then on the host reads the plug-in's 32-bit requests.
inline void useBigDocument(FilterRecord* r)
{
    if (bigDocument(r))
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
}

inline VRect widen(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

inline VRect filterRect(const FilterRecord* r)
{
    return bigDocument(r) ? r->bigDocumentData->filterRect32 : widen(r->filterRect);
}

inline VRect outRect(const FilterRecord* r)
{
    return bigDocument(r) ? r->bigDocumentData->outRect32 : widen(r->outRect);
}

inline Rect narrow(const VRect& v)
{
    return {int16_t(v.top), int16_t(v.left), int16_t(v.bottom), int16_t(v.right)};
}

inline void setInRect(FilterRecord* r, const VRect& v)
{
    if (bigDocument(r))
        r->bigDocumentData->inRect32 = v;
    else
        r->inRect = narrow(v);
}

inline void setOutRect(FilterRecord* r, const VRect& v)
{
    if (bigDocument(r))
        r->bigDocumentData->outRect32 = v;
    else
        r->outRect = narrow(v);
}

inline void setMaskRect(FilterRecord* r, const VRect& v)
{
    if (bigDocument(r))
        r->bigDocumentData->maskRect32 = v;
    else
        r->maskRect = narrow(v);
}

// Nothing more to read or write: all three requests empty.
inline void clearRequests(FilterRecord* r)
{
    setInRect(r, {0, 0, 0, 0});
    setOutRect(r, {0, 0, 0, 0});
    setMaskRect(r, {0, 0, 0, 0});
}

} // namespace Vemar::Testing::PluginGeometry
