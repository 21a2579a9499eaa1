#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/ground/CallbackBoundary.h"
#include "kernels/FloatingPointState.h"

#include <QtGlobal>

namespace Vemar::AdobeIFace::Stub {

class StubBroker::PluginCall
{
public:
    explicit PluginCall(StubBroker& broker)
        : broker_(broker)
    {
        broker_.pluginBusy = true;
    }
    ~PluginCall() { broker_.pluginBusy = false; }
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

private:
    StubBroker& broker_;
};

void StubBroker::callPlugin(int16_t selector, void* parameterBlock, int16_t* result)
{
    intptr_t data = 0;
    callPlugin(selector, parameterBlock, &data, result);
}

void StubBroker::callPlugin(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result)
{
    {
        PluginCall call(*this);
        // The plug-in may leave the floating-point state changed; the kernels need the default.
        DataStorage::DefaultFloatingPointGuard floatingPoint;
        entryPoint(selector, parameterBlock, data, result);
    }
    // A callback could not throw through the plug-in's frames; what it kept ends the host now, as
    // it would have ended it had it been thrown there.
    throwCallbackFault(selector);
}

void StubBroker::throwCallbackFault(int16_t selector)
{
    if (CallbackFaultPending()) {
        qCritical("StubBroker: a plug-in callback failed (selector %d); the conversation ends\n", int(selector));
        RethrowCallbackFault();
    }
}

} // namespace Vemar::AdobeIFace::Stub
