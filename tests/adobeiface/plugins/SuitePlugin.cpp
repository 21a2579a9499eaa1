// A plug-in for the tests of the host's suites: its about selector uses the suites that
// VEMAR_PROBE_ACTION names and records every result in the file named by VEMAR_PROBE_REPORT:
//   registry  keeps descriptors with Tessaly through the descriptor registry suite and reads them
//             back through the ActionDescriptor suite
//   fetch     asks the registry for one descriptor and records the answer (for a broken exchange)
//   memory    allocates, resizes, locks and frees handles (many, across the growth of the host's
//             table) and Buffer suite blocks; asks for properties; makes and reads ZStrings

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/interface/PropertyProcs.h"
#include "adobeiface/interface/ZStringProcs.h"
#include "plugins/ProbeReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Vemar::AdobeIFace;
using ProbeReport::acquire;
using ProbeReport::record;

namespace {

constexpr DescriptorKeyID kAmount = 0x416D6E74; // 'Amnt'
constexpr DescriptorKeyID kName = 0x4E6D2020; // 'Nm  '

void probeRegistry(SPBasicSuite* basic)
{
    const auto* registry = acquire<DescriptorRegistrySuiteRecord>(basic, "61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1);
    const auto* ad = acquire<ActionDescriptorSuiteRecord>(basic, "df135115-c769-11d0-8079-00c04fd7ec47", 1);
    if (registry == nullptr || ad == nullptr)
        return;
    PIActionDescriptor d = 0;
    ad->Make(&d);
    ad->PutInteger(d, kAmount, 42);
    ad->PutString(d, kName, "hi");
    record("register = " + std::to_string(registry->Register("vemar.test", d, 1)));

    PIActionDescriptor empty = 0;
    ad->Make(&empty);
    record("register empty = " + std::to_string(registry->Register("", empty, 0)));

    PIActionDescriptor unstorable = 0;
    ad->Make(&unstorable);
    ad->PutString(unstorable, kName, "");
    record("register unstorable = " + std::to_string(registry->Register("never", unstorable, 0)));
    record("register unknown id = " + std::to_string(registry->Register("never", 0x7FFFFFF0, 0)));

    PIActionDescriptor got = 0;
    const SPErr found = registry->Get("vemar.test", &got);
    int32_t amount = 0;
    char name[8] = {};
    ad->GetInteger(got, kAmount, &amount);
    ad->GetString(got, kName, name, sizeof name);
    record("get = " + std::to_string(found) + " " + std::to_string(amount) + " " + name
        + (got != d ? " new id" : " same id"));

    PIActionDescriptor missing = 99;
    const SPErr notFound = registry->Get("missing", &missing);
    record("get missing = " + std::to_string(notFound) + " " + std::to_string(missing));
    PIActionDescriptor bad = 99;
    const SPErr damaged = registry->Get("damaged", &bad);
    record("get damaged = " + std::to_string(damaged) + " " + std::to_string(bad));

    record("erase = " + std::to_string(registry->Erase("vemar.test")));
    PIActionDescriptor gone = 99;
    const SPErr erased = registry->Get("vemar.test", &gone);
    record("get erased = " + std::to_string(erased) + " " + std::to_string(gone));
    ad->Free(d);
    ad->Free(got);
    ad->Free(empty);
    ad->Free(unstorable);
}

void probeFetch(SPBasicSuite* basic)
{
    const auto* registry = acquire<DescriptorRegistrySuiteRecord>(basic, "61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1);
    if (registry == nullptr)
        return;
    PIActionDescriptor got = 99;
    const SPErr result = registry->Get("key", &got);
    record("fetch = " + std::to_string(result) + " " + std::to_string(got));
}

void probeHandles(SPBasicSuite* basic)
{
    const auto* handles = acquire<HandleSuite2Record>(basic, "Photoshop Handle Suite for Plug-ins", 2);
    const auto* v1 = acquire<HandleSuite1Record>(basic, "Photoshop Handle Suite for Plug-ins", 1);
    if (handles == nullptr || v1 == nullptr)
        return;
    // More live handles than one block of the host's table holds: the earlier ones must stay valid.
    constexpr int kCount = 4500;
    std::vector<Handle> live;
    for (int i = 0; i < kCount; ++i) {
        Handle h = handles->New(4);
        if (h == nullptr || *h == nullptr) {
            record("handle new failed at " + std::to_string(i));
            return;
        }
        std::memcpy(*h, &i, 4);
        live.push_back(h);
    }
    int wrong = 0;
    for (int i = 0; i < kCount; ++i) {
        Handle h = live[static_cast<std::size_t>(i)];
        if (i % 3 == 0 && handles->SetSize(h, 64) != 0)
            ++wrong;
        Ptr address = nullptr;
        Boolean old = 1;
        handles->SetLock(h, 1, &address, &old);
        int value = -1;
        std::memcpy(&value, address, 4);
        if (value != i || old != 0 || handles->GetSize(h) != (i % 3 == 0 ? 64 : 4))
            ++wrong;
        v1->SetLock(h, 0, nullptr, &old);
        if (old != 1)
            ++wrong;
    }
    record("handles " + std::to_string(kCount) + " wrong " + std::to_string(wrong));
    record("set size of a foreign handle = " + std::to_string(handles->SetSize(reinterpret_cast<Handle>(&live), 4)));
    record("new negative = " + std::string(handles->New(-1) == nullptr ? "null" : "handle"));
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (i % 2 == 0)
            handles->Dispose(live[i]);
        else
            handles->DisposeRegularHandle(live[i]);
    }
    record("size after dispose = " + std::to_string(handles->GetSize(live[0])));

    const auto* buffers = acquire<BufferSuite1Record>(basic, "Photoshop Buffer Suite for Plug-ins", 1);
    if (buffers == nullptr)
        return;
    uint32_t requested = 1000;
    Ptr block = buffers->New(&requested, 10);
    std::memset(block, 0x5A, requested);
    record("buffer " + std::to_string(requested) + " size " + std::to_string(buffers->GetSize(block)) + " space "
        + std::to_string(buffers->GetSpace()));
    buffers->Dispose(&block);
}

void probeProperties(SPBasicSuite* basic)
{
    const auto* props = acquire<PropertySuite1Record>(basic, "Photoshop Property Suite for Plug-ins", 1);
    if (props == nullptr)
        return;
    intptr_t value = 0;
    Handle handle = nullptr;
    const OSErr vers = props->getPropertyProc(0, 0x76657273, 0, &value, &handle);
    record("vers = " + std::to_string(vers) + " " + std::to_string(value));
}

void probeZStrings(SPBasicSuite* basic)
{
    const auto* z = acquire<ZStringSuiteRecord>(basic, "AS ZString Suite", 1);
    if (z == nullptr)
        return;
    ASZString s = 0;
    z->MakeFromCString("  a \t b  ", 0xFFFFFFFFu, &s);
    z->TrimSpaces(s);
    char out[16] = {};
    z->AsCString(s, out, sizeof out - 1, 1);
    record("zstring '" + std::string(out) + "' " + std::to_string(z->LengthAsCString(s)));
    z->Release(s);
    record("zstring released = " + std::to_string(z->Release(s)));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    *result = 0;
    if (selector != kFilterSelectorAbout)
        return;
    SPBasicSuite* basic = static_cast<AboutRecord*>(block)->sSPBasic;
    const char* action = std::getenv("VEMAR_PROBE_ACTION");
    const std::string what = action != nullptr ? action : "";
    if (what == "registry") {
        probeRegistry(basic);
    } else if (what == "fetch") {
        probeFetch(basic);
    } else if (what == "memory") {
        probeHandles(basic);
        probeProperties(basic);
        probeZStrings(basic);
    }
    record("done");
}
