#pragma once

#include "adobeiface/exchange/MessageCenter.h"
#include "adobeiface/exchange/NamedSemaphore.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/exchange/SharedMemory.h"
#include "datastorage/pyramids/DataPyramid.h"

#include <QElapsedTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The one broker of the process: it owns the exchange with Tessaly (mapping and semaphores), the
// loaded plug-in and, with the filter run, the document and the records handed to the plug-in.
// The main thread builds it before the worker thread starts and deletes it only after the worker
// has ended; the worker thread runs its message loop and every call into the plug-in.
//
// Still to come with the document and the filter run: the host document description, the filter
// record block with the monitor description from the colour bridge, the plug-in buffers, the
// plane list and the channel ports. Their places are marked below; the loop already routes 3019
// and 3020 to Process_HostDocumentData and Process_RunFilter.

namespace Vemar::AdobeIFace::Stub {

class StubBroker : public MessageCenter<StubBroker>
{
public:
    // Opens the mapping; throws std::runtime_error "Error opening file mapping object" or
    // "Error mapping view (open)".
    StubBroker(const std::string& mappingName, uintptr_t parentWindow);
    ~StubBroker();
    StubBroker(const StubBroker&) = delete;
    StubBroker& operator=(const StubBroker&) = delete;

    int32_t elapsedMs() const;

    // Message handlers (worker thread).
    void Process_Handshake(bool& finished);
    void Process_LoadPlugin(bool& finished);
    bool Process_AboutBox();
    void Process_HostDocumentData();
    void Process_RunFilter(bool& finished);
    bool loadPlugin(const std::string& modulePath, const std::string& entryName);
    // Frees the plug-in module when one is loaded.
    void unloadModule();

    // Called by the message loop for the message in the area.
    void dispatch(int32_t code, bool& finished);
    // Between the slices of a wait: the worker thread's own events, and whether Tessaly still runs.
    void processThreadEvents();
    bool hostAlive() const;

    // The process id the handshake stored; read by the main thread's watch. The id is stored
    // before the flag is released, and the flag is acquired before the id is read.
    bool hostKnown() const { return hostPidKnown.load(std::memory_order_acquire); }
    int64_t hostProcessId() const { return hostPid.load(std::memory_order_relaxed); }
    bool pluginLoaded() const { return entryPoint != nullptr; }

    // --- Exchange state (worker thread) ---
    char* view = nullptr;
    int32_t capacity = 0; // the mapping's real size, capped at INT32_MAX
    int32_t nesting = 0;
    int32_t stop = 0; // once 1, never cleared
    // The document the plug-in works on, empty until the document reception replaces them. They
    // are built on the main thread with the broker and outlive everything declared after them.
    DataStorage::DataPyramid inputPyramid;
    DataStorage::DataPyramid outputPyramid; // becomes a shared copy of the input
    DataStorage::DataPyramid inputTransparency;
    DataStorage::DataPyramid outputTransparency;
    DataStorage::DataPyramid maskPyramid;
    // Seam: the HostDocumentInfo comes with the document reception.
    bool transparencyWritten = false;
    std::string mappingName;
    std::unique_ptr<QElapsedTimer> clock;
    uintptr_t parentWindow = 0;
    std::unique_ptr<NamedSemaphore> master;
    std::unique_ptr<NamedSemaphore> slave;
    std::unique_ptr<SharedMemory> mapping;
    std::atomic<int64_t> hostPid{-1};
    std::atomic<bool> hostPidKnown{false};
    PluginEntryProc entryPoint = nullptr;
    // Seam: the FilterRecordBlock comes with the filter run. Its constructor takes the monitor
    // description from the colour bridge (the profile manager's "*SCREEN0"); the broker builds
    // it here, on the main thread, before the clock starts. Then the input, output and mask
    // buffers and the plane list.
    uintptr_t platformWindow = 0;
    int64_t savedParameters = 0;
    bool parametersKnown = false;
    // Seam: the error string, the pending output with its saved geometry, the port map and the
    // port pyramids come with the filter run and the channel ports.
    void* module = nullptr;

private:
    // Marks a call into the plug-in: while it runs, messages that would call the plug-in again
    // are refused.
    class PluginCall;
    bool pluginBusy_ = false;
    void loadSteps(bool& finished);
    void aboutSteps();
    void callPlugin(int16_t selector, void* parameterBlock, int16_t* result);
};

// The process-wide broker.
void CreateBroker(const std::string& mappingName, uintptr_t parentWindow);
void DestroyBroker();
StubBroker* GetBroker();

// Whether Tessaly's process still runs; an id outside 1..INT_MAX counts as gone.
bool IsHostAlive(int64_t processId);
// Frees the plug-in module and empties the plug-in's memory tables (end of the worker thread).
void UnloadPlugin();

// The exchange operations on the global broker, for the plug-in callbacks. Without a broker there
// is no exchange: each throws DummyException.
void RoundTripNested();
void SendRequestByte(int32_t code, bool request);
void SendBlock(const std::vector<uint8_t>& block, bool nested);
void SendBlock(const void* data, uint32_t size, bool nested);
void ReceiveBlock(std::vector<uint8_t>& block);
void ReceiveBlockInto(void* buffer, uint32_t size);
// Colour picking through the global broker.
QColor RequestColor(const QColor& colour);

// Each value truncated toward zero, in order.
std::array<int32_t, 4> TruncateToInt4(double a, double b, double c, double d);

} // namespace Vemar::AdobeIFace::Stub
