#pragma once

#include "adobeiface/broker/BrokerState.h"
#include "adobeiface/exchange/MessageCenter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The one broker of the process: it owns the exchange with Tessaly (mapping and semaphores), the
// loaded plug-in and, with the filter run, the document and the records handed to the plug-in.
// The main thread builds it before the worker thread starts and destroys it only after the worker
// has ended; the worker thread runs its message loop and every call into the plug-in.
//
// Its work is spread over one file per area, each named after it:
//   StubBroker.cpp        construction, destruction and the clock
//   BrokerLifetime.cpp    the process-wide instance: CreateBroker, DestroyBroker, BrokerScope
//   BrokerExchange.cpp    the message loop's dispatch, Tessaly's liveness, the exchange for callbacks
//   BrokerHandshake.cpp   the handshake, loading and unloading the plug-in
//   PluginCall.cpp        every call into the plug-in and what the host puts back after it
//   BrokerAbout.cpp       the about request
//   BrokerDocument.cpp    document reception and the result (3019)
//   BrokerFilterRun.cpp   the filter record and the run (3020)
// and its state in groups (BrokerState.h).

namespace Vemar::AdobeIFace::Stub {

class StubBroker : public MessageCenter<StubBroker>,
                   public ExchangeState,
                   public DocumentState,
                   public FilterRunState,
                   public PluginState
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

    // The process id the handshake stored; read by the main thread's watch.
    bool hostKnown() const { return hostPidKnown.load(std::memory_order_acquire); }
    int64_t hostProcessId() const { return hostPid.load(std::memory_order_relaxed); }
    bool pluginLoaded() const { return entryPoint != nullptr; }

    // The document's title, for the property callbacks.
    const QString* documentTitle() const { return &info.title; }
    // Sends the result of a successful run: the output channels blended through the selection
    // and, for CMYK, inverted back, then the transparency.
    void SendResult();

private:
    // Marks a call into the plug-in for its duration.
    class PluginCall;
    void loadSteps(bool& finished);
    void aboutSteps();
    // Calls the plug-in's entry point. A fault that a callback kept while the plug-in ran (a broken
    // exchange, Tessaly gone) is thrown here, once the plug-in's frames are left.
    void callPlugin(int16_t selector, void* parameterBlock, int16_t* result);
    // The same with the plug-in's own data word, kept from selector to selector of a run.
    void callPlugin(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result);
    // 5003: asks Tessaly for the document's next block.
    void askNextBlock();
    // One channel as a result block, read from its tiles chunk by chunk.
    void sendChannelBlock(const DataStorage::DataChannel& channel);
    // The filter record's fields from the document, before the first selector.
    void prepareRecord();
    DataStorage::ChannelType elementTypeOfInput() const;
    void sendResultMessage(int16_t result);
    void sendDescriptor();
};

// The process-wide broker. CreateBroker builds it (throwing as the constructor does, leaving none)
// and DestroyBroker destroys it; the broker is owned in between, never left to a raw pointer.
void CreateBroker(const std::string& mappingName, uintptr_t parentWindow);
void DestroyBroker();
StubBroker* GetBroker();
// The broker for a callback that must talk to Tessaly: without one the exchange is gone, and the
// callback ends as a broken exchange does (DummyException, kept by the callback boundary).
StubBroker& ExchangeBroker();

// The process-wide broker for a scope: created with it, destroyed when it ends (the main
// function's, after the worker has ended).
class BrokerScope
{
public:
    BrokerScope(const std::string& mappingName, uintptr_t parentWindow);
    ~BrokerScope();
    BrokerScope(const BrokerScope&) = delete;
    BrokerScope& operator=(const BrokerScope&) = delete;
    StubBroker& broker() const { return *GetBroker(); }
};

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

// The colour channels (1..16 but Alpha and the transparency plane) of the pyramid's current
// level, or of the level, become the type's maximum minus the sample. Throws std::runtime_error
// when the level's element type has no invert operation.
void InvertColorChannels(DataStorage::DataPyramid& pyramid);
void InvertLevelColorChannels(DataStorage::PyramidLevel& level);

// The filter record's advance-state and host procedures.
OSErr AdvanceStateProc();
void HostProc(int16_t selector, intptr_t* data);

// Each value truncated toward zero, in order.
std::array<int32_t, 4> TruncateToInt4(double a, double b, double c, double d);

} // namespace Vemar::AdobeIFace::Stub
