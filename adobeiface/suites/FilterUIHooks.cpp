#include "adobeiface/suites/FilterUIHooks.h"

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/display/UIHooksSuite.h"
#include "adobeiface/suites/GuardedProc.h"

#include <algorithm>
#include <cstring>

namespace Vemar::AdobeIFace::FilterUIHooks {
void Progress(int32_t done, int32_t total)
{
    if (total <= 0)
        return;
    Stub::StubBroker& b = Stub::ExchangeBroker();
    char* out = b.PrepareRequest8(kMsgProgress, true);
    const int32_t values[2] = {std::min(done, total), total};
    std::memcpy(out, values, sizeof values);
    b.RoundTripNested();
}

Boolean TestAbort()
{
    Stub::StubBroker& b = Stub::ExchangeBroker();
    b.writeMessage(kMsgCancelTest, 1, kByteMessageLength);
    b.RoundTripNested();
    const MessageHeader answer = b.readHeader();
    if (answer.code != kMsgCancelTest || answer.length != 4 || answer.request != 0) {
        b.stop = 1;
        throw Stub::StubBroker::DummyException();
    }
    return b.payload(4)[0] != 0 ? 1 : 0;
}

void ProcessEvent(void*) { }

OSErr DisplayPixels(const void* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, void* platformContext)
{
    return UIHooksSuite::DisplayPixels(static_cast<const PSPixelMap*>(source), srcRect, dstRow, dstCol, platformContext);
}

ProgressProc progressProc()
{
    return [](int32_t done, int32_t total) { GuardedCallback([&] { Progress(done, total); }); };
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
