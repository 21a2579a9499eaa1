// A filter plug-in whose own thread stays inside one of the host's procedures for good, built
// against this host's own declarations, for the tests of the bound on the run's close. Its entry,
// StuckInCallback, at the start call starts a thread that gives itself a single-shot Qt timer of
// 0 ms and then talks to Tessaly: the talk serves the thread's events while it waits for the answer,
// and the timer, run there, never returns. The start call returns, asking for no pixels, once the
// timer runs. VEMAR_PROBE_ACTION names the talk: "progress" (a progress report) or "cancel" (the
// cancel test). Records "inside" when the timer runs.
//   Its second entry, StoppedInCallback, is the same but for the timer, which returns: it waits
// until the run's close has begun (a cancel test from a third thread is refused, answering "cancel"
// where Tessaly says "go on"), records "closing <process id>" for the test, which stops the process
// and then leaves <VEMAR_PROBE_REPORT>.continued, and returns 1.5 s after that file is seen (a
// bound held by a stop would end the run meanwhile), recording "returned". It marks the talk's
// timer fired (ProbeReport::markFired) for a peer that answers the talk only then.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

std::atomic<bool> g_inside{false};

void stayInside(FilterRecord* r, bool cancel)
{
    // A thread Qt did not start has an event dispatcher once it makes an event loop.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
        ProbeReport::record("inside");
        g_inside.store(true);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    timer.start(0);
    if (cancel)
        r->abortProc();
    else
        r->progressProc(1, 2);
}

// Returns once a cancel test asked from a thread of its own answers "cancel": the run's close has
// begun, and refuses it.
void waitForTheClose(FilterRecord* r)
{
    std::thread([r] {
        while (r->abortProc() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }).join();
}

void waitForContinued()
{
    const std::string continued = std::string(std::getenv("VEMAR_PROBE_REPORT")) + ".continued";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(continued.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void stoppedInside(FilterRecord* r)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [r] {
        ProbeReport::markFired();
        g_inside.store(true);
        waitForTheClose(r);
        ProbeReport::record("closing " + std::to_string(::getpid()));
        waitForContinued();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ProbeReport::record("returned");
    });
    timer.start(0);
    r->progressProc(1, 2);
}

// The start call starts the plug-in's thread (inside(r)) and returns, asking for no pixels, once its
// timer runs.
template <typename Inside> void runWithThreadInside(int16_t selector, void* block, int16_t* result, Inside inside)
{
    *result = 0;
    if (selector == kFilterSelectorAbout)
        return;
    auto* r = static_cast<FilterRecord*>(block);
    useBigDocument(r);
    if (selector == kFilterSelectorStart) {
        std::thread([r, inside] { inside(r); }).detach();
        while (!g_inside.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clearRequests(r);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void StuckInCallback(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const bool cancel = action != nullptr && std::string(action) == "cancel";
    runWithThreadInside(selector, block, result, [cancel](FilterRecord* r) { stayInside(r, cancel); });
}

extern "C" __attribute__((visibility("default"))) void StoppedInCallback(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    runWithThreadInside(selector, block, result, [](FilterRecord* r) { stoppedInside(r); });
}
