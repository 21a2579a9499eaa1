// A filter plug-in whose own threads use the host's tables (descriptors, handles, colours and
// ZStrings) all at once, built against this host's own declarations, for the test of the
// procedures that work on those tables when several threads of a plug-in call them. SharedTables,
// over an 8-bit document:
// - the start call makes one descriptor (with the key Key), one handle of HandleBytes bytes and
//   one colour that every thread shares, and starts Workers threads;
// - each worker, round after round until told to stop: makes an empty descriptor through the
//   action-control suite and asks its key count (0), makes another through the descriptor suite,
//   puts an integer into it and frees both; makes a handle, locks the shared handle through the
//   handle suite, writes a byte through the address it gave and unlocks it, then disposes of its
//   own; makes a colour, stuffs the shared colour with the XYZ components Xyz and reads them back,
//   then deletes its own; makes a ZString of ZStringLength characters, puts it into the shared
//   descriptor under Key, reads the length back and releases it;
// - the main thread inverts the filter rectangle in bands of BandRows rows, all planes
//   interleaved; before its last band it waits (within a bound) until every worker has made
//   MinRounds rounds, then stops and joins them.
// Lines in the report: "rounds R" when every worker made at least MinRounds (else "too few rounds
// R", R the fewest), "wrong answers N" (calls that did not answer as they must) and "done" from
// the finish call.

#include "adobeiface/interface/ColorServices.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "adobeiface/interface/ZStringProcs.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr int32_t BandRows = 16;
constexpr int Workers = 3;
constexpr int64_t MinRounds = 200;
constexpr int32_t HandleBytes = 16;
constexpr DescriptorKeyID Key = 0x6B657920; // 'key '
constexpr CS_XYZColor Xyz{10, 20, 30};
constexpr uint32_t ZStringLength = 4;

using NewEmptyDescriptorProc = SPErr (*)(PIActionDescriptor* descriptor);

// The host's procedures the workers call, and the objects they share.
struct Tables
{
    const ActionDescriptorSuiteRecord* descriptors = nullptr;
    NewEmptyDescriptorProc newEmptyDescriptor = nullptr;
    const HandleSuite1Record* handles = nullptr;
    const ColorSpaceSuiteRecord* colours = nullptr;
    const ZStringSuiteRecord* zstrings = nullptr;
    PIActionDescriptor sharedDescriptor = 0;
    Handle sharedHandle = nullptr;
    ColorID sharedColour = 0;
};

struct Run
{
    Tables tables;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> wrongAnswers{0};
    // Rounds made by each worker.
    std::array<std::atomic<int64_t>, Workers> rounds{};
};

// The plug-in's one run.
Run* run = nullptr;

void expect(bool ok)
{
    if (!ok)
        ++run->wrongAnswers;
}

void useDescriptors(const Tables& t, int32_t round)
{
    PIActionDescriptor empty = 0;
    uint32_t count = 1;
    expect(t.newEmptyDescriptor(&empty) == 0 && t.descriptors->GetCount(empty, &count) == 0 && count == 0);
    PIActionDescriptor made = 0;
    expect(t.descriptors->Make(&made) == 0 && t.descriptors->PutInteger(made, Key, round) == 0);
    t.descriptors->Free(empty);
    t.descriptors->Free(made);
}

void useHandles(const Tables& t, int worker)
{
    Handle own = t.handles->New(HandleBytes);
    expect(own != nullptr);
    Ptr address = nullptr;
    Boolean old = 0;
    t.handles->SetLock(t.sharedHandle, 1, &address, &old);
    expect(address != nullptr);
    if (address != nullptr)
        address[worker] = 1;
    t.handles->SetLock(t.sharedHandle, 0, nullptr, &old);
    t.handles->Dispose(own);
}

void useColours(const Tables& t)
{
    ColorID own = 0;
    expect(t.colours->Make(&own) == 0);
    CS_XYZColor back{};
    expect(t.colours->StuffXYZ(t.sharedColour, Xyz) == 0 && t.colours->ExtractXYZ(t.sharedColour, &back) == 0
        && back.x == Xyz.x && back.y == Xyz.y && back.z == Xyz.z);
    t.colours->Delete(own);
}

void useZStrings(const Tables& t, int worker)
{
    const std::string text = "zs" + std::to_string(10 + worker % 90);
    ASZString own = 0;
    uint32_t length = 0;
    expect(t.zstrings->MakeFromCString(text.c_str(), ZStringLength, &own) == 0
        && t.descriptors->PutZString(t.sharedDescriptor, Key, own) == 0
        && t.descriptors->GetStringLength(t.sharedDescriptor, Key, &length) == 0 && length == ZStringLength);
    t.zstrings->Release(own);
}

