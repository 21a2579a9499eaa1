#pragma once

#include "adobeiface/interface/UIHooks.h"

// The "Photoshop UIHooks Suite for Plug-ins" (versions up to 3). Its first four procedures are
// also the filter record's processEvent, displayPixels, progressProc and abortProc. Only
// DisplayPixels holds ApiLock; progress (4034) and the cancel test (4033) are nested requests to
// Tessaly made without it (the filter record's own, FilterUIHooks).

namespace Vemar::AdobeIFace {

const void* GetUIHooksSuite();

namespace UIHooksSuite {
void ProcessEvent(void* event);
// Draws into the DisplaySurface the plug-in passes as its device context.
OSErr DisplayPixels(
    const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext);
intptr_t MainAppWindow();
uint32_t TickCount();
} // namespace UIHooksSuite

} // namespace Vemar::AdobeIFace
