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

#include <QElapsedTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The broker's state, one group per area of its work. StubBroker is made of these groups, so each
// member keeps its plain name (broker.view, broker.inputPyramid, broker.entryPoint) while the area
// that owns it stays visible here. They are built in this order and torn down in reverse: the
// plug-in's module goes first, the exchange last.

namespace Vemar::AdobeIFace::Stub {

// The exchange with Tessaly (worker thread, apart from the process id the main thread watches).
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
    // Set by the worker when memory ran out and ended the conversation; read by the main thread
    // once the worker has ended, for the process's exit code.
    std::atomic<bool> memoryRanOut{false};
};

// The document the plug-in works on (description, pyramids, plane list), empty until the
// document reception replaces it. Built on the main thread with the broker.
struct DocumentState : RunDocument
{
    // The saved parameters Tessaly sent, as a plug-in handle (0 when none came).
    int64_t savedParametersHandle = 0;
};

// What the filter run hands the plug-in and keeps between its selectors.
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
    // about request) has returned: from then on the ports of threads it left running answer -1 and
    // their callbacks no longer talk to Tessaly (read by them, hence atomic).
    std::atomic<bool> runOver{false};
    // The plug-in's error text (a Pascal string) that the record points to.
    unsigned char errorString[256] = {};
};

// The loaded plug-in (worker thread).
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
