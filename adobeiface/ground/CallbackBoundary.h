#pragma once

#include <exception>
#include <utility>

// Every procedure that plug-in code calls is a boundary: the plug-in may have been built without
// unwind tables, so an exception that leaves a callback ends the process with no report. A callback
// runs its body through GuardedCallback: whatever the body throws (a broken exchange, Tessaly gone
// during a nested request, an image-store failure) is kept here and the plug-in gets the given result
// code instead. Once the plug-in returns, the host takes the kept fault and ends as the exception
// would have ended it (RethrowCallbackFault).

namespace Vemar::AdobeIFace {

// Keeps the first fault until it is taken; later ones add nothing.
void RecordCallbackFault(std::exception_ptr fault) noexcept;

// Whether a fault is kept (callbacks refuse work once the exchange is known to be broken).
bool CallbackFaultPending() noexcept;

// Takes the kept fault and throws it; does nothing when none is kept.
void RethrowCallbackFault();

// Forgets a kept fault (tests, and a host that starts afresh).
void ClearCallbackFault() noexcept;

template <typename Result, typename Body> Result GuardedCallback(Result onFault, Body&& body) noexcept
{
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
    try {
        std::forward<Body>(body)();
    } catch (...) {
        RecordCallbackFault(std::current_exception());
    }
}

} // namespace Vemar::AdobeIFace
