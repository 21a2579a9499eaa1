#pragma once

#include <cstdint>
#include <cstring>

// The scalar operand the kernel benchmarks pass to members that take one: a value of the first
// format that no shortcut treats specially, as the entry table's 32-bit word.
inline uint32_t typicalScalar(int32_t channelType)
{
    if (channelType == -1)
        return 173;
    if (channelType == -2)
        return 44461;
    const float k = 0.6784f;
    uint32_t bits;
    std::memcpy(&bits, &k, 4);
    return bits;
}
