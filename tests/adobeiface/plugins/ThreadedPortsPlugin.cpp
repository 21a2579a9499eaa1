// A filter plug-in with a thread of its own, built against this host's own declarations, for the
// test of channel ports called from another thread while the plug-in's main thread walks bands
// through advance-state. ThreadedPorts over an 8-bit document splits every row of the filter
// rectangle at SplitColumn, inside a tile, so that the two threads work in the same tile rows and
// share the tiles of that column:
// - the main thread inverts the left part in bands of BandRows rows, all planes interleaved, and
//   after each band makes PortsPerBand ports of its own (New), each filled with ScratchValue and
//   handed to the worker, disposing of the one before (Dispose);
// - a worker started at the start call takes the right part a few rows at a time: it reads each
//   composite channel through its read port with a scaled read (the suite's ReadScaledPixels and
//   the record's readPixelsProc by turns), writes each sample exclusive-or PortMask through the
//   write port, and asks CanRead, CanWrite and GetTileLayout on the way; between its rows, and
//   after them until the main thread's bands are done, it reads the newest of the main thread's
//   ports, scaled twice up, and asks the same of it.
// Neither thread waits for the other until the main thread joins the worker after its last band.
// A port the main thread has disposed of may answer 'Parm'; one that answers 0 must read as
// ScratchValue throughout. Lines in the report: "port failures N" (calls on either thread that did
// not answer as they must) and "done".

#include "adobeiface/interface/ChannelPorts.h"
#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr int32_t BandRows = 16;
constexpr int32_t PortRows = 8;
// Columns of the filter rectangle left of this go through advance-state; it lies inside a tile.
constexpr int32_t SplitColumn = 288;
constexpr uint8_t PortMask = 0x5A;
constexpr int32_t PortsPerBand = 8;
constexpr int32_t ScratchSide = 32;
constexpr uint8_t ScratchValue = 0x77;

struct Worker
{
    std::thread thread;
    // Calls that did not answer as they must, on either thread.
    std::atomic<int32_t> failures{0};
    // The main thread's newest port (0: none yet), and whether its bands are done.
    std::atomic<int32_t> scratch{0};
    std::atomic<bool> bandsDone{false};
    const ChannelPortsSuiteRecord* suite = nullptr;
    const ChannelPortProcs* procs = nullptr;
};

// The plug-in's one run at a time.
Worker* worker = nullptr;

int32_t splitOf(const VRect& f)
{
    return std::min(f.left + SplitColumn, f.right);
}

void expect(bool ok, Worker* self)
{
    if (!ok)
        ++self->failures;
}

// The lookups that answer from the port table alone, on a port that must be there.
void askAbout(PIChannelPort readPort, PIChannelPort writePort, Worker* self)
{
    Boolean can = 0;
    expect(self->suite->CanRead(readPort, &can) == 0 && can != 0, self);
    can = 0;
    expect(self->suite->CanWrite(writePort, &can) == 0 && can != 0, self);
    VPoint origin{-1, -1};
    VPoint size{0, 0};
    expect(self->suite->GetTileLayout(readPort, 0, &origin, &size) == 0 && size.h == 64 && size.v == 64, self);
}

// A scaled read of the main thread's newest port, twice up. The port may be gone by now ('Parm'
// then); what answers 0 read the port's pixels.
void readScratch(Worker* self, std::vector<uint8_t>& samples)
{
    const PIChannelPort port = self->scratch.load(std::memory_order_acquire);
    if (port == 0)
        return;
    constexpr int32_t Side = 2 * ScratchSide;
    samples.assign(std::size_t(Side) * Side, 0);
    PixelMemoryDesc memory{samples.data(), Side * 8, 8, 0, 8};
    VRect area{0, 0, Side, Side};
    const PSScaling scaling{{0, 0, ScratchSide, ScratchSide}, {0, 0, Side, Side}};
    const SPErr read = self->suite->ReadScaledPixels(port, &area, &scaling, &memory);
    if (read == kSPBadParameterError)
        return;
    expect(read == 0 && std::all_of(samples.begin(), samples.end(), [](uint8_t s) { return s == ScratchValue; }),
        self);
    Boolean can = 0;
    const SPErr canRead = self->suite->CanRead(port, &can);
    expect(canRead == kSPBadParameterError || (canRead == 0 && can != 0), self);
    VPoint origin{};
    VPoint size{};
    const SPErr layout = self->suite->GetTileLayout(port, 0, &origin, &size);
    expect(layout == kSPBadParameterError || layout == 0, self);
}

// Reads rect through the read port, one to one, by a scaled read of either procedure.
SPErr readPart(Worker* self, PIChannelPort port, const VRect& rect, PixelMemoryDesc& memory, bool throughRecord)
{
    const PSScaling scaling{rect, rect};
    if (throughRecord) {
        VRect wrote{};
        return self->procs->readPixelsProc(port, &scaling, &rect, &memory, &wrote);
    }
    VRect area = rect;
    return self->suite->ReadScaledPixels(port, &area, &scaling, &memory);
}

