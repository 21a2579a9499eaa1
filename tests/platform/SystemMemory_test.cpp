// What the system says of its memory.

#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Vemar;

namespace {

TEST(SystemMemory, TheMemoryFreeLiesWithinThePhysicalMemory)
{
    const std::optional<int64_t> available = Platform::availableMemoryBytes();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0);
    EXPECT_LE(*available, int64_t(::sysconf(_SC_PHYS_PAGES)) * int64_t(::sysconf(_SC_PAGESIZE)));
}

} // namespace
