// A plug-in for the tests: its about selector records what the host handed it into the file
// named by VEMAR_PROBE_REPORT and then does what VEMAR_PROBE_ACTION asks:
//   (empty)   nothing more
//   suites    acquire a few suites through the basic suite and record the results
//   filespec  ask for the plug-in's file through the SP Plug-ins suite (message 4021)
//   busy      never return (the host must end without waiting for it)
//   fpstate   leave the floating-point rounding set toward zero
//   crash     write through a null pointer
//   badcall   call through a function pointer of 16 (no code there, and none for the unwinder to read)
//   farjump   jump to an address far from anything mapped (no return address is left on the stack)
//   overflow  recurse until the stack runs out
//   abort     end in abort(), as a failed assertion or a double free found by the allocator does
//   throw     let a C++ exception escape into the host
//   runtimefiles
//             leave in the runtime folder (XDG_RUNTIME_DIR) a file, folders with a file, a link
//             to the report file and one to the report's folder, as plug-in code may
//   runtimebusy
//             the same, then never return

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/suites/UnimplementedSuites.h"
#include "plugins/ProbeReport.h"

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Keeps the recursion going without the compiler seeing that it never ends.
volatile bool g_deeper = true;

__attribute__((noinline)) int recurse(volatile char* previous)
{
    volatile char frame[1024];
    frame[0] = previous != nullptr ? char(previous[0] + 1) : 0;
    frame[1023] = frame[0];
    return g_deeper ? recurse(frame) + frame[1023] : 0;
}

// An address with nothing mapped near it: a region reserved and given back at once.
uintptr_t unmappedAddress()
{
    constexpr std::size_t size = std::size_t(1) << 30;
    void* region = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return uintptr_t(1) << 46;
    ::munmap(region, size);
    return reinterpret_cast<uintptr_t>(region) + size / 2;
}

void leaveRuntimeFiles()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* reportPath = std::getenv("VEMAR_PROBE_REPORT");
    if (runtime == nullptr || reportPath == nullptr) {
        record("no runtime folder");
        return;
    }
    const std::string folder = runtime;
    const std::string report = reportPath;
    std::ofstream(folder + "/plugin-state") << "left by the plug-in";
    ::mkdir((folder + "/cache").c_str(), 0700);
    ::mkdir((folder + "/cache/deeper").c_str(), 0700);
    std::ofstream(folder + "/cache/deeper/entry") << "left by the plug-in";
    const bool linked = ::symlink(report.c_str(), (folder + "/link-to-report").c_str()) == 0
        && ::symlink(report.substr(0, report.rfind('/')).c_str(), (folder + "/cache/link-to-folder").c_str()) == 0;
    record(std::string("runtime files ") + (linked ? "left" : "not linked"));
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
    } else if (what == "badcall") {
        using Function = void (*)();
        Function volatile nowhere = reinterpret_cast<Function>(uintptr_t(16));
        nowhere();
    } else if (what == "farjump") {
        const uintptr_t target = unmappedAddress();
        asm volatile("jmp *%0" : : "r"(target));
    } else if (what == "overflow") {
        record("depth " + std::to_string(recurse(nullptr)));
    } else if (what == "runtimefiles" || what == "runtimebusy") {
        leaveRuntimeFiles();
        while (what == "runtimebusy")
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (what == "abort") {
        std::abort();
    } else if (what == "throw") {
        throw std::runtime_error("probe plug-in failure");
    }
    record("done");
}