void portWork(ReadChannelDesc* channels, VRect part, Worker* self)
{
    const int32_t width = part.right - part.left;
    std::vector<uint8_t> samples(std::size_t(width) * PortRows);
    std::vector<uint8_t> scratch;
    bool throughRecord = false;
    for (int32_t top = part.top; top < part.bottom; top += PortRows) {
        const int32_t bottom = std::min(top + PortRows, part.bottom);
        for (ReadChannelDesc* c = channels; c != nullptr; c = c->next) {
            // The plug-in's rows start at the area's corner.
            PixelMemoryDesc memory{samples.data(), width * 8, 8, 0, 8};
            const VRect rect{top, part.left, bottom, part.right};
            expect(readPart(self, c->port, rect, memory, throughRecord) == 0, self);
            throughRecord = !throughRecord;
            for (uint8_t& s : samples)
                s = uint8_t(s ^ PortMask);
            VRect back = rect;
            expect(self->procs->writeBasePixelsProc(c->writePort, &back, &memory) == 0, self);
            askAbout(c->port, c->writePort, self);
        }
        readScratch(self, scratch);
    }
    while (!self->bandsDone.load(std::memory_order_acquire))
        readScratch(self, scratch);
}

// Makes the main thread's ports of one band: each new one filled and handed to the worker, the
// one before disposed of.
void turnPorts(Worker* self)
{
    std::vector<uint8_t> fill(std::size_t(ScratchSide) * ScratchSide, ScratchValue);
    for (int32_t i = 0; i < PortsPerBand; ++i) {
        PIChannelPort port = 0;
        const VRect rect{0, 0, ScratchSide, ScratchSide};
        if (self->suite->New(&port, &rect, 8) != 0) {
            ++self->failures;
            return;
        }
        PixelMemoryDesc memory{fill.data(), ScratchSide * 8, 8, 0, 8};
        VRect written = rect;
        expect(self->suite->WritePixelsToBaseLevel(port, &written, &memory) == 0, self);
        const PIChannelPort before = self->scratch.exchange(int32_t(port), std::memory_order_acq_rel);
        if (before != 0)
            expect(self->suite->Dispose(before) == 0, self);
    }
}

void setBand(FilterRecord* r, int32_t top)
{
    const VRect f = filterRect(r);
    const VRect band{top, f.left, std::min(top + BandRows, f.bottom), splitOf(f)};
    setInRect(r, band);
    setOutRect(r, band);
}

void start(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const auto* suite
        = ProbeReport::acquire<ChannelPortsSuiteRecord>(r->sSPBasic, "Photoshop ChannelPorts Suite for Plug-ins", 3);
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    if (suite == nullptr || procs == nullptr || r->documentInfo == nullptr || r->depth != 8) {
        ProbeReport::record("no ports");
        clearRequests(r);
        return;
    }
    worker = new Worker;
    worker->suite = suite;
    worker->procs = procs;
    worker->thread = std::thread(portWork, r->documentInfo->targetCompositeChannels,
        VRect{f.top, splitOf(f), f.bottom, f.right}, worker);
    *data = f.top;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
    setBand(r, f.top);
    setMaskRect(r, {0, 0, 0, 0});
}

void stopWorker()
{
    if (worker == nullptr)
        return;
    worker->bandsDone.store(true, std::memory_order_release);
    worker->thread.join();
    if (const PIChannelPort last = worker->scratch.exchange(0))
        expect(worker->suite->Dispose(last) == 0, worker);
    ProbeReport::record("port failures " + std::to_string(worker->failures.load()));
    delete worker;
    worker = nullptr;
}

// Inverts the band served, turns the band's ports and asks for the next band.
void band(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const int32_t top = int32_t(*data);
    const int32_t bottom = std::min(top + BandRows, f.bottom);
    const auto* in = static_cast<const uint8_t*>(r->inData);
    auto* out = static_cast<uint8_t*>(r->outData);
    const int32_t rowSamples = (splitOf(f) - f.left) * r->planes;
    for (int32_t y = 0; y < bottom - top; ++y)
        for (int32_t x = 0; x < rowSamples; ++x)
            out[int64_t(y) * r->outRowBytes + x] = uint8_t(255 - in[int64_t(y) * r->inRowBytes + x]);
    turnPorts(worker);
    if (bottom == f.bottom) {
        stopWorker();
        clearRequests(r);
        return;
    }
    *data = bottom;
    setBand(r, bottom);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ThreadedPorts(
    int16_t selector, void* block, intptr_t* data, int16_t* result)
{
    auto* r = static_cast<FilterRecord*>(block);
    *result = 0;
    useBigDocument(r);
    if (selector == kFilterSelectorStart) {
        start(r, data);
    } else if (selector == kFilterSelectorContinue && worker != nullptr) {
        band(r, data);
    } else if (selector == kFilterSelectorFinish) {
        stopWorker();
        ProbeReport::record("done");
    } else if (selector == kFilterSelectorContinue) {
        clearRequests(r);
    }
}
