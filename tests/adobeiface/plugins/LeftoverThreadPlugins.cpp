// Filter plug-ins whose own thread outlives their run, built against this host's own declarations,
// for the tests of what Tendril does with such a thread. Over an 8-bit document:
//   LeftoverPorts   the main thread inverts the top half of the filter rectangle in bands of 16
//                   rows, all planes interleaved; a worker started at the start call reads the
//                   bottom half through the composite channels' read ports and writes each sample
//                   exclusive-or 0x5A through their write ports. The main thread's last band waits
//                   until the worker has written its half; nobody joins the worker. It then reads
//                   one pixel through a port until a read answers non-zero (the run is over), and
//                   from then on calls a write port (0xEE at the top-left pixel) and the record's
//                   advance-state until the process ends, recording the first answers as "after
//                   the run: write W advance A".
//   LeftoverCrash   the same, but the worker writes through a null pointer once the run is over;
//   LeftoverCrashAfterWorker
//                   the same, but only once the thread that made the plug-in's calls has ended.
//   LeftoverAfterFailure
//                   starts a worker in start ("worker started") that reads one pixel through a
//                   port until a read answers non-zero, records "after the run N" with that
//                   answer and goes on
//                   reading until the process ends; the main thread hands back the whole first
//                   plane as noise in its first continue call and asks for one input pixel in the
//                   second (for a run whose memory runs out), and would stop and join the worker in
//                   finish, which a failed run never calls.
//   WriteAcrossTheEnd
//                   asks for nothing; in finish starts a worker that writes noise over the whole
//                   first composite channel through its write port in one call, and returns once
//                   the worker is about to call (for a run whose memory runs out during that call,
//                   after the plug-in's last call returned: "worker writing"); the worker records
//                   "write across the end N" with the call's answer.
//   LeftoverDescriptor
//                   asks for nothing; in start opens a descriptor writer and a buffer and starts a
//                   worker that reads one pixel through a port until a read answers non-zero (the
//                   run is over); in finish hands back a handle of 16 bytes (0x30 + i) as its
//                   descriptor. Once the run is over the worker reads the handle's size, resizes
//                   it to 4, locks it and zeroes what it gets, disposes of it, makes a handle and a
//                   buffer, locks the buffer, opens a writer, puts an integer into the writer and
//                   closes it, recording the first answers as "after the run: size S resize R lock
//                   L new N buffer B buffer lock K writer W put P close C" (pointers and ids as 0
//                   or 1), then goes on making and disposing of handles, buffers and writers until
//                   the process ends.
//   ScaledReadAcrossTheEnd
//                   asks for nothing; in start makes a port of 3712 x 3712 float samples and
//                   writes noise over it in bands (53 MiB of tiles); in finish starts a worker
//                   that reads one pixel of that port scaled to twice its size (a staging channel
//                   of 210 MiB of noise, no tile of it uniform), and returns once the worker is
//                   about to call (for a run whose memory runs out during that call, after the
//                   plug-in's last call returned: "worker reading"); the worker records "scaled
//                   read across the end N" with the call's answer.
// Other lines in the report: "worker failures N" (port calls of the worker's half that did not
// answer 0) and "done".

#include "adobeiface/interface/ChannelPorts.h"
#include "adobeiface/interface/DescriptorProcs.h"
#include "adobeiface/interface/FilterRecord.h"
#include "adobeiface/interface/MemoryProcs.h"
#include "plugins/PluginGeometry.h"
#include "plugins/ProbeReport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vemar::AdobeIFace;
using namespace Vemar::Testing::PluginGeometry;

