#include "adobeiface/display/UIHooksSuite.h"

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/display/PixelDisplay.h"
#include "adobeiface/suites/ApiLock.h"
#include "adobeiface/suites/CallbackBoundary.h"

#include <algorithm>
#include <cstring>

namespace Vemar::AdobeIFace {
namespace {

Stub::StubBroker& Broker()
{
    Stub::StubBroker* broker = Stub::GetBroker();
    if (broker == nullptr)
        throw Stub::StubBroker::DummyException();
    return *broker;
}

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
        return OSErr(
            DisplayPixelMap(source, srcRect, dstRow, dstCol, static_cast<DisplaySurface*>(platformContext)));
    });
}

void Progress(int32_t done, int32_t total)
{
    GuardedCallback([&] {
        if (total <= 0)
            return;
        Stub::StubBroker& broker = Broker();
        char* payload = broker.PrepareRequest8(kMsgProgress, true);
        const int32_t values[2] = {std::min(done, total), total};
        std::memcpy(payload, values, sizeof values);
        broker.RoundTripNested();
    });
}

Boolean TestAbort()
{
    // A broken exchange reads as a cancel request: the plug-in stops, and the broker ends.
    return GuardedCallback<Boolean>(Boolean(1), [&]() -> Boolean {
        Stub::StubBroker& broker = Broker();
        broker.writeMessage(kMsgCancelTest, 1, kByteMessageLength);
        broker.RoundTripNested();
        const MessageHeader answer = broker.readHeader();
        if (answer.code != kMsgCancelTest || answer.length != 4 || answer.request != 0) {
            broker.stop = 1;
            throw Stub::StubBroker::DummyException();
        }
        return broker.payload(4)[0] != 0 ? 1 : 0;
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
        Progress,
        TestAbort,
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
