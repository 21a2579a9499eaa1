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
        if (StubBroker* broker = GetBroker())
            broker->MessageLoop();
        UnloadPlugin();
    } catch (const Vemar::AdobeIFace::AIException&) {
    } catch (...) { }
}
