#pragma once

#include <memory>
#include <string>

namespace Vemar::Platform {
class InterprocessSemaphore;
}

// A named binary semaphore (count at most 1) of the exchange library. The exchange itself uses
// NamedSemaphore; nothing in Tendril uses this one. Every failure throws AIException.

namespace Vemar::AdobeIFace {

class AISemaphore
{
public:
    enum Mode
    {
        kCreate = 0, // count 0; an existing semaphore of the name is opened instead
        kOpen = 1,
    };
    AISemaphore(const std::string& name, int mode);
    ~AISemaphore();
    AISemaphore(const AISemaphore&) = delete;
    AISemaphore& operator=(const AISemaphore&) = delete;

    void post();
    void wait();
    bool timedWait(int milliseconds);
    bool tryWait();
    Platform::InterprocessSemaphore* handle() const { return semaphore_.get(); }

private:
    Platform::InterprocessSemaphore& checked(int line) const;
    std::unique_ptr<Platform::InterprocessSemaphore> semaphore_;
};

} // namespace Vemar::AdobeIFace
