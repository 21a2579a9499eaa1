#pragma once

#include <windows.h>

namespace Vemar::Glimmet::Windows {

// A slim reader/writer lock held exclusively for a scope (the win32 thread model of the toolchain
// has no std::mutex).
class SlimLockGuard
{
public:
    explicit SlimLockGuard(SRWLOCK& lock)
        : lock_(lock)
    {
        AcquireSRWLockExclusive(&lock_);
    }
    ~SlimLockGuard() { ReleaseSRWLockExclusive(&lock_); }
    SlimLockGuard(const SlimLockGuard&) = delete;
    SlimLockGuard& operator=(const SlimLockGuard&) = delete;

private:
    SRWLOCK& lock_;
};

} // namespace Vemar::Glimmet::Windows
