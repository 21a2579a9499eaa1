#include "platform/ProcessorCount.h"

#include <gtest/gtest.h>

#include <sched.h>

using namespace Vemar::Platform;

namespace {

// The count follows the affinity mask (here the calling thread's, narrowed to one processor and
// put back), not the machine's processors.
TEST(ProcessorCount, FollowsTheAffinityMask)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(usableProcessorCount(), CPU_COUNT(&original));

    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usableProcessorCount(), 1);
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}

} // namespace
