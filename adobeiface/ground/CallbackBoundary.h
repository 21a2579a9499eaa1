#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

// Every procedure that plug-in code calls is a boundary: the plug-in may have been built without
// unwind tables, so an exception that leaves a callback ends the process with no report. A callback
// runs its body through GuardedCallback: whatever the body throws (a broken exchange, Tessaly gone
// during a nested request, an image-store failure) is kept here and the plug-in gets the given result
// code instead. Once the plug-in returns, the host takes the kept fault and ends as the exception
// would have ended it (RethrowCallbackFault).
//
// The boundary also knows which calls are under way, and in which procedure. The host closes the
// run's callbacks once the plug-in's last call has returned (CloseRunCallbacks), then waits for the
// calls under way (WaitForRunCallbacks), locked or not, so that a fault one of them keeps is found
// when the host looks for it afterwards. From the close on, a call through RunCallback, which every
// record procedure made by Guarded is, is refused: it gets its fault code and runs nothing. Among
// those are talks to Tessaly: the cancel test, the colour picker and the plug-in file query, whose
// fault codes are what they answer after the run anyway ("cancel", -50, -1). The talks that stay a
// plain GuardedCallback (progress, the descriptor registry, the ColorSpace suite's PickColor) run
// after the close too: their conversation then does not reach Tessaly and they give their own
// answer after the run. A call made inside another on the same thread (plug-in code run by the
// events a thread serves while it waits for its talk, a procedure's own inner boundary) is part of
// that call: neither counted nor refused by itself. Any thread.
//
// Plug-in code may keep a counted call from ending (a thread of the plug-in's that waits for its
// talk serves its events, and a timer of the plug-in's among them never returns), and with it the
// close: the close is timed (RunCloseMs) and what it waits for can be told (CallsUnderWay), so
// that the host can end rather than wait for ever.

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

// The close's time: begun before the close takes the exchange (which a talk under way holds),
// ended once the calls under way have ended. RunCloseMs: how long the close under way has lasted
// in the time the process could run (Platform::RunningClock, on which a stop of the process counts
// one look's cap at most); -1 while none is. Any thread.
void BeginRunClose() noexcept;
void EndRunClose() noexcept;
int64_t RunCloseMs() noexcept;
// The counted calls under way, one line each: "plug-in thread <kernel id> is inside <procedure>";
// empty when none is. Not a snapshot: a call may end or begin while it is read.
std::string CallsUnderWay();

// One call through the boundary, for its duration. procedure names it for CallsUnderWay: a
// function's name, or the pretty name of a Guarded procedure (whose Procedure is then told).
class CallbackEntry
{
public:
    explicit CallbackEntry(const char* procedure) noexcept;
    ~CallbackEntry();
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;

    // Whether the call came after the run's callbacks were closed (never for an inner call).
    bool afterClose() const noexcept { return afterClose_; }

private:
    bool counted_ = false;
    bool afterClose_ = false;
    int slot_ = -1;
};

template <typename Result, typename Body>
Result GuardedCallback(Result onFault, Body&& body, const char* procedure = __builtin_FUNCTION()) noexcept
{
    const CallbackEntry entry(procedure);
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
        return onFault;
    }
}

// For procedures without a result. (procedure: see CallbackEntry; the caller's name by default.)
template <typename Body> void GuardedCallback(Body&& body, const char* procedure = __builtin_FUNCTION()) noexcept
{
    const CallbackEntry entry(procedure);
    try {
        std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
    }
}

// A callback on the run's tables or pixels: after the close it answers onFault and runs nothing.
template <typename Result, typename Body>
Result RunCallback(Result onFault, Body&& body, const char* procedure = __builtin_FUNCTION()) noexcept
{
    const CallbackEntry entry(procedure);
    if (entry.afterClose())
        return onFault;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
        return onFault;
    }
}

template <typename Body> void RunCallback(Body&& body, const char* procedure = __builtin_FUNCTION()) noexcept
{
    const CallbackEntry entry(procedure);
    if (entry.afterClose())
        return;
    try {
        std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
    }
}

} // namespace Vemar::AdobeIFace
