#pragma once

#include "adobeiface/broker/PluginModule.h"
#include "adobeiface/exchange/NamedSemaphore.h"
#include "adobeiface/exchange/SharedMemory.h"
#include "adobeiface/interface/PluginTypes.h"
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
};

// The document the plug-in works on, empty until the document reception replaces them. They are
// built on the main thread with the broker.
struct DocumentState
{
    DataStorage::DataPyramid inputPyramid;
    DataStorage::DataPyramid outputPyramid; // becomes a shared copy of the input
    DataStorage::DataPyramid inputTransparency;
    DataStorage::DataPyramid outputTransparency;
    DataStorage::DataPyramid maskPyramid;
    // Seam: the HostDocumentInfo comes with the document reception.
    bool transparencyWritten = false;
};

// What the filter run hands the plug-in and keeps between its selectors.
struct FilterRunState
{
    // Seam: the FilterRecordBlock comes with the filter run. Its constructor takes the monitor
    // description from the colour bridge (the profile manager's "*SCREEN0"); the broker builds it
    // on the main thread, before the clock starts. Then the input, output and mask buffers and the
    // plane list.
    uintptr_t platformWindow = 0;
    int64_t savedParameters = 0;
    bool parametersKnown = false;
    // Seam: the error string, the pending output with its saved geometry, the port map and the
    // port pyramids come with the filter run and the channel ports.
};

// The loaded plug-in (worker thread).
struct PluginState
{
    PluginModule module;
    PluginEntryProc entryPoint = nullptr;
    // While a call into the plug-in runs, messages that would call it again are refused.
    bool pluginBusy = false;
};

} // namespace Vemar::AdobeIFace::Stub
