/*
 * Keeps every buffer's bytes in one process-wide map, keyed by the id that allocate returns and
 * find and erase take.
 */
#include "adobeiface/memory/BufferTable.h"

#include "adobeiface/ground/NewPortId.h"

#include <limits>
#include <new>

namespace Vemar::AdobeIFace {

BufferTable& Buffers()
{
    static BufferTable table;
    return table;
}

int64_t BufferTable::allocate(int64_t size)
{
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    BufferRecord record;
    record.bytes.resize(static_cast<std::size_t>(size));
    record.size = static_cast<int32_t>(size);
    // The id is drawn after the bytes exist, so a failed resize uses none up.
    const int64_t id = NewPortId();
    records_.emplace(id, std::move(record));
    return id;
}

BufferRecord* BufferTable::find(int64_t id)
{
    const auto found = records_.find(id);
    // Map nodes stay put, so the pointer holds until this record is erased.
    return found != records_.end() ? &found->second : nullptr;
}

} // namespace Vemar::AdobeIFace
