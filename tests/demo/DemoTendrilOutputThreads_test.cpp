// A Tendril that writes gigabytes to its standard error from four threads at once, whose writes
// interleave where the pipe splits them (TendrilFlood.h): what the demo keeps and counts, and what it
// costs.

#include "demo/TendrilFlood.h"

#include <gtest/gtest.h>

namespace {

using DemoTendrilOutputThreads = Vemar::Testing::TendrilFlood;

TEST_F(DemoTendrilOutputThreads, GigabytesOfItFromFourThreadsCostTheDemoNoMoreThanItKeeps)
{
    runFloods({{4, 2 * GiB, 256 * MiB}, {4, 4 * GiB, 512 * MiB}});
}

} // namespace
