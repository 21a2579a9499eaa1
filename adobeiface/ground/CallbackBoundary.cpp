#include "adobeiface/ground/CallbackBoundary.h"

#include <mutex>

namespace Vemar::AdobeIFace {
namespace {

// Callbacks run on the worker thread, but a plug-in may start threads of its own and call back from
// them; the slot is shared and locked.
struct FaultSlot
{
    std::mutex mutex;
    std::exception_ptr fault;
};

FaultSlot& Slot()
{
    static FaultSlot slot;
    return slot;
}

} // namespace

void RecordCallbackFault(std::exception_ptr fault) noexcept
{
    std::lock_guard<std::mutex> lock(Slot().mutex);
    if (!Slot().fault)
        Slot().fault = std::move(fault);
}

bool CallbackFaultPending() noexcept
{
    std::lock_guard<std::mutex> lock(Slot().mutex);
    return static_cast<bool>(Slot().fault);
}

void RethrowCallbackFault()
{
    std::exception_ptr fault;
    {
        std::lock_guard<std::mutex> lock(Slot().mutex);
        fault = std::exchange(Slot().fault, nullptr);
    }
    if (fault)
        std::rethrow_exception(fault);
}

void ClearCallbackFault() noexcept
{
    std::lock_guard<std::mutex> lock(Slot().mutex);
    Slot().fault = nullptr;
}

} // namespace Vemar::AdobeIFace
