// A plug-in module whose constructor starts a thread that runs the module's own code until the
// process ends, for the tests of a second load after it: unloading the module would pull that code
// away. Its entry, PluginMain, records "selector N" and does nothing else; the thread records
// "thread running" once it runs.
//
// VEMAR_PROBE_ACTION makes the constructor's thread crash (a write through a null pointer) while
// the constructor, inside the module's load, waits for it:
//   crash-then-return  the constructor waits until the thread is about to crash, gives it a moment
//                      and returns, so the load ends while the crash is reported;
//   crash-and-join     the constructor joins the thread, as a pool that waits for its threads to be
//                      up does: the load never ends.

#include "plugins/ProbeReport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<uint64_t> g_ticks{0};

void tick()
{
    ProbeReport::record("thread running");
    for (;;) {
        g_ticks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::atomic<bool> g_crashing{false};

void crash()
{
    g_crashing.store(true);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

__attribute__((constructor)) void startAtLoad()
{
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const std::string what = action != nullptr ? action : "";
    if (what == "crash-then-return") {
        std::thread(crash).detach();
        while (!g_crashing.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
    }
    if (what == "crash-and-join") {
        std::thread(crash).join();
        return;
    }
    std::thread(tick).detach();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(
    int16_t selector, void* /*block*/, intptr_t* /*data*/, int16_t* result)
{
    *result = 0;
    ProbeReport::record("selector " + std::to_string(selector));
}
