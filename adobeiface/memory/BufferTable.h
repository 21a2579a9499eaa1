#pragma once

#include <cstdint>
#include <map>
#include <vector>

// The store of plug-in buffers: blocks named by ids from NewPortId, each with a lock count. No
// lock is taken here; the buffer procedures hold ApiLock.

namespace Vemar::AdobeIFace {

struct BufferRecord
{
    std::vector<char> bytes;
    int32_t size = 0;
    int32_t lockCount = 0;
};

class BufferTable
{
public:
    // A zero-filled buffer under a new id. Throws std::bad_alloc for sizes outside
    // 0..INT32_MAX or exhausted memory.
    int64_t allocate(int64_t size);
    BufferRecord* find(int64_t id);
    void erase(int64_t id) { records_.erase(id); }
    void reset() { records_.clear(); }
    std::size_t size() const { return records_.size(); }

private:
    std::map<int64_t, BufferRecord> records_;
};

BufferTable& Buffers();

} // namespace Vemar::AdobeIFace
