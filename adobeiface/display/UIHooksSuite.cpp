/*
 * Fills the UI hooks table a plug-in calls through. Drawing is served here under ApiLock, while
 * the progress and abort entries come from FilterUIHooks. The window and tick entries ask the
 * current HostLink on each call and give 0 when there is none.
 */
#include "adobeiface/display/UIHooksSuite.h"

#include "adobeiface/display/FilterUIHooks.h"
#include "adobeiface/display/PixelDisplay.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/HostLink.h"

#include <exception>

namespace Vemar::AdobeIFace {
namespace {

// Stands in for an entry of any signature; its arguments are ignored.
template <typename... Args> SPErr NotProvided(Args...)
{
    return kSPUnimplementedError;
}

} // namespace

namespace UIHooksSuite {

void ProcessEvent(void*) { }

OSErr DisplayPixels(
    const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext)
{
    return RunCallback<OSErr>(OSErr(kResultFailure), [&] {
        ApiLock lock;
        try {
            return OSErr(
                DisplayPixelMap(source, srcRect, dstRow, dstCol, static_cast<DisplaySurface*>(platformContext)));
        } catch (const std::exception&) {
            // A picture too large for memory draws nothing; the run goes on.
            return OSErr(kResultFailure);
        }
    });
}

intptr_t MainAppWindow()
{
    HostLink* link = CurrentHostLink();
    return link != nullptr ? intptr_t(link->parentWindow()) : 0;
}

uint32_t TickCount()
{
    HostLink* link = CurrentHostLink();
    if (link == nullptr)
        return 0;
    // Sixty ticks a second: 1000 ms gives 1000 * 3 / 50 = 60. The 64-bit product keeps the
    // multiplication by 3 from overflowing.
    return uint32_t(int64_t(link->elapsedMs()) * 3 / 50);
}

} // namespace UIHooksSuite

const void* GetUIHooksSuite()
{
    using namespace UIHooksSuite;
    // Filled by position, so the order must follow the record's fields.
    static const UIHooksSuiteRecord suite = {
        ProcessEvent,
        DisplayPixels,
        FilterUIHooks::progressProc(),
        FilterUIHooks::abortProc(),
        MainAppWindow,
        NotProvided<void*>,
        TickCount,
        NotProvided<>,
        NotProvided<>,
        NotProvided<>,
    };
    return &suite;
}

} // namespace Vemar::AdobeIFace
