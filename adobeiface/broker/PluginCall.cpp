#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/ground/CallbackBoundary.h"
#include "adobeiface/ground/ExchangeTurn.h"
#include "kernels/FloatingPointState.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>

namespace Vemar::AdobeIFace::Stub {

class StubBroker::PluginCall
{
public:
    explicit PluginCall(StubBroker& broker)
        : broker_(broker)
    {
        ++broker_.pluginCalls;
    }
    ~PluginCall() { --broker_.pluginCalls; }
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

private:
    StubBroker& broker_;
};

StubBroker::PluginRun::PluginRun(StubBroker& broker)
    : broker_(broker)
{
    ++broker_.pluginCalls;
    OpenRunCallbacks();
}

StubBroker::PluginRun::~PluginRun()
{
    if (!closed_)
        close();
    --broker_.pluginCalls;
}

void StubBroker::PluginRun::close()
{
    closed_ = true;
    // Timed from here: the calls under way may be held by plug-in code (RunCloseHeldByPluginCode).
    BeginRunClose();
    {
        // A conversation with Tessaly, then a locked call, under way on a thread of the plug-in's
        // ends first. Then every later call of such a thread gets its procedure's fault code, and
        // its conversations are refused: a thread that sees one refused finds the others refused
        // too. What the plug-in handed back is taken now, whatever such a thread does later.
        ExchangeLock exchange;
        ApiLock lock;
        CloseRunCallbacks();
        broker_.runOver = true;
        // Memory that runs out here is kept as a callback's failure is, and so ends the run (the
        // close may come from the destructor, which must not throw).
        try {
            broker_.keepDescriptorHandedBack();
        } catch (...) {
            RecordCallbackFault(std::current_exception());
        }
    }
    // Every call under way, locked or not, ends before the host looks for the fault it may have
    // kept (the caller's throwCallbackFault). No lock is held meanwhile: such a call may still wait
    // for one, or for Tessaly.
    WaitForRunCallbacks();
    EndRunClose();
    broker_.buffers.closeRun();
}

bool RunCloseOverdue()
{
    return RunCloseMs() >= kRunCloseBoundMs;
}

bool PluginCodeHoldsACall()
{
    return TalkEventsHeld() >= std::chrono::milliseconds(kRunCloseBoundMs);
}

bool RunCloseHeldByPluginCode()
{
    static std::atomic<bool> told{false};
    if (!RunCloseOverdue() || !PluginCodeHoldsACall())
        return false;
    if (!told.exchange(true)) {
        std::string calls = CallsUnderWay();
        if (calls.empty())
            calls = "no plug-in thread is inside a procedure any more\n";
        qCritical("StubBroker: the plug-in's calls have been over for %d s, and the run's close still waits:\n%s"
                  "-- exiting\n",
            kRunCloseBoundMs / 1000, calls.c_str());
    }
    return true;
}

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
        // A C++ plug-in may let an exception out of its entry: the call fails as a plug-in error
        // does, and the host goes on to tell Tessaly.
        try {
            entryPoint(selector, parameterBlock, data, result);
        } catch (const std::exception& e) {
            qCritical("StubBroker: the plug-in let an exception out of selector %d (%s); the call fails\n",
                int(selector), e.what());
            *result = static_cast<int16_t>(kResultFailure);
        } catch (...) {
            qCritical("StubBroker: the plug-in let an exception out of selector %d; the call fails\n", int(selector));
            *result = static_cast<int16_t>(kResultFailure);
        }
    }
    // A callback could not throw through the plug-in's frames; what it kept ends the host now, as
    // it would have ended it had it been thrown there.
    throwCallbackFault(selector);
}

void StubBroker::throwCallbackFault(int16_t selector)
{
    if (CallbackFaultPending()) {
        // Tessaly's end, once seen, is the account of the conversation's end (hostAlive said it):
        // the callback that met it failed for that reason alone.
        if (!hostEndSeen())
            qCritical("StubBroker: a plug-in callback failed (selector %d); the conversation ends\n", int(selector));
        RethrowCallbackFault();
    }
}

} // namespace Vemar::AdobeIFace::Stub
