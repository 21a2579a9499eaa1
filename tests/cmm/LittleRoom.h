#pragma once

#include "cmm/Profile.h"
#include "support/MappedBytes.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Profiles opened with little room: in a death test's child process, whose address space is limited
// to what it has mapped (AddressSanitizer's reservations among it) and some room more, the limit
// going with the child.

namespace IccTest {

// Opens the profile at path in this process once its address space is limited to what it had
// mapped (mapped bytes) and room bytes more; for a death test's child.
inline bool OpensWithLittleRoom(const QString& path, int64_t mapped, int64_t room = int64_t(256) << 20)
{
    Vemar::Testing::limitAddressSpace(mapped, room);
    Vemar::CMM::cProfile p;
    return p.Open(path);
}

// Whether an allocation that fails ends the process rather than throwing: under AddressSanitizer,
// whose allocator reports it and ends the process unless it may return null.
inline bool FailedAllocationEndsTheProcess()
{
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    return !options || !std::strstr(options, "allocator_may_return_null=1");
#else
    return false;
#endif
}

constexpr const char* kFailedAllocationEnds
    = "AddressSanitizer's allocator ends the process when an allocation fails, unless it may return null";

} // namespace IccTest
