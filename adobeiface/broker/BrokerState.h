#pragma once

#include "adobeiface/broker/PluginModule.h"
#include "adobeiface/exchange/NamedSemaphore.h"
#include "adobeiface/exchange/SharedMemory.h"
#include "adobeiface/filterrun/FilterRecordBlock.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/ports/PortMap.h"
#include "datastorage/pyramids/DataPyramid.h"
#include "platform/ProcessTable.h"

#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The broker's state, one group per area of its work. StubBroker is made of these groups, so each
// member keeps its plain name (broker.view, broker.inputPyramid, broker.entryPoint) while the area
// that owns it stays visible here. They are built in this order and torn down in reverse: the
// plug-in's module goes first, the exchange last (never while a module is loaded: see StubBroker).
//
// Threads. The main thread builds the groups with the broker and afterwards reads only what its
// watch and the process's end need (the atomics so marked); the worker thread owns the rest. The
// plug-in's calls come from the worker and from any thread the plug-in starts, and reach this state
// only through HostLink (BrokerLink) and the record's advance-state, each as its group says: the
// exchange in a conversation (TalkToTessaly), the buffers and the port table under their own
// locks, the flags as atomics. Once the run is closed (StubBroker::PluginRun) no call of the
// plug-in's changes any of it or reaches Tessaly.

namespace Vemar::AdobeIFace::Stub {

// The exchange with Tessaly: the worker's, and the exchange thread's while it holds a callback's
// conversation (TalkToTessaly, which the close of the run waits for); the process id is also read
// by the main thread's watch.
struct ExchangeState
{
    char* view = nullptr;
    int32_t capacity = 0; // the mapping's real size, capped at INT32_MAX
    int32_t nesting = 0;
    int32_t stop = 0; // once 1, never cleared
    std::string mappingName;
    std::unique_ptr<QElapsedTimer> clock;
    uintptr_t parentWindow = 0;
    std::unique_ptr<NamedSemaphore> master;
    std::unique_ptr<NamedSemaphore> slave;
    std::unique_ptr<SharedMemory> mapping;
    // Stored by the handshake, read by the main thread's watch: the id is stored before the flag
    // is released, and the flag is acquired before the id is read.
    std::atomic<int64_t> hostPid{-1};
    std::atomic<bool> hostPidKnown{false};
    // Tessaly's process, watched from the handshake on through a handle on it taken then: a look
    // needs no descriptor, which a plug-in that fills the table would keep from it, and an id
    // another process has by then never reads as Tessaly. Its place in the descriptor table is held
    // from the broker's start, for a table full already at the handshake.
    Platform::ProcessWatch hostWatch;
    // Set by the first look that finds Tessaly gone, which logs it (StubBroker::hostAlive): any
    // thread.
    mutable std::atomic<bool> hostEndTold{false};
    // Set by the worker when memory ran out and ended the conversation; read by the main thread
    // once the worker has ended, for the process's exit code.
    std::atomic<bool> memoryRanOut{false};
};

// The document the plug-in works on (description, pyramids, plane list), empty until the
// document reception replaces it (worker thread, between runs). During the run the plug-in's
// threads read and write its pyramids through the buffers and the ports; the image store guards
// the tiles.
struct DocumentState : RunDocument
{
    // The saved parameters Tessaly sent, as a plug-in handle (0 when none came).
    int64_t savedParametersHandle = 0;
};

// What the filter run hands the plug-in and keeps between its selectors. The worker prepares the
// record; during the run advance-state reads it on whichever thread calls, so the record's requests
// are the plug-in's to keep consistent. The buffers and ports guard themselves.
struct FilterRunState
{
    explicit FilterRunState(RunDocument& document)
        : buffers(document)
    { }

    FilterRecordBlock block;
    PluginBuffers buffers;
    PortMap ports;
    uintptr_t platformWindow = 0;
    bool parametersKnown = false;
    // Whether an advance-state of this run found a rectangle to serve or a port read or wrote
    // pixels: a plug-in that only reads the 16-bit geometry finds a document past it empty and
    // asks for nothing. Ports may be called from the plug-in's own threads.
    std::atomic<bool> pixelsRequested{false};
    // Set, under ExchangeLock and the API lock, once the plug-in's last call of the run (or of the
    // about request) has returned, just after the run's callbacks are closed: from then on the
    // callbacks of threads it left running no longer talk to Tessaly (read by them, hence atomic).
    std::atomic<bool> runOver{false};
    // What the plug-in handed back as its descriptor, as it was at the close (worker thread).
    std::vector<uint8_t> descriptorHandedBack;
    // The plug-in's error text (a Pascal string) that the record points to.
    unsigned char errorString[256] = {};
};

// The loaded plug-in (worker thread; the call count is read by any thread).
struct PluginState
{
    PluginModule module;
    PluginEntryProc entryPoint = nullptr;
    // Calls into the plug-in under way (PluginCall), a whole run until its result has gone out
    // counting as one (PluginRun): meanwhile messages that would call it again or start the
    // conversation over are refused, also when a thread of the plug-in's meets them in a
    // conversation of its own (read there, hence atomic).
    std::atomic<int> pluginCalls{0};
    bool pluginBusy() const { return pluginCalls.load() > 0; }
};

} // namespace Vemar::AdobeIFace::Stub
