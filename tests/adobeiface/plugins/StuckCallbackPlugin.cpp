// A filter plug-in whose own thread stays inside one of the host's procedures for good, built
// against this host's own declarations, for the tests of the bound on the run's close. Its entry,
// StuckInCallback, at the start call starts a thread that gives itself a single-shot Qt timer of
// 0 ms and then talks to Tessaly: the talk serves the thread's events while it waits for the answer,
// and the timer, run there, never returns. The start call returns, asking for no pixels, once the
// timer runs. VEMAR_PROBE_ACTION names the talk: "progress" (a progress report) or "cancel" (the
// cancel test). Records "inside" when the timer runs.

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

} // namespace

extern "C" __attribute__((visibility("default"))) void StuckInCallback(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    *result = 0;
    if (selector == kFilterSelectorAbout)
        return;
    auto* r = static_cast<FilterRecord*>(block);
    useBigDocument(r);
    if (selector == kFilterSelectorStart) {
        const char* action = std::getenv("VEMAR_PROBE_ACTION");
        const bool cancel = action != nullptr && std::string(action) == "cancel";
        std::thread(stayInside, r, cancel).detach();
        while (!g_inside.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clearRequests(r);
}
