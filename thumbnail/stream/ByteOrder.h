#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Vemar::Glimmet {

constexpr bool HostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Turns count little-endian values, as the document stores them, into host order in place.
template <typename T> void littleEndianToHost(T* values, std::size_t count)
{
    if constexpr (!HostIsLittleEndian && sizeof(T) > 1) {
        for (std::size_t i = 0; i < count; ++i) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(values + i);
            std::reverse(bytes, bytes + sizeof(T));
        }
    } else {
        (void)values;
        (void)count;
    }
}

} // namespace Vemar::Glimmet
