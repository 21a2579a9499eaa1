#pragma once

#include <cstdint>

// Ids of the host objects a plug-in names by number (ports, ZStrings, colours, buffers,
// descriptors): one process-wide counter, so no id is 0 and no two objects share one. The plug-in
// sees the low 32 bits; lookups widen what it passes with its sign.

namespace Vemar::AdobeIFace {

int64_t NewPortId();

// The key under which a 32-bit id the plug-in passes is looked up.
inline int64_t WidenPortId(int32_t id)
{
    return static_cast<int64_t>(id);
}

} // namespace Vemar::AdobeIFace
