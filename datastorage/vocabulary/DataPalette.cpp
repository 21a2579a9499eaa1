/*
 * Resizes, block-loads, copies, compares and detaches a colour table of which the first count_
 * entries are valid. Shrinking leaves old values past the count, so copying and comparing stop
 * there and growing clears the newly exposed range.
 */
#include "datastorage/vocabulary/DataPalette.h"

#include "foundation/Diagnostics.h"

#include <algorithm>
#include <cstring>

namespace Vemar::DataStorage {

bool DataPalette::setEntryCount(int32_t count)
{
    VEMAR_CHECK(count >= 0 && count <= MaxEntries, "DataPalette: invalid entry count %d\n", int(count));
    if (count > count_)
        std::fill(entries_ + count_, entries_ + count, 0u);
    count_ = count;
    return true;
}

void DataPalette::setEntries(const void* bytes)
{
    std::memcpy(entries_, bytes, sizeof(entries_));
}

DataPalette::ptr_t DataPalette::copy() const
{
    ptr_t result(new DataPalette);
    result->count_ = count_;
    result->smoothing_ = smoothing_;
    std::copy(entries_, entries_ + count_, result->entries_);
    return result;
}

DataPalette* DataPalette::detach(ptr_t& handle)
{
    if (!handle)
        return nullptr;
    // A raw pointer taken from the handle before this call may still point at the shared palette,
    // so use the returned one.
    if (handle->refCount() > 1)
        handle = handle->copy();
    return handle.get();
}

bool operator==(const DataPalette& a, const DataPalette& b)
{
    return a.count_ == b.count_ && a.smoothing_ == b.smoothing_
        && std::equal(a.entries_, a.entries_ + a.count_, b.entries_);
}

} // namespace Vemar::DataStorage
