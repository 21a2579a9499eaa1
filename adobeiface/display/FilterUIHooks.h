#pragma once

#include "adobeiface/interface/FilterRecord.h"

// The four user-interface procedures the filter record carries: progress and the cancel test,
// which travel to Tessaly as nested requests (4034, 4033), the event hook, which has nothing to
// do here, and the pixel display (the UIHooks suite's, which alone takes ApiLock, and holds no
// talk). Progress and the cancel test may come from any thread of the plug-in's, also from plug-in
// code run by the events another talk serves while it waits: each is a conversation with Tessaly
// (TalkToTessaly), without ApiLock. Once the plug-in's run is over they no longer reach Tessaly,
// and the plug-in sees "cancelled" (TestAbort) or nothing (Progress). Once Tessaly has answered a
// cancel test with "cancel", every later test answers "cancel". Records hand them out through
// GuardedProc: a broken exchange is kept for the broker and the plug-in sees the same.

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
