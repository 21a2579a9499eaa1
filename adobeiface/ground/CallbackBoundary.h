#pragma once

#include <exception>
#include <utility>

// Every procedure that plug-in code calls is a boundary: the plug-in may have been built without
// unwind tables, so an exception that leaves a callback ends the process with no report. A callback
// runs its body through GuardedCallback: whatever the body throws (a broken exchange, Tessaly gone
// during a nested request, an image-store failure) is kept here and the plug-in gets the given result
// code instead. Once the plug-in returns, the host takes the kept fault and ends as the exception
// would have ended it (RethrowCallbackFault).
//
// The boundary also knows which calls are under way. The host closes the run's callbacks once the
// plug-in's last call has returned (CloseRunCallbacks), then waits for the calls under way
// (WaitForRunCallbacks), locked or not, so that a fault one of them keeps is found when the host
// looks for it afterwards. From the close on, a call that works on the run's tables or pixels
// (RunCallback, and every record procedure made by Guarded) is refused: it gets its fault code and
// reads and writes nothing. A callback that talks to Tessaly stays a plain GuardedCallback: its turn
// at the exchange gives it its own answer after the run. A call made inside another on the same
// thread (plug-in code run by the events a conversation serves, a procedure's own inner boundary)
// is part of that call: neither counted nor refused by itself. Any thread.

namespace Vemar::AdobeIFace {

// Keeps the first fault until it is taken; later ones add nothing.
void RecordCallbackFault(std::exception_ptr fault) noexcept;

// Whether a fault is kept (callbacks refuse work once the exchange is known to be broken).
bool CallbackFaultPending() noexcept;

// Takes the kept fault and throws it; does nothing when none is kept.
void RethrowCallbackFault();

// Forgets a kept fault (tests, and a host that starts afresh).
void ClearCallbackFault() noexcept;

// The run's callbacks: open when the process starts and when a run or an about call starts;
// closed once its last call has returned, never reopened during it.
void OpenRunCallbacks() noexcept;
void CloseRunCallbacks() noexcept;
// Waits until no call that came before the close is under way. Hold no lock a callback takes.
void WaitForRunCallbacks() noexcept;

// One call through the boundary, for its duration.
class CallbackEntry
{
public:
    CallbackEntry() noexcept;
    ~CallbackEntry();
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;

    // Whether the call came after the run's callbacks were closed (never for an inner call).
    bool afterClose() const noexcept { return afterClose_; }

private:
    bool counted_ = false;
    bool afterClose_ = false;
};

template <typename Result, typename Body> Result GuardedCallback(Result onFault, Body&& body) noexcept
{
    const CallbackEntry entry;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
        return onFault;
    }
}

// For procedures without a result.
template <typename Body> void GuardedCallback(Body&& body) noexcept
{
    const CallbackEntry entry;
    try {
        std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
    }
}

// A callback on the run's tables or pixels: after the close it answers onFault and runs nothing.
template <typename Result, typename Body> Result RunCallback(Result onFault, Body&& body) noexcept
{
    const CallbackEntry entry;
    if (entry.afterClose())
        return onFault;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
        return onFault;
    }
}

template <typename Body> void RunCallback(Body&& body) noexcept
{
    const CallbackEntry entry;
    if (entry.afterClose())
        return;
    try {
        std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
    }
}

} // namespace Vemar::AdobeIFace
