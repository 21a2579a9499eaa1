// Filter plug-ins whose Qt timer fires while one of their calls talks to Tessaly and waits for the
// answer: the host serves the worker thread's events meanwhile, so the timer runs plug-in code on
// that thread, inside the talk. Built against this host's own declarations, for the tests of what
// such code gets from the host. At the start call each entry starts a single-shot timer of 0 ms,
// makes its talk and then asks for no pixels (the run ends there). The talks:
//   TalkPicker      the record's colour services, choosing a colour from RGB {1, 2, 3}:
//                   "talk R r g b", R the result and r g b the colour chosen.
//   TalkPickColor   the ColorSpace suite's PickColor: "talk R".
//   TalkRegister    the registry suite's Register of an empty descriptor under "vemar.talk":
//                   "talk R".
//   TalkErase       the registry suite's Erase of "vemar.talk": "talk R".
//   TalkFileQuery   the SP Plug-ins suite's file query: "talk R path" (the path's bytes up to its
//                   first 0, at most 300).
//   TalkProgress    a progress report of 1 of 2: "talk done".
// What the timer calls is named by VEMAR_PROBE_ACTION:
//   handle          the record's handle procedures make a handle of 16 bytes and dispose of it:
//                   "event A", A 0 when the handle was made.
//   suite           AcquireSuite of the handle suite, version 2: "event A", A its result.
//   colour          the ColorSpace suite makes a colour and deletes it: "event A", A the first
//                   non-zero result of the two, else 0.
//   descriptor      the descriptor suite makes a descriptor and frees it: "event A", as colour.
//   cancel          the cancel test: "event A", A its answer.
//   cancel after    the same, once the plug-in's own cancel test (before the timer) had its answer,
//                   recorded first as "asked A".
//   helper T        a thread of the plug-in's makes the talk T (picker, pickcolor, register, erase,
//                   filequery, progress) or the cancel test (cancel), and the timer joins it:
//                   "event S", S what the talk says as above ("talk S"), or the test's answer.
// "event none" when the timer did not fire within the talk. Then "done".

#include "adobeiface/interface/ColorServices.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "plugins/PluginEntry.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <QObject>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr const char* RegistrySuite = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
constexpr const char* DescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";
constexpr const char* ColorSpaceSuite = "Photoshop ColorSpace Suite for Plug-ins";
constexpr const char* PluginsSuite = "SP Plug-ins Suite";
constexpr const char* HandleSuite = "Photoshop Handle Suite for Plug-ins";

enum class Talk
{
    Picker,
    PickColor,
    Register,
    Erase,
    FileQuery,
    Progress,
};

// The suites both the talks and the timer use.
struct Suites
{
    const DescriptorRegistrySuiteRecord* registry = nullptr;
    const ActionDescriptorSuiteRecord* descriptors = nullptr;
    const ColorSpaceSuiteRecord* colours = nullptr;
    const void* plugins = nullptr;
};

bool acquire(FilterRecord* r, Suites& s)
{
    s.registry = ProbeReport::acquire<DescriptorRegistrySuiteRecord>(r->sSPBasic, RegistrySuite, 1);
    s.descriptors = ProbeReport::acquire<ActionDescriptorSuiteRecord>(r->sSPBasic, DescriptorSuite, 1);
    s.colours = ProbeReport::acquire<ColorSpaceSuiteRecord>(r->sSPBasic, ColorSpaceSuite, 1);
    s.plugins = ProbeReport::acquire<void>(r->sSPBasic, PluginsSuite, 5);
    return s.registry != nullptr && s.descriptors != nullptr && s.colours != nullptr && s.plugins != nullptr;
}

// The first non-zero result of two calls, else 0.
int32_t either(int32_t first, int32_t second)
{
    return first != 0 ? first : second;
}

std::string talk(Talk kind, FilterRecord* r, const Suites& s);

// What a helper action's thread does: a talk, or the cancel test.
std::string helperCall(const std::string& what, FilterRecord* r, const Suites& s)
{
    static const std::map<std::string, Talk> kTalks = {
        {"picker", Talk::Picker},
        {"pickcolor", Talk::PickColor},
        {"register", Talk::Register},
        {"erase", Talk::Erase},
        {"filequery", Talk::FileQuery},
        {"progress", Talk::Progress},
    };
    if (what == "cancel")
        return std::to_string(int(r->abortProc()));
    const auto found = kTalks.find(what);
    return found != kTalks.end() ? talk(found->second, r, s) : "unknown";
}

