/*
 * Keeps the 16-bit and 32-bit forms of the record's geometry in step. The public functions differ
 * only in the fields they name: each passes a 16-bit member and a pointer to its 32-bit
 * counterpart to a shared reader or writer. One flag, PluginUsing32BitCoordinates, governs all the
 * fields, so a single large value switches every reader to the 32-bit forms; that works because
 * the writers store those for small values too.
 */
#include "adobeiface/filterrun/FilterRecordGeometry.h"

#include <initializer_list>

namespace Vemar::AdobeIFace::FilterRecordGeometry {
namespace {

bool uses32(const FilterRecord& record)
{
    // The null test comes first, so readRect and readPoint can follow the pointer whenever this
    // returns true.
    return record.bigDocumentData != nullptr && record.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

// Both limits are included: 32767 fits, 32768 does not.
bool fits16(std::initializer_list<int32_t> values)
{
    for (int32_t v : values) {
        if (v < INT16_MIN || v > INT16_MAX)
            return false;
    }
    return true;
}

VRect widen(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

VPoint widen(const Point& p)
{
    return {p.v, p.h};
}

VRect readRect(const FilterRecord& record, const Rect& small, VRect BigDocumentStruct::*big)
{
    return uses32(record) ? record.bigDocumentData->*big : widen(small);
}

VPoint readPoint(const FilterRecord& record, const Point& small, VPoint BigDocumentStruct::*big)
{
    return uses32(record) ? record.bigDocumentData->*big : widen(small);
}

void writeRect(FilterRecord& record, Rect& small, VRect BigDocumentStruct::*big, const VRect& r)
{
    if (record.bigDocumentData != nullptr)
        record.bigDocumentData->*big = r;
    // All four values must fit, so the 16-bit rectangle is never a mix of new and old edges. With
    // right = 40000 it keeps its former contents and the flag tells readers to look at the 32-bit
    // one. Without a BigDocumentStruct such a rectangle is stored nowhere.
    if (fits16({r.top, r.left, r.bottom, r.right})) {
        small = {int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
    } else if (record.bigDocumentData != nullptr) {
        record.bigDocumentData->PluginUsing32BitCoordinates = 1;
    }
}

void writePoint(FilterRecord& record, Point& small, VPoint BigDocumentStruct::*big, const VPoint& p)
{
    if (record.bigDocumentData != nullptr)
        record.bigDocumentData->*big = p;
    // As in writeRect: {30000, 40000} leaves the 16-bit point untouched, although 30000 alone
    // would fit.
    if (fits16({p.v, p.h})) {
        small = {int16_t(p.v), int16_t(p.h)};
    } else if (record.bigDocumentData != nullptr) {
        record.bigDocumentData->PluginUsing32BitCoordinates = 1;
    }
}

} // namespace

VRect filterRect(const FilterRecord& r) { return readRect(r, r.filterRect, &BigDocumentStruct::filterRect32); }
VRect inRect(const FilterRecord& r) { return readRect(r, r.inRect, &BigDocumentStruct::inRect32); }
VRect outRect(const FilterRecord& r) { return readRect(r, r.outRect, &BigDocumentStruct::outRect32); }
VRect maskRect(const FilterRecord& r) { return readRect(r, r.maskRect, &BigDocumentStruct::maskRect32); }
VPoint imageSize(const FilterRecord& r) { return readPoint(r, r.imageSize, &BigDocumentStruct::imageSize32); }
VPoint floatCoord(const FilterRecord& r) { return readPoint(r, r.floatCoord, &BigDocumentStruct::floatCoord32); }
VPoint wholeSize(const FilterRecord& r) { return readPoint(r, r.wholeSize, &BigDocumentStruct::wholeSize32); }

// Set the fields through these functions: one written straight to its 16-bit member would be read
// from its older 32-bit form once the flag is up.
void setFilterRect(FilterRecord& r, const VRect& v) { writeRect(r, r.filterRect, &BigDocumentStruct::filterRect32, v); }
void setInRect(FilterRecord& r, const VRect& v) { writeRect(r, r.inRect, &BigDocumentStruct::inRect32, v); }
void setOutRect(FilterRecord& r, const VRect& v) { writeRect(r, r.outRect, &BigDocumentStruct::outRect32, v); }
void setMaskRect(FilterRecord& r, const VRect& v) { writeRect(r, r.maskRect, &BigDocumentStruct::maskRect32, v); }
void setImageSize(FilterRecord& r, const VPoint& v) { writePoint(r, r.imageSize, &BigDocumentStruct::imageSize32, v); }
void setFloatCoord(FilterRecord& r, const VPoint& v) { writePoint(r, r.floatCoord, &BigDocumentStruct::floatCoord32, v); }
void setWholeSize(FilterRecord& r, const VPoint& v) { writePoint(r, r.wholeSize, &BigDocumentStruct::wholeSize32, v); }

} // namespace Vemar::AdobeIFace::FilterRecordGeometry
