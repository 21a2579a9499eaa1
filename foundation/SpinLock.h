#pragma once

#include "foundation/Diagnostics.h"

#include <atomic>
#include <cstdint>
#include <thread>

// The lock word of a channel, a plane and each pyramid level. It guards only short slot and
// pointer updates, so waiters spin instead of sleeping. It is not recursive: no operation that
// holds a lock calls another one that takes the same lock.

namespace Vemar::DataStorage {

class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Waiters only read the word until it looks free, so they do not fight over its cache line
    // with the holder. On a machine with fewer processors than busy threads the holder may have
    // lost its processor: after a while a waiter gives its time slice away instead of burning it.
    void lock()
    {
        int spins = 0;
        for (;;) {
            int32_t expected = 0;
            if (word_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            while (word_.load(std::memory_order_relaxed) != 0) {
                if (spins < YieldAfterSpins) {
                    ++spins;
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

    bool tryLock()
    {
        int32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Releasing a lock that nobody holds would otherwise wait for ever for a 1 that never comes;
    // it can only be a broken lock discipline, so it ends the process at once.
    void unlock()
    {
        const int32_t previous = word_.exchange(0, std::memory_order_release);
        VEMAR_CHECK_FATAL(previous == 1, "SpinLock released while not held\n");
    }

    bool isLocked() const { return word_.load(std::memory_order_relaxed) != 0; }

private:
    static constexpr int YieldAfterSpins = 1024;

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<int32_t> word_{0};
};

class SpinLockGuard
{
public:
    explicit SpinLockGuard(SpinLock* lock)
        : lock_(lock)
    {
        lock_->lock();
    }
    explicit SpinLockGuard(SpinLock& lock)
        : SpinLockGuard(&lock)
    { }
    ~SpinLockGuard() { lock_->unlock(); }

    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock* lock_;
};

} // namespace Vemar::DataStorage
