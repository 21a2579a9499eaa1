#include "adobeiface/exchange/NamedSemaphore.h"

#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessEnd.h"

namespace Vemar::AdobeIFace {

NamedSemaphore::NamedSemaphore(std::unique_ptr<Platform::InterprocessSemaphore> semaphore)
    : semaphore_(std::move(semaphore))
{ }

NamedSemaphore::~NamedSemaphore() = default;

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(const std::string& name)
{
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(Platform::InterprocessSemaphore::open(name)));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(const std::string& name)
{
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(Platform::InterprocessSemaphore::create(name)));
}

void NamedSemaphore::keepName()
{
    if (semaphore_)
        semaphore_->keepName();
}

void NamedSemaphore::post()
{
    // A process whose crash is being reported on another thread tells Tessaly nothing more (that a
    // run went well least of all): this thread waits for the end the crash makes.
    Platform::awaitCrashReport();
    if (semaphore_)
        semaphore_->post();
}

bool NamedSemaphore::timedWait(int milliseconds, std::chrono::microseconds spin)
{
    return semaphore_ ? semaphore_->timedWait(milliseconds, spin) : false;
}

} // namespace Vemar::AdobeIFace
