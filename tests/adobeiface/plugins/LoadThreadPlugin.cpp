// A plug-in module whose constructor starts a thread that runs the module's own code until the
// process ends, for the tests of a second load after it: unloading the module would pull that code
// away. Its entry, PluginMain, records "selector N" and does nothing else; the thread records
// "thread running" once it runs.

#include "plugins/ProbeReport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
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

__attribute__((constructor)) void startAtLoad()
{
    std::thread(tick).detach();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(
    int16_t selector, void* /*block*/, intptr_t* /*data*/, int16_t* result)
{
    *result = 0;
    ProbeReport::record("selector " + std::to_string(selector));
}
