#include "foundation/SpinLock.h"

#include <gtest/gtest.h>

#include <cstdint>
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

TEST(SpinLockDeathTest, ReleasingAFreeLockEndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    SpinLock lock;
    EXPECT_DEATH(lock.unlock(), "SpinLock released while not held");
}

} // namespace
