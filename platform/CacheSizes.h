#pragma once

#include <cstdint>
#include <string>

// The data caches the processor reports, for code that chooses between plain and streaming stores by
// them rather than by one host's figures. Any thread may call.

namespace Vemar::Platform {

struct CacheSizes
{
    // Bytes of one core's own second-level cache; 0 when the system does not say.
    int64_t level2 = 0;
};

// From the C library (sysconf), else from /sys/devices/system/cpu/cpu0/cache; reads on every call,
// callers cache what they need.
CacheSizes reportedCacheSizes();

// The bytes a cache's "size" file of /sys/devices/system/cpu/cpu0/cache/index*/ states ("1024K",
// "2M", "512"); 0 for anything else.
int64_t cacheBytesFromSizeText(const std::string& text);

} // namespace Vemar::Platform
