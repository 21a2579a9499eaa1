#include "adobeiface/display/FilterUIHooks.h"

#include "adobeiface/display/UIHooksSuite.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "adobeiface/ground/GuardedProc.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Vemar::AdobeIFace::FilterUIHooks {
namespace {

// Whether Tessaly has answered a cancel test with "cancel" in this process's run: a cancel is never
// taken back, so that a thread that asks a Tessaly that says it once still hears it. Written as the
// answer comes (on the asking thread or the exchange's), before the next conversation, read by any.
std::atomic<bool> g_cancelSaid{false};

} // namespace

void Progress(int32_t done, int32_t total)
{
    if (total <= 0)
        return;
    // After the run nobody is told any more.
    (void)TalkToTessaly(
        "Progress",
        [&](HostLink& link) {
            char* out = link.prepareRequest8(kMsgProgress, true);
            const int32_t values[2] = {std::min(done, total), total};
            std::memcpy(out, values, sizeof values);
        },
        [](HostLink&) { });
}

Boolean TestAbort()
{
    const bool reached = TalkToTessaly(
        "TestAbort", [](HostLink& link) { link.writeMessage(kMsgCancelTest, 1, kByteMessageLength); },
        [](HostLink& link) {
            // Anything but {4033, request 0, length 4} is a protocol fault.
            link.expectMessage(kMsgCancelTest, 4);
            if (link.payload(4)[0] != 0)
                g_cancelSaid = true;
        });
    // After the run a thread the plug-in left running is told to stop.
    if (!reached)
        return 1;
    return g_cancelSaid ? 1 : 0;
}

void ProcessEvent(void*) { }

OSErr DisplayPixels(const void* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext)
{
    return UIHooksSuite::DisplayPixels(static_cast<const PSPixelMap*>(source), srcRect, dstRow, dstCol, platformContext);
}

ProgressProc progressProc()
{
    return [](int32_t done, int32_t total) { GuardedCallback([&] { Progress(done, total); }, "Progress"); };
}

TestAbortProc abortProc()
{
    // A broken exchange reads as a cancel request: the plug-in stops, and the broker ends.
    return Guarded<&TestAbort, Boolean(1)>;
}

ProcessEventProc processEventProc()
{
    return &ProcessEvent;
}

DisplayPixelsProc displayPixelsProc()
{
    return Guarded<&DisplayPixels, OSErr(kResultFailure)>;
}

} // namespace Vemar::AdobeIFace::FilterUIHooks
