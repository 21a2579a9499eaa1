#pragma once

#include "platform/InterprocessSemaphore.h"

#include <chrono>
#include <memory>
#include <string>

// One of the exchange's two named semaphores ("<mapping>_master", "<mapping>_slave"). Tessaly
// creates them; Tendril only opens them and never removes them.

namespace Vemar::AdobeIFace {

class NamedSemaphore
{
public:
    // Throws a std::exception carrying the system's text when there is no such semaphore.
    static std::unique_ptr<NamedSemaphore> Open(const std::string& name);
    // Count 0; the name is removed again when the wrapper is destroyed.
    static std::unique_ptr<NamedSemaphore> Create(const std::string& name);

    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Leaves the name in place when the wrapper is destroyed (the exchange's mapping went first,
    // and the name may be another's now).
    void keepName();

    // Never returns while a crash is being reported on another thread of this process, which ends
    // it (awaitCrashReport): nothing more reaches the other side once a crash has begun.
    void post();
    // True when the count was lowered before now + milliseconds; looks for the post for up to
    // `spin` before it sleeps.
    bool timedWait(int milliseconds, std::chrono::microseconds spin = Platform::InterprocessSemaphore::DefaultSpin);

private:
    explicit NamedSemaphore(std::unique_ptr<Platform::InterprocessSemaphore> semaphore);
    std::unique_ptr<Platform::InterprocessSemaphore> semaphore_;
};

} // namespace Vemar::AdobeIFace
