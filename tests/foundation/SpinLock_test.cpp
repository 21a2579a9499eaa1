#include "foundation/SpinLock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using Vemar::DataStorage::SpinLock;
using Vemar::DataStorage::SpinLockGuard;

TEST(SpinLockTest, GuardHoldsForItsScope)
{
    SpinLock lock;
    EXPECT_FALSE(lock.isLocked());
    {
        SpinLockGuard guard(lock);
        EXPECT_TRUE(lock.isLocked());
        EXPECT_FALSE(lock.tryLock());
    }
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(SpinLockTest, ExcludesOtherThreads)
{
    SpinLock lock;
    int64_t counter = 0; // plain: only the lock keeps the increments from being lost
    // Two threads: with more threads than cores a waiter spins away the time slice of a holder
    // that was descheduled, which only makes the test slow.
    constexpr int threads = 2;
    constexpr int rounds = 40000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                SpinLockGuard guard(&lock);
                counter = counter + 1;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(counter, int64_t(threads) * rounds);
}

// More threads than processors: every thread kept on one processor, so a holder is regularly
// taken off it while the others wait. Waiters that never gave their time slice away would make
// each hand-over wait for the holder's next turn, and this would take minutes instead of a moment;
// a lock that let two holders in would lose increments.
TEST(SpinLockTest, ExcludesMoreThreadsThanProcessors)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &allowed))
        ++processor;
    SpinLock lock;
    int64_t counter = 0;
    int64_t inside = 0; // threads holding the lock at once, seen by the holder
    int64_t crowded = 0;
    constexpr int threads = 8;
    constexpr int rounds = 5000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            for (int i = 0; i < rounds; ++i) {
                SpinLockGuard guard(lock);
                if (++inside != 1)
                    ++crowded;
                counter = counter + 1;
                --inside;
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(counter, int64_t(threads) * rounds);
    EXPECT_EQ(crowded, 0);
}

TEST(SpinLockDeathTest, ReleasingAFreeLockEndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    SpinLock lock;
    EXPECT_DEATH(lock.unlock(), "SpinLock released while not held");
}

} // namespace
