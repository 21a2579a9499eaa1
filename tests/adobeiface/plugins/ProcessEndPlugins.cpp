// Filter plug-ins that end the process themselves, built against this host's own declarations, for
// the tests of how Tendril keeps such an end its own. VEMAR_PROBE_ACTION names the call, made with
// the status 7: exit, _exit, _Exit or quick_exit.
//   ExitInCall       makes it in the start call, on the thread that calls the plug-in.
//   ExitFromThread   starts a thread in the start call that makes it, while the start call waits
//                    for the process to end.
//   ExitAfterRun     asks for nothing and starts a thread in the start call that calls the
//                    record's advance-state until the host answers non-zero (the run is over), then
//                    makes it ("run over N" with that answer first).
// The module also registers an exit handler, a quick-exit handler and a static object, which
// record "exit handler", "quick exit handler" and "static destructor" if they ever run.

#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

enum class When
{
    InCall,
    FromThread,
    AfterRun,
};

struct Witness
{
    Witness()
    {
        std::atexit([] { ProbeReport::record("exit handler"); });
        std::at_quick_exit([] { ProbeReport::record("quick exit handler"); });
    }
    ~Witness() { ProbeReport::record("static destructor"); }
};

const Witness witness;

[[noreturn]] void endProcess()
{
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const std::string call = action != nullptr ? action : "exit";
    ProbeReport::record("calling " + call);
    if (call == "_exit")
        ::_exit(7);
    if (call == "_Exit")
        std::_Exit(7);
    if (call == "quick_exit")
        std::quick_exit(7);
    std::exit(7);
}

void afterTheRun(FilterRecord* record)
{
    OSErr answer = 0;
    while ((answer = record->advanceState()) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ProbeReport::record("run over " + std::to_string(answer));
    endProcess();
}

void entry(When when, int16_t selector, FilterRecord* r, int16_t* result)
{
    *result = 0;
    if (selector != kFilterSelectorStart) {
        clearRequests(r);
        return;
    }
    clearRequests(r);
    switch (when) {
    case When::InCall:
        endProcess();
    case When::FromThread:
        std::thread(endProcess).detach();
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    case When::AfterRun:
        std::thread(afterTheRun, r).detach();
        return;
    }
}

} // namespace

#define VEMAR_PROCESS_END_EXPORT(name, when)                                                                           \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* /*data*/, int16_t* result)                                            \
    {                                                                                                                  \
        entry(when, selector, static_cast<FilterRecord*>(block), result);                                              \
    }

VEMAR_PROCESS_END_EXPORT(ExitInCall, When::InCall)
VEMAR_PROCESS_END_EXPORT(ExitFromThread, When::FromThread)
VEMAR_PROCESS_END_EXPORT(ExitAfterRun, When::AfterRun)
