#include "app/StubThread.h"

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/ground/AIException.h"
#include "app/CrashGuard.h"
#include "platform/ThreadId.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_kernelThreadId{0};

} // namespace

StubThread::~StubThread() = default;

int64_t StubThread::lastKernelThreadId()
{
    return g_kernelThreadId.load();
}

void StubThread::run()
{
    g_kernelThreadId.store(Vemar::Platform::currentKernelThreadId());
    Vemar::CrashGuard guard;
    try {
        using namespace Vemar::AdobeIFace::Stub;
        StubBroker* broker = GetBroker();
        if (broker != nullptr)
            broker->MessageLoop();
        if (broker != nullptr && broker->pluginCodeMayRun()) {
            // Threads the plug-in started may run its code, and call back, until the process ends:
            // the module and what it was given stay, and a crash of theirs is still reported.
            guard.keepForTheProcess();
            return;
        }
        UnloadPlugin();
    } catch (const Vemar::AdobeIFace::AIException&) {
    } catch (...) { }
}