// What the timer calls.
std::string eventCall(const std::string& action, FilterRecord* r, const Suites& s)
{
    if (action.rfind("helper ", 0) == 0) {
        std::string said;
        std::thread helper([&] { said = helperCall(action.substr(7), r, s); });
        helper.join();
        return said;
    }
    if (action == "handle") {
        Handle h = r->handleProcs->newProc(16);
        if (h == nullptr)
            return "-1";
        r->handleProcs->disposeProc(h);
        return "0";
    }
    if (action == "suite") {
        const void* suite = nullptr;
        return std::to_string(r->sSPBasic->AcquireSuite(HandleSuite, 2, &suite));
    }
    if (action == "colour") {
        ColorID colour = 0;
        const SPErr made = s.colours->Make(&colour);
        return std::to_string(either(made, s.colours->Delete(colour)));
    }
    if (action == "descriptor") {
        PIActionDescriptor descriptor = 0;
        const SPErr made = s.descriptors->Make(&descriptor);
        return std::to_string(either(made, s.descriptors->Free(descriptor)));
    }
    return std::to_string(int(r->abortProc()));
}

std::string talk(Talk kind, FilterRecord* r, const Suites& s)
{
    switch (kind) {
    case Talk::Picker: {
        ColorServicesInfo info{};
        info.infoSize = sizeof info;
        info.selector = kColorServicesChooseColor;
        info.sourceSpace = kColorSpaceRGB;
        info.colorComponents[0] = 1;
        info.colorComponents[1] = 2;
        info.colorComponents[2] = 3;
        const OSErr result = reinterpret_cast<ColorServicesProc>(r->colorServices)(&info);
        return std::to_string(result) + " " + std::to_string(info.colorComponents[0]) + " "
            + std::to_string(info.colorComponents[1]) + " " + std::to_string(info.colorComponents[2]);
    }
    case Talk::PickColor: {
        ColorID colour = 0;
        return std::to_string(s.colours->PickColor(&colour, nullptr));
    }
    case Talk::Register: {
        PIActionDescriptor descriptor = 0;
        s.descriptors->Make(&descriptor);
        const SPErr result = s.registry->Register("vemar.talk", descriptor, 0);
        s.descriptors->Free(descriptor);
        return std::to_string(result);
    }
    case Talk::Erase:
        return std::to_string(s.registry->Erase("vemar.talk"));
    case Talk::FileQuery: {
        using Query = SPErr (*)(void*, SPPlatformFileSpecification*);
        SPPlatformFileSpecification spec{};
        const SPErr result = static_cast<const Query*>(s.plugins)[8](nullptr, &spec);
        return std::to_string(result) + " " + std::string(spec.path, strnlen(spec.path, sizeof spec.path));
    }
    case Talk::Progress:
        r->progressProc(1, 2);
        return "done";
    }
    return "unknown";
}

void start(Talk kind, FilterRecord* r)
{
    Suites s;
    const char* named = std::getenv("VEMAR_PROBE_ACTION");
    const std::string action = named != nullptr ? named : "";
    if (acquire(r, s)) {
        if (action == "cancel after")
            ProbeReport::record("asked " + std::to_string(int(r->abortProc())));
        std::string event = "none";
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ProbeReport::markFired();
            event = eventCall(action, r, s);
        });
        timer.start(0);
        const std::string said = talk(kind, r, s);
        ProbeReport::record("event " + event);
        ProbeReport::record("talk " + said);
    }
    ProbeReport::record("done");
    clearRequests(r);
}

void entry(Talk kind, int16_t selector, void* block, int16_t* result)
{
    Vemar::Testing::startCallEntry(selector, block, result, [kind](FilterRecord* r) { start(kind, r); });
}

} // namespace

VEMAR_PLUGIN_ENTRY(TalkPicker, Talk::Picker)
VEMAR_PLUGIN_ENTRY(TalkPickColor, Talk::PickColor)
VEMAR_PLUGIN_ENTRY(TalkRegister, Talk::Register)
VEMAR_PLUGIN_ENTRY(TalkErase, Talk::Erase)
VEMAR_PLUGIN_ENTRY(TalkFileQuery, Talk::FileQuery)
VEMAR_PLUGIN_ENTRY(TalkProgress, Talk::Progress)
