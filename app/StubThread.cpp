#include "app/StubThread.h"

#include "adobeiface/broker/StubBroker.h"
#include "adobeiface/ground/AIException.h"
#include "app/CrashGuard.h"
#include "platform/ThreadId.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_kernelThreadId{0};
std::atomic<bool> g_workDone{false};

// Says the work is done when it leaves run(), whichever way, after everything else there.
class WorkDone
{
public:
    WorkDone() { g_workDone.store(false); }
    ~WorkDone() { g_workDone.store(true, std::memory_order_release); }
    WorkDone(const WorkDone&) = delete;
    WorkDone& operator=(const WorkDone&) = delete;
};

} // namespace

StubThread::~StubThread() = default;

int64_t StubThread::lastKernelThreadId()
{
    return g_kernelThreadId.load();
}

bool StubThread::workDone()
{
    return g_workDone.load(std::memory_order_acquire);
}

void StubThread::run()
{
    const WorkDone done;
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
