#include "adobeiface/display/UIHooksSuite.h"

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/display/PixelDisplay.h"
#include "adobeiface/suites/ApiLock.h"
#include "adobeiface/suites/CallbackBoundary.h"
#include "adobeiface/suites/FilterUIHooks.h"

#include <exception>

namespace Vemar::AdobeIFace {
namespace {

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
    return GuardedCallback<OSErr>(OSErr(kResultFailure), [&] {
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
    Stub::StubBroker* broker = Stub::GetBroker();
    return broker != nullptr ? intptr_t(broker->parentWindow) : 0;
}

uint32_t TickCount()
{
    Stub::StubBroker* broker = Stub::GetBroker();
    if (broker == nullptr)
        return 0;
    return uint32_t(int64_t(broker->elapsedMs()) * 3 / 50);
}

} // namespace UIHooksSuite

const void* GetUIHooksSuite()
{
    using namespace UIHooksSuite;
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
