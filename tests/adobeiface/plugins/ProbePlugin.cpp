// A plug-in for the tests: its about selector records what the host handed it into the file
// named by VEMAR_PROBE_REPORT and then does what VEMAR_PROBE_ACTION asks:
//   (empty)   nothing more
//   suites    acquire a few suites through the basic suite and record the results
//   filespec  ask for the plug-in's file through the SP Plug-ins suite (message 4021)
//   busy      never return (the host must end without waiting for it)
//   fpstate   leave the floating-point rounding set toward zero
//   crash     write through a null pointer
//   abort     end in abort(), as a failed assertion or a double free found by the allocator does
//   throw     let a C++ exception escape into the host

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "plugins/ProbeReport.h"

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Vemar::AdobeIFace;
using ProbeReport::record;

namespace {

void probeSuites(SPBasicSuite* basic)
{
    const struct
    {
        const char* name;
        int32_t version;
    } requests[] = {
        {"SP Plug-ins Suite", 5},
        {"SP Plug-ins Suite", 6},
        {"SP Access Suite", 3},
        {"sp access suite", 3},
        {"AS ZString Suite", 1},
    };
    for (const auto& r : requests) {
        const void* suite = nullptr;
        const SPErr result = basic->AcquireSuite(r.name, r.version, &suite);
        record(std::string("acquire ") + r.name + " " + std::to_string(r.version) + " = " + std::to_string(result)
            + (suite != nullptr ? " record" : " none"));
    }
    void* block = nullptr;
    const SPErr allocated = basic->AllocateBlock(16, &block);
    record("allocate = " + std::to_string(allocated));
    if (block != nullptr) {
        std::memset(block, 0xAB, 16);
        record("free = " + std::to_string(basic->FreeBlock(block)));
    }
}

void probePluginFile(SPBasicSuite* basic)
{
    const void* suite = nullptr;
    if (basic->AcquireSuite("SP Plug-ins Suite", 5, &suite) != 0 || suite == nullptr) {
        record("filespec no suite");
        return;
    }
    using Query = SPErr (*)(void*, SPPlatformFileSpecification*);
    const auto* slots = static_cast<const Query*>(suite);
    SPPlatformFileSpecification spec;
    std::memset(spec.path, '#', sizeof spec.path);
    const SPErr result = slots[8](nullptr, &spec);
    record("filespec = " + std::to_string(result) + " " + std::string(spec.path, 20));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(
    int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    *result = 0;
    record("selector " + std::to_string(selector));
    if (selector != kFilterSelectorAbout)
        return;
    auto* about = static_cast<AboutRecord*>(block);
    const auto* platform = static_cast<const PlatformData*>(about->platformData);
    record("window " + std::to_string(platform != nullptr ? platform->hwnd : -1));
    record(std::string("basic ") + (about->sSPBasic != nullptr ? "yes" : "no"));
    record("data " + std::to_string(*data));

    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const std::string what = action != nullptr ? action : "";
    if (what == "suites") {
        probeSuites(about->sSPBasic);
    } else if (what == "filespec") {
        probePluginFile(about->sSPBasic);
    } else if (what == "busy") {
        record("busy");
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (what == "fpstate") {
        std::fesetround(FE_TOWARDZERO);
    } else if (what == "crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 42;
    } else if (what == "abort") {
        std::abort();
    } else if (what == "throw") {
        throw std::runtime_error("probe plug-in failure");
    }
    record("done");
}
