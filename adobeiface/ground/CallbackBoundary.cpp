#include "adobeiface/ground/CallbackBoundary.h"

#include "platform/RunningClock.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <chrono>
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

// The counted calls under way, for telling what the close waits for: a slot is taken by a thread's
// outermost call and given back when it ends. With every slot taken, a call goes untold (it is
// still counted).
struct CallSlot
{
    std::atomic<int64_t> thread{0};
    std::atomic<const char*> procedure{nullptr};
};
constexpr int kCallSlots = 64;
CallSlot g_calls[kCallSlots];

int takeSlot(const char* procedure)
{
    const int64_t thread = Platform::currentKernelThreadId();
    for (int i = 0; i < kCallSlots; ++i) {
        int64_t free = 0;
        if (g_calls[i].thread.compare_exchange_strong(free, thread)) {
            g_calls[i].procedure.store(procedure);
            return i;
        }
    }
    return -1;
}

void giveBack(int slot)
{
    if (slot < 0)
        return;
    g_calls[slot].procedure.store(nullptr);
    g_calls[slot].thread.store(0);
}

// When the close began, in milliseconds of the clock of the time the process could run; -1 while no
// close is under way.
std::atomic<int64_t> g_closeBegan{-1};

int64_t runningMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Platform::RunningClock::now().time_since_epoch())
        .count();
}

// A Guarded procedure's pretty name names the procedure among its template's arguments, after
// "Procedure" and " = " (either compiler's form); any other name is told as it is.
std::string procedureName(const std::string& pretty)
{
    const std::size_t list = pretty.find('[');
    const std::size_t named = pretty.rfind("Procedure");
    if (list == std::string::npos || named == std::string::npos || named < list)
        return pretty;
    const std::size_t equals = pretty.find(" = ", named);
    if (equals == std::string::npos)
        return pretty;
    std::size_t start = equals + 3;
    if (start < pretty.size() && pretty[start] == '&')
        ++start;
    const std::size_t end = pretty.find_first_of(";,]", start);
    return pretty.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void leave(RunGate& gate)
{
    if (gate.underWay.fetch_sub(1) == 1 && gate.closed.load()) {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.idle.notify_all();
    }
}

} // namespace

CallbackEntry::CallbackEntry(const char* procedure) noexcept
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
    slot_ = takeSlot(procedure);
}

CallbackEntry::~CallbackEntry()
{
    --t_depth;
    if (counted_) {
        giveBack(slot_);
        leave(Gate());
    }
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

void BeginRunClose() noexcept
{
    g_closeBegan.store(runningMs());
}

void EndRunClose() noexcept
{
    g_closeBegan.store(-1);
}

int64_t RunCloseMs() noexcept
{
    const int64_t began = g_closeBegan.load();
    if (began < 0)
        return -1;
    // A stop of the process is no time the calls under way could have used.
    return runningMs() - began;
}

std::string CallsUnderWay()
{
    std::string lines;
    for (const CallSlot& slot : g_calls) {
        const int64_t thread = slot.thread.load();
        const char* procedure = slot.procedure.load();
        if (thread == 0 || procedure == nullptr)
            continue;
        lines += "plug-in thread " + std::to_string(thread) + " is inside " + procedureName(procedure) + "\n";
    }
    return lines;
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
