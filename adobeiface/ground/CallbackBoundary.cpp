#include "adobeiface/ground/CallbackBoundary.h"

#include <atomic>
#include <condition_variable>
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

// The run's callbacks. A call counts itself, then looks at the close; the close is set, then the
// count read: so either the call sees the close and withdraws, or the close's wait sees the call
// (both sequentially consistent). A call after the close never counts itself, so a thread that
// keeps calling cannot hold the wait off.
struct RunGate
{
    std::atomic<bool> closed{false};
    std::atomic<int64_t> underWay{0};
    // Only for the wait: a call that ends the last one under way after the close wakes it.
    std::mutex mutex;
    std::condition_variable idle;
};

RunGate& Gate()
{
    static RunGate gate;
    return gate;
}

// Calls through the boundary under way on this thread, the outermost first.
thread_local int t_depth = 0;

void leave(RunGate& gate)
{
    if (gate.underWay.fetch_sub(1) == 1 && gate.closed.load()) {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.idle.notify_all();
    }
}

} // namespace

CallbackEntry::CallbackEntry() noexcept
{
    if (t_depth++ > 0)
        return;
    RunGate& gate = Gate();
    if (gate.closed.load()) {
        afterClose_ = true;
        return;
    }
    gate.underWay.fetch_add(1);
    if (gate.closed.load()) {
        leave(gate);
        afterClose_ = true;
        return;
    }
    counted_ = true;
}

CallbackEntry::~CallbackEntry()
{
    --t_depth;
    if (counted_)
        leave(Gate());
}

void OpenRunCallbacks() noexcept
{
    Gate().closed.store(false);
}

void CloseRunCallbacks() noexcept
{
    Gate().closed.store(true);
}

void WaitForRunCallbacks() noexcept
{
    RunGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.idle.wait(lock, [&] { return gate.underWay.load() == 0; });
}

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
