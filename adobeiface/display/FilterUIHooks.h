#pragma once

#include "adobeiface/interface/FilterRecord.h"

// The four user-interface procedures the filter record carries: progress and the cancel test,
// which travel to Tessaly as nested requests (4034, 4033), the event hook, which has nothing to
// do here, and the pixel display (the UIHooks suite's, which alone takes ApiLock, and holds no
// talk). Progress and the cancel test may come from any thread of the plug-in's: each holds its
// turn at the exchange (ExchangeTurn) for its conversation, and not ApiLock. Once the plug-in's
// run is over they no longer reach Tessaly, and the plug-in sees "cancelled" (TestAbort) or
// nothing (Progress). Once Tessaly has answered a cancel test with "cancel", every later test
// answers "cancel", whether it reaches Tessaly or not. Plug-in code run by the events a
// conversation serves while it waits (same thread) cannot start a second one: its progress does
// nothing and its cancel test answers what Tessaly last answered (not cancelled before any
// answer). A test of another thread refused beside events that hold the talking thread past their
// bound answers kCancelTestRefused, a refused progress report does nothing. Records hand them out
// through GuardedProc: a broken exchange is kept for the broker and the plug-in sees the same.

namespace Vemar::AdobeIFace::FilterUIHooks {

void Progress(int32_t done, int32_t total);
Boolean TestAbort();
void ProcessEvent(void* event);
OSErr DisplayPixels(const void* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext);

// The guarded forms the record carries.
ProgressProc progressProc();
TestAbortProc abortProc();
ProcessEventProc processEventProc();
DisplayPixelsProc displayPixelsProc();

} // namespace Vemar::AdobeIFace::FilterUIHooks
