#pragma once

#include <cstdint>
#include <limits>

// The expected result of one worked value from the kernel tables: a number, or for float results
// whose sign or NaN payload matters, the exact bit pattern.

namespace Vemar::DataStorage {

struct Expected
{
    bool byBits;
    double value;
    uint32_t bits;
};

inline Expected v(double value)
{
    return {false, value, 0};
}

inline Expected bits(uint32_t pattern)
{
    return {true, 0.0, pattern};
}

inline const double NaN = std::numeric_limits<double>::quiet_NaN();
inline const double Inf = std::numeric_limits<double>::infinity();

} // namespace Vemar::DataStorage
