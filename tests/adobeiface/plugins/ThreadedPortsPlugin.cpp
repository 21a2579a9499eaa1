// A filter plug-in with a thread of its own, built against this host's own declarations, for the
// test of channel ports called from another thread while the plug-in's main thread walks bands
// through advance-state. ThreadedPorts over an 8-bit document: the main thread inverts the top
// half of the filter rectangle in bands of BandRows rows, all planes interleaved; a worker started
// at the start call reads the bottom half through the composite channels' read ports a few rows
// at a time and writes each sample exclusive-or PortMask through the write ports, calling CanRead
// (which takes no lock) on the way. The main thread hands back a band only once the worker has
// gone as far through its rows, so that the two keep meeting, and joins the worker before the
// run's last call. Lines in the report: "worker failures N" and "done".

#include "adobeiface/interface/ChannelPorts.h"
#include "adobeiface/interface/FilterRecord.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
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
constexpr int32_t PortRows = 8;
constexpr uint8_t PortMask = 0x5A;

struct Worker
{
    std::thread thread;
    // Rows of the bottom half done, and port calls that did not answer 0.
    std::atomic<int32_t> rowsDone{0};
    std::atomic<int32_t> failures{0};
};

// The plug-in's one run at a time.
Worker* worker = nullptr;

void portWork(const ChannelPortsSuiteRecord* suite, const ChannelPortProcs* procs, ReadChannelDesc* channels,
    VRect half, Worker* self)
{
    const int32_t width = half.right - half.left;
    std::vector<uint8_t> samples(std::size_t(width) * PortRows);
    for (int32_t top = half.top; top < half.bottom; top += PortRows) {
        const int32_t bottom = std::min(top + PortRows, half.bottom);
        for (ReadChannelDesc* c = channels; c != nullptr; c = c->next) {
            PixelMemoryDesc memory{samples.data(), width * 8, 8, 0, 8};
            VRect rect{top, half.left, bottom, half.right};
            if (suite->ReadPixelsFromLevel(c->port, 0, &rect, &memory) != 0)
                ++self->failures;
            for (uint8_t& s : samples)
                s = uint8_t(s ^ PortMask);
            VRect back{top, half.left, bottom, half.right};
            if (procs->writeBasePixelsProc(c->writePort, &back, &memory) != 0)
                ++self->failures;
            Boolean can = 0;
            if (suite->CanRead(c->port, &can) != 0 || can == 0)
                ++self->failures;
        }
        self->rowsDone.store(bottom - half.top, std::memory_order_release);
    }
}

void start(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const int32_t middle = f.top + (f.bottom - f.top) / 2;
    const auto* suite
        = ProbeReport::acquire<ChannelPortsSuiteRecord>(r->sSPBasic, "Photoshop ChannelPorts Suite for Plug-ins", 3);
    const auto* procs = static_cast<const ChannelPortProcs*>(r->channelPortProcs);
    if (suite == nullptr || procs == nullptr || r->documentInfo == nullptr || r->depth != 8) {
        ProbeReport::record("no ports");
        clearRequests(r);
        return;
    }
    worker = new Worker;
    worker->thread = std::thread(portWork, suite, procs, r->documentInfo->targetCompositeChannels,
        VRect{middle, f.left, f.bottom, f.right}, worker);
    *data = f.top;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
    const VRect band{f.top, f.left, std::min(f.top + BandRows, middle), f.right};
    setInRect(r, band);
    setOutRect(r, band);
    setMaskRect(r, {0, 0, 0, 0});
}

void stopWorker()
{
    if (worker == nullptr)
        return;
    worker->thread.join();
    ProbeReport::record("worker failures " + std::to_string(worker->failures.load()));
    delete worker;
    worker = nullptr;
}

// Inverts the band served and asks for the next one; the worker stays ahead of the bands.
void band(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    const int32_t middle = f.top + (f.bottom - f.top) / 2;
    const int32_t top = int32_t(*data);
    const int32_t bottom = std::min(top + BandRows, middle);
    const auto* in = static_cast<const uint8_t*>(r->inData);
    auto* out = static_cast<uint8_t*>(r->outData);
    const int32_t rowSamples = (f.right - f.left) * r->planes;
    for (int32_t y = 0; y < bottom - top; ++y)
        for (int32_t x = 0; x < rowSamples; ++x)
            out[int64_t(y) * r->outRowBytes + x] = uint8_t(255 - in[int64_t(y) * r->inRowBytes + x]);
    const int32_t ahead = std::min(bottom - f.top, f.bottom - middle);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worker->rowsDone.load(std::memory_order_acquire) < ahead && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    if (bottom == middle) {
        stopWorker();
        clearRequests(r);
        return;
    }
    *data = bottom;
    const VRect next{bottom, f.left, std::min(bottom + BandRows, middle), f.right};
    setInRect(r, next);
    setOutRect(r, next);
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
