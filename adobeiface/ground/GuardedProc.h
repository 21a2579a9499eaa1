#pragma once

#include "adobeiface/ground/CallbackBoundary.h"

// A procedure as a record hands it to the plug-in. Records never hold a procedure itself but
// Guarded<&Procedure, onFault>: it runs the procedure through RunCallback, so nothing the
// procedure throws reaches the plug-in's frames; the plug-in gets onFault instead, and the broker
// takes the kept fault once the plug-in has returned. After the run's close the plug-in gets
// onFault too, and the procedure does not run (a procedure that talks to Tessaly answers then as
// it does after the run). Tests call the procedures themselves.

namespace Vemar::AdobeIFace {

template <auto Procedure, auto OnFault> struct GuardedProc;

template <typename Result, typename... Args, Result (*Procedure)(Args...), auto OnFault>
struct GuardedProc<Procedure, OnFault>
{
    static Result call(Args... args) noexcept
    {
        return RunCallback(
            static_cast<Result>(OnFault), [&] { return Procedure(args...); }, __PRETTY_FUNCTION__);
    }
};

template <auto Procedure, auto OnFault> constexpr auto Guarded = &GuardedProc<Procedure, OnFault>::call;

} // namespace Vemar::AdobeIFace
