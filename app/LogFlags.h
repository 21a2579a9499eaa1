#pragma once

#include <cstdint>

// The log's switch word: while its bit of value 2 is set, critical messages are written. It
// starts at 7.

namespace Vemar {

class LogFlags
{
public:
    static int32_t get();
    static void set(int32_t flags);
    static constexpr int32_t kCritical = 2;
};

} // namespace Vemar
