/*
 * Wraps a platform semaphore found by name. The constructor opens or creates it by mode and turns
 * platform errors into AIException; each later operation reaches it through checked. A false
 * result is an exception in wait, but an ordinary answer from timedWait and tryWait.
 */
#include "adobeiface/exchange/AISemaphore.h"

#include "adobeiface/ground/AIException.h"
#include "platform/InterprocessSemaphore.h"

namespace Vemar::AdobeIFace {

AISemaphore::AISemaphore(const std::string& name, int mode)
{
    try {
        if (mode == kCreate)
            semaphore_ = Platform::InterprocessSemaphore::openOrCreate(name);
        else if (mode == kOpen)
            semaphore_ = Platform::InterprocessSemaphore::open(name);
        else
            throw AIException("AISemaphore mode error");
    } catch (const AIException&) {
        // Passed on unchanged, so the mode error keeps its own text instead of being reported as a
        // failed open.
        throw;
    } catch (const std::exception&) {
        throw AIException(
            mode == kCreate ? "AISemaphore: CreateSemaphoreA() failed" : "AISemaphore: OpenSemaphoreA() failed");
    }
}

AISemaphore::~AISemaphore() = default;

// Takes the caller's line so that the message points at the operation that was attempted.
Platform::InterprocessSemaphore& AISemaphore::checked(int line) const
{
    if (!semaphore_)
        throw AIException("%s, %d: Attempt to use invalid semaphore", __FILE__, line);
    return *semaphore_;
}

void AISemaphore::post()
{
    Platform::InterprocessSemaphore& semaphore = checked(__LINE__);
    // The count never goes above 1: a post on a signalled semaphore leaves it signalled.
    semaphore.tryWait();
    semaphore.post();
}

void AISemaphore::wait()
{
    if (!checked(__LINE__).wait())
        throw AIException("AISemaphore: infinite wait failed");
}

bool AISemaphore::timedWait(int milliseconds)
{
    return checked(__LINE__).timedWait(milliseconds);
}

bool AISemaphore::tryWait()
{
    return checked(__LINE__).tryWait();
}

} // namespace Vemar::AdobeIFace