void work(int worker)
{
    const Tables& t = run->tables;
    for (int32_t round = 0; !run->stop.load(); ++round) {
        useDescriptors(t, round);
        useHandles(t, worker);
        useColours(t);
        useZStrings(t, worker);
        ++run->rounds[worker];
    }
}

bool acquireTables(SPBasicSuite* basic, Tables& t)
{
    t.descriptors = ProbeReport::acquire<ActionDescriptorSuiteRecord>(basic, "df135115-c769-11d0-8079-00c04fd7ec47", 1);
    const auto* control
        = ProbeReport::acquire<NewEmptyDescriptorProc>(basic, "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee", 1);
    t.handles = ProbeReport::acquire<HandleSuite1Record>(basic, "Photoshop Handle Suite for Plug-ins", 1);
    t.colours = ProbeReport::acquire<ColorSpaceSuiteRecord>(basic, "Photoshop ColorSpace Suite for Plug-ins", 1);
    t.zstrings = ProbeReport::acquire<ZStringSuiteRecord>(basic, "AS ZString Suite", 1);
    if (t.descriptors == nullptr || control == nullptr || t.handles == nullptr || t.colours == nullptr
        || t.zstrings == nullptr)
        return false;
    // The action-control suite's second procedure.
    t.newEmptyDescriptor = control[1];
    return true;
}

void setBand(FilterRecord* r, int32_t top)
{
    const VRect f = filterRect(r);
    const VRect band{top, f.left, std::min(top + BandRows, f.bottom), f.right};
    setInRect(r, band);
    setOutRect(r, band);
}

void start(FilterRecord* r, intptr_t* data)
{
    run = new Run;
    Tables& t = run->tables;
    if (r->depth != 8 || !acquireTables(r->sSPBasic, t)) {
        clearRequests(r);
        return;
    }
    t.descriptors->Make(&t.sharedDescriptor);
    t.descriptors->PutInteger(t.sharedDescriptor, Key, 0);
    t.sharedHandle = t.handles->New(HandleBytes);
    t.colours->Make(&t.sharedColour);
    for (int i = 0; i < Workers; ++i)
        run->threads.emplace_back(work, i);
    const VRect f = filterRect(r);
    *data = f.top;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
    setBand(r, f.top);
    setMaskRect(r, {0, 0, 0, 0});
}

// Waits (within a bound) for every worker's MinRounds, stops and joins them; the fewest rounds.
int64_t stopWorkers()
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto fewest = [] {
        int64_t least = run->rounds[0].load();
        for (int i = 1; i < Workers; ++i)
            least = std::min(least, run->rounds[i].load());
        return least;
    };
    while (fewest() < MinRounds && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->stop = true;
    for (std::thread& thread : run->threads)
        thread.join();
    run->threads.clear();
    return fewest();
}

void band(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const int32_t top = int32_t(*data);
    const int32_t bottom = std::min(top + BandRows, f.bottom);
    const auto* in = static_cast<const uint8_t*>(r->inData);
    auto* out = static_cast<uint8_t*>(r->outData);
    const int32_t rowSamples = (f.right - f.left) * r->planes;
    for (int32_t y = 0; y < bottom - top; ++y)
        for (int32_t x = 0; x < rowSamples; ++x)
            out[int64_t(y) * r->outRowBytes + x] = uint8_t(255 - in[int64_t(y) * r->inRowBytes + x]);
    if (bottom < f.bottom) {
        *data = bottom;
        setBand(r, bottom);
        return;
    }
    const int64_t rounds = stopWorkers();
    ProbeReport::record((rounds >= MinRounds ? "rounds " : "too few rounds ") + std::to_string(rounds));
    ProbeReport::record("wrong answers " + std::to_string(run->wrongAnswers.load()));
    clearRequests(r);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void SharedTables(
    int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    *result = 0;
    if (selector == kFilterSelectorAbout)
        return;
    auto* r = static_cast<FilterRecord*>(block);
    useBigDocument(r);
    if (selector == kFilterSelectorStart)
        start(r, data);
    else if (selector == kFilterSelectorContinue && run != nullptr && !run->threads.empty())
        band(r, data);
    else if (selector == kFilterSelectorContinue)
        clearRequests(r);
    else if (selector == kFilterSelectorFinish)
        ProbeReport::record("done");
}
