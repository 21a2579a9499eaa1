/*
 * Tests the two scratch buffers each thread owns: they grow when needed, keep their address
 * otherwise and are cleared only on request.
 */
#include "datastorage/transfers/ThreadScratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

using namespace Vemar::DataStorage;

namespace {

TEST(ThreadScratch, GrowsOnlyAndClearsOnRequest)
{
    uint8_t* a = ScratchBufferA(70000, false);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 70000); // the whole size asked for is writable (ASan checks it)
    EXPECT_EQ(ScratchBufferA(100, true), a);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a[i], 0) << i;
    // Clearing covers just the 100 bytes asked for; older content remains beyond them.
    EXPECT_EQ(a[100], 0x5A);
    EXPECT_EQ(ScratchBufferA(70000, false), a);

    uint8_t* b = ScratchBufferB(16, false);
    EXPECT_NE(b, a);
    std::memset(b, 1, 65536); // a thread's buffers start 65,536 bytes long
    EXPECT_EQ(ScratchBufferB(65536, false), b);
}

TEST(ThreadScratch, RefusedGrowthKeepsTheOldBuffer)
{
    uint8_t* a = ScratchBufferA(4096, false);
    a[0] = 17;
    // Asks for 8 GiB. The refusal must come before the old buffer is given up.
    EXPECT_THROW(ScratchBufferA(size_t(1) << 33, false), std::bad_alloc);
    EXPECT_EQ(ScratchBufferA(4096, false), a);
    EXPECT_EQ(a[0], 17);
}

TEST(ThreadScratch, EachThreadHasItsOwn)
{
    uint8_t* mine = ScratchBufferA(64, false);
    mine[0] = 1;
    uint8_t* theirs = nullptr;
    std::thread other([&] {
        theirs = ScratchBufferA(64, true);
        theirs[0] = 2;
    });
    // After the join, theirs may be read, but only as an address: its thread has ended.
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mine[0], 1);
}

} // namespace