namespace {

constexpr int32_t BandRows = 16;
constexpr int32_t PortRows = 8;
constexpr uint8_t PortMask = 0x5A;

enum class Kind
{
    Ports,
    Crash,
    CrashAfterWorker,
    AfterFailure,
    WriteAcrossTheEnd,
    Descriptor,
    ScaledReadAcrossTheEnd,
};

struct Worker
{
    Kind kind = Kind::Ports;
    std::thread thread;
    FilterRecord* record = nullptr;
    const ChannelPortsSuiteRecord* suite = nullptr;
    const ChannelPortProcs* procs = nullptr;
    ReadChannelDesc* channels = nullptr;
    // The thread that made the plug-in's calls.
    pid_t caller = 0;
    // Rows of the bottom half done, port calls of them that did not answer 0, and (AfterFailure)
    // the main thread's word to stop.
    std::atomic<int32_t> rowsDone{0};
    std::atomic<int32_t> failures{0};
    std::atomic<bool> stop{false};
    // WriteAcrossTheEnd: the noise, and the worker's word that it is about to call.
    std::vector<uint8_t> noise;
    std::atomic<bool> calling{false};
    // Descriptor: the writer and buffer opened during the run, and the handle handed back.
    PIWriteDescriptor writer = 0;
    BufferID buffer = 0;
    std::atomic<Handle> handedBack{nullptr};
    // ScaledReadAcrossTheEnd: the port of noise.
    PIChannelPort noisePort = 0;
};

constexpr int32_t NoiseSide = 3712;
constexpr int32_t NoiseBand = 64;

// The plug-in's one run; the worker is never freed, as it may outlive the run.
Worker* worker = nullptr;

// A real fault, as a plug-in's bug gives it, not a sanitizer's report of one.
__attribute__((no_sanitize("address", "undefined", "thread"))) void crash()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Reads the top-left pixel through a read port until the host answers non-zero (or the main
// thread says stop): that answer, or 0.
SPErr readUntilRefused(Worker* self)
{
    uint8_t sample = 0;
    while (!self->stop.load()) {
        PixelMemoryDesc one{&sample, 8, 8, 0, 8};
        VRect pixel{0, 0, 1, 1};
        const SPErr e = self->suite->ReadPixelsFromLevel(self->channels->port, 0, &pixel, &one);
        if (e != 0)
            return e;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

void writeHalf(Worker* self, const VRect& half)
{
    const int32_t width = half.right - half.left;
    std::vector<uint8_t> samples(std::size_t(width) * PortRows);
    for (int32_t top = half.top; top < half.bottom; top += PortRows) {
        const int32_t bottom = std::min(top + PortRows, half.bottom);
        for (ReadChannelDesc* c = self->channels; c != nullptr; c = c->next) {
            PixelMemoryDesc memory{samples.data(), width * 8, 8, 0, 8};
            VRect rect{top, half.left, bottom, half.right};
            if (self->suite->ReadPixelsFromLevel(c->port, 0, &rect, &memory) != 0)
                ++self->failures;
            for (uint8_t& s : samples)
                s = uint8_t(s ^ PortMask);
            VRect back{top, half.left, bottom, half.right};
            if (self->procs->writeBasePixelsProc(c->writePort, &back, &memory) != 0)
                ++self->failures;
        }
        self->rowsDone.store(bottom - half.top, std::memory_order_release);
    }
}

// What the worker does once the run is over, until the process ends it.
void afterTheRun(Worker* self)
{
    if (self->kind == Kind::Crash)
        crash();
    if (self->kind == Kind::CrashAfterWorker) {
        const std::string task = "/proc/self/task/" + std::to_string(self->caller);
        while (::access(task.c_str(), F_OK) == 0)
            std::this_thread::yield();
        crash();
    }
    for (bool first = true;; first = false) {
        uint8_t garbage = 0xEE;
        PixelMemoryDesc one{&garbage, 8, 8, 0, 8};
        VRect corner{0, 0, 1, 1};
        const SPErr wrote = self->procs->writeBasePixelsProc(self->channels->writePort, &corner, &one);
        const OSErr advanced = self->record->advanceState();
        if (first)
            ProbeReport::record(
                "after the run: write " + std::to_string(wrote) + " advance " + std::to_string(advanced));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One write of the noise over the whole first channel.
void writeAcross(Worker* self)
{
    const VRect bounds = self->channels->bounds;
    const int32_t width = bounds.right - bounds.left;
    PixelMemoryDesc memory{self->noise.data(), width * 8, 8, 0, 8};
    VRect rect = bounds;
    self->calling = true;
    const SPErr wrote = self->procs->writeBasePixelsProc(self->channels->writePort, &rect, &memory);
    ProbeReport::record("write across the end " + std::to_string(wrote));
}

// What the Descriptor worker does once the run is over, until the process ends it.
void touchDescriptorAfterTheRun(Worker* self)
{
    const HandleProcs* handles = self->record->handleProcs;
    const BufferProcs* buffers = self->record->bufferProcs;
    const WriteDescriptorProcs* writing = self->record->descriptorParameters->writeDescriptorProcs;
    auto some = [](const void* p) { return std::to_string(p != nullptr ? 1 : 0); };
    Handle handle = self->handedBack.load();
    const int32_t size = handles->getSizeProc(handle);
    const OSErr resized = handles->setSizeProc(handle, 4);
    Ptr bytes = handles->lockProc(handle, 0);
    if (bytes != nullptr)
        std::fill(bytes, bytes + handles->getSizeProc(handle), char(0));
    handles->unlockProc(handle);
    handles->disposeProc(handle);
    Handle made = handles->newProc(8);
    BufferID buffer = 0;
    const OSErr allocated = buffers->allocateProc(16, &buffer);
    Ptr bufferBytes = buffers->lockProc(self->buffer, 0);
    const PIWriteDescriptor writer = writing->openWriteDescriptorProc();
    const OSErr put = writing->putIntegerProc(self->writer, 0x416D6E74, 5);
    Handle closed = nullptr;
    const OSErr close = writing->closeWriteDescriptorProc(self->writer, &closed);
    ProbeReport::record("after the run: size " + std::to_string(size) + " resize " + std::to_string(resized) + " lock "
        + some(bytes) + " new " + some(made) + " buffer " + std::to_string(allocated) + " buffer lock "
        + some(bufferBytes) + " writer " + std::to_string(writer != 0 ? 1 : 0) + " put " + std::to_string(put)
        + " close " + std::to_string(close));
    for (;;) {
        handles->disposeProc(handles->newProc(64));
        BufferID more = 0;
        if (buffers->allocateProc(64, &more) == 0)
            buffers->freeProc(more);
        Handle written = nullptr;
        if (writing->closeWriteDescriptorProc(writing->openWriteDescriptorProc(), &written) == 0)
            handles->disposeProc(written);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One scaled read of a pixel, from the whole first channel doubled in both directions.
void readScaledAcross(Worker* self)
{
    uint8_t sample = 0;
    PixelMemoryDesc one{&sample, 8, 8, 0, 8};
    VRect area{0, 0, 1, 1};
    PSScaling scaling{VRect{0, 0, NoiseSide, NoiseSide}, VRect{0, 0, 2 * NoiseSide, 2 * NoiseSide}};
    self->calling = true;
    const SPErr read = self->suite->ReadScaledPixels(self->noisePort, &area, &scaling, &one);
    ProbeReport::record("scaled read across the end " + std::to_string(read));
}

void work(Worker* self, VRect half)
{
    if (self->kind == Kind::Descriptor) {
        readUntilRefused(self);
        touchDescriptorAfterTheRun(self);
        return;
    }
    if (self->kind == Kind::ScaledReadAcrossTheEnd) {
        readScaledAcross(self);
        return;
    }
    if (self->kind == Kind::WriteAcrossTheEnd) {
        writeAcross(self);
        return;
    }
    if (self->kind == Kind::AfterFailure) {
        const SPErr refused = readUntilRefused(self);
        if (self->stop.load())
            return;
        ProbeReport::record("after the run " + std::to_string(refused));
        while (!self->stop.load()) {
            readUntilRefused(self);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
    }
    writeHalf(self, half);
    readUntilRefused(self);
    afterTheRun(self);
}

void start(Kind kind, FilterRecord* r, intptr_t* data)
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
    worker->kind = kind;
    worker->record = r;
    worker->suite = suite;
    worker->procs = procs;
    worker->channels = r->documentInfo->targetCompositeChannels;
    worker->caller = pid_t(::gettid());
    if (kind == Kind::ScaledReadAcrossTheEnd) {
        const VRect square{0, 0, NoiseSide, NoiseSide};
        std::vector<float> noise(std::size_t(NoiseSide) * NoiseBand);
        uint32_t x = 11;
        bool written = suite->New(&worker->noisePort, &square, 32) == 0;
        for (int32_t top = 0; written && top < NoiseSide; top += NoiseBand) {
            for (float& f : noise) {
                x = x * 1103515245u + 12345u;
                f = float(x >> 8) / float(1 << 24);
            }
            PixelMemoryDesc memory{noise.data(), NoiseSide * 32, 32, 0, 32};
            VRect band{top, 0, std::min(top + NoiseBand, NoiseSide), NoiseSide};
            written = suite->WritePixelsToBaseLevel(worker->noisePort, &band, &memory) == 0;
        }
        if (!written)
            ProbeReport::record("no port of noise");
        clearRequests(r);
        return;
    }
    if (kind == Kind::Descriptor) {
        worker->writer = r->descriptorParameters->writeDescriptorProcs->openWriteDescriptorProc();
        if (worker->writer == 0 || r->bufferProcs->allocateProc(16, &worker->buffer) != 0)
            ProbeReport::record("no writer or buffer");
        worker->thread = std::thread(work, worker, VRect{});
        clearRequests(r);
        return;
    }
    if (kind == Kind::WriteAcrossTheEnd) {
        const ReadChannelDesc* first = worker->channels;
        worker->noise.resize(std::size_t(first->bounds.right - first->bounds.left)
            * std::size_t(first->bounds.bottom - first->bounds.top));
        uint32_t x = 7;
        for (uint8_t& b : worker->noise) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 16);
        }
        clearRequests(r);
        return;
    }
    worker->thread = std::thread(work, worker, VRect{middle, f.left, f.bottom, f.right});
    *data = kind == Kind::AfterFailure ? 0 : f.top;
    if (kind == Kind::AfterFailure) {
        ProbeReport::record("worker started");
        r->outLoPlane = r->outHiPlane = 0;
        setInRect(r, {0, 0, 0, 0});
        setOutRect(r, f);
        setMaskRect(r, {0, 0, 0, 0});
        return;
    }
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = int16_t(r->planes - 1);
    const VRect band{f.top, f.left, std::min(f.top + BandRows, middle), f.right};
    setInRect(r, band);
    setOutRect(r, band);
    setMaskRect(r, {0, 0, 0, 0});
}

// Inverts the band served and asks for the next one; after the last, waits for the worker's half.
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
    if (bottom < middle) {
        *data = bottom;
        const VRect next{bottom, f.left, std::min(bottom + BandRows, middle), f.right};
        setInRect(r, next);
        setOutRect(r, next);
        return;
    }
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worker->rowsDone.load(std::memory_order_acquire) < f.bottom - middle
        && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    ProbeReport::record("worker failures " + std::to_string(worker->failures.load()));
    clearRequests(r);
}

// The whole first plane handed back as noise, then one input pixel asked for.
void noiseThenPixel(FilterRecord* r, intptr_t* data)
{
    const VRect f = filterRect(r);
    if (*data != 0) {
        clearRequests(r);
        return;
    }
    auto* out = static_cast<uint8_t*>(r->outData);
    uint32_t x = 7;
    for (int32_t y = 0; y < f.bottom - f.top; ++y) {
        uint8_t* row = out + int64_t(y) * r->outRowBytes;
        for (int32_t i = 0; i < f.right - f.left; ++i) {
            x = x * 1103515245u + 12345u;
            row[i] = uint8_t(x >> 16);
        }
    }
    r->inLoPlane = r->inHiPlane = 0;
    setInRect(r, {f.bottom - 1, f.right - 1, f.bottom, f.right});
    setOutRect(r, {0, 0, 0, 0});
    *data = 1;
}

void entry(Kind kind, int16_t selector, FilterRecord* r, intptr_t* data, int16_t* result)
{
    *result = 0;
    useBigDocument(r);
    if (selector == kFilterSelectorStart) {
        start(kind, r, data);
    } else if (selector == kFilterSelectorContinue && worker == nullptr) {
        clearRequests(r);
    } else if (selector == kFilterSelectorContinue) {
        if (kind == Kind::AfterFailure)
            noiseThenPixel(r, data);
        else
            band(r, data);
    } else if (selector == kFilterSelectorFinish) {
        if (kind == Kind::WriteAcrossTheEnd && worker != nullptr) {
            worker->thread = std::thread(work, worker, VRect{});
            while (!worker->calling.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ProbeReport::record("worker writing");
        }
        if (kind == Kind::ScaledReadAcrossTheEnd && worker != nullptr) {
            worker->thread = std::thread(work, worker, VRect{});
            while (!worker->calling.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ProbeReport::record("worker reading");
        }
        if (kind == Kind::Descriptor && worker != nullptr) {
            Handle handle = r->handleProcs->newProc(16);
            if (Ptr bytes = handle != nullptr ? r->handleProcs->lockProc(handle, 0) : nullptr) {
                for (int i = 0; i < 16; ++i)
                    bytes[i] = char(0x30 + i);
                r->handleProcs->unlockProc(handle);
            }
            r->descriptorParameters->descriptor = handle;
            worker->handedBack = handle;
        }
        if (kind == Kind::AfterFailure && worker != nullptr) {
            worker->stop = true;
            worker->thread.join();
        }
        ProbeReport::record("done");
    }
}

} // namespace

#define VEMAR_LEFTOVER_EXPORT(name, kind)                                                                              \
    extern "C" __attribute__((visibility("default"))) void name(                                                       \
        int16_t selector, void* block, intptr_t* data, int16_t* result)                                                \
    {                                                                                                                  \
        entry(kind, selector, static_cast<FilterRecord*>(block), data, result);                                        \
    }

VEMAR_LEFTOVER_EXPORT(LeftoverPorts, Kind::Ports)
VEMAR_LEFTOVER_EXPORT(LeftoverCrash, Kind::Crash)
VEMAR_LEFTOVER_EXPORT(LeftoverCrashAfterWorker, Kind::CrashAfterWorker)
VEMAR_LEFTOVER_EXPORT(LeftoverAfterFailure, Kind::AfterFailure)
VEMAR_LEFTOVER_EXPORT(WriteAcrossTheEnd, Kind::WriteAcrossTheEnd)
VEMAR_LEFTOVER_EXPORT(LeftoverDescriptor, Kind::Descriptor)
VEMAR_LEFTOVER_EXPORT(ScaledReadAcrossTheEnd, Kind::ScaledReadAcrossTheEnd)
