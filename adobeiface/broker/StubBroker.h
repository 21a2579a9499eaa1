#pragma once

#include "adobeiface/broker/BrokerState.h"
#include "adobeiface/exchange/MessageCenter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
class TileMemoryExhausted;
}

// The one broker of the process: it owns the exchange with Tessaly (mapping and semaphores), the
// loaded plug-in and, with the filter run, the document and the records handed to the plug-in.
// The main thread builds it before the worker thread starts. It destroys it only after the worker
// has ended and only when no plug-in module was loaded; otherwise (and when the worker is still
// busy after the end's wait) the process ends without destroying it, since threads the plug-in
// started may still call back. The worker thread runs its message loop and every call into the
// plug-in; the plug-in's callbacks, from the worker or from its own threads, reach the broker only
// through HostLink and the record, as BrokerState.h says for each group.
//
// Its work is spread over one file per area, each named after it:
//   StubBroker.cpp        construction, destruction and the clock
//   BrokerLifetime.cpp    the process-wide instance: CreateBroker, DestroyBroker, BrokerScope
//   BrokerLink.cpp        the broker as the callbacks' HostLink
//   BrokerExchange.cpp    the message loop's dispatch and Tessaly's liveness
//   BrokerHandshake.cpp   the handshake and loading the plug-in
//   PluginCall.cpp        every call into the plug-in and what the host puts back after it
//   BrokerAbout.cpp       the about request
//   BrokerDocument.cpp    document reception and sending the result (3019)
//   BrokerFilterRun.cpp   the filter record and the run (3020)
// and its state in groups (BrokerState.h).

namespace Vemar::AdobeIFace::Stub {

class ResultBlocks;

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
    // Lets go of the plug-in module, which stays in the process (PluginModule).
    void releaseModule();

    // Called by the message loop for the message in the area.
    void dispatch(int32_t code, bool& finished);
    // Whether memory ran out and ended the conversation (main thread, after the worker ended).
    bool ranOutOfMemory() const { return memoryRanOut.load(); }
    // Between the slices of a wait: the worker thread's own events (none on the exchange's thread,
    // which holds the callbacks' conversations), and whether Tessaly still runs (as the watch the
    // handshake began says; any thread: the main thread's watch asks it too). The first look that
    // finds it gone says so in the log, whichever thread looks: "StubBroker: Host process ( <id> )
    // is not running anymore -- exiting".
    void processThreadEvents();
    bool hostAlive() const;
    // Whether a look has found Tessaly gone (and said so). Any thread.
    bool hostEndSeen() const { return hostEndTold.load(); }

    // The process id the handshake stored; read by the main thread's watch.
    bool hostKnown() const { return hostPidKnown.load(std::memory_order_acquire); }
    int64_t hostProcessId() const { return hostPid.load(std::memory_order_relaxed); }
    bool pluginLoaded() const { return entryPoint != nullptr; }
    // Whether a plug-in module was ever loaded (a later load or a failed one does not undo that):
    // its code may run on threads it started, and call back, until the process ends, so the
    // process ends without destroying anything those threads could reach.
    bool pluginCodeMayRun() const { return module.codeMayRun(); }

    // The document's title, for the property callbacks.
    const QString* documentTitle() const { return &info.title; }
    // Makes whole what the result of a successful run sends, before the result message announces
    // it: the output channels blended through the selection and, for CMYK, inverted back
    // (FinishResult), and the transparency in the type Tessaly sent it in; and takes, in blocks,
    // the channels' snapshots and what sending them takes. 0 when done, else the run's failure
    // code, logged (memory that ran out is kept for the exit code too).
    int16_t prepareResult(ResultBlocks& blocks);
    // Sends the result prepareResult made: the output channels, then the transparency, each read
    // from its tiles.
    void SendResult(ResultBlocks& blocks);

private:
    // The document while it arrives (BrokerDocument.cpp).
    struct ReceivedDocument;
    void receiveSavedParameters(ReceivedDocument& received);
    void makeDocumentPyramids(ReceivedDocument& received);
    // The pixel blocks' chunks between the mapping and the tiles (BrokerDocument.cpp).
    class ImageChunkStore;
    // A pixel block and the channel rectangle it fills.
    struct StreamedBlock;
    // The image channels, the mask and the transparency, each straight into its tiles.
    void receivePixelBlocks(ReceivedDocument& received);
    // One block, which must hold exactly the rectangle's samples, through the store.
    void receiveStreamedBlock(const StreamedBlock& block, ImageChunkStore& store);
    void adoptDocument(ReceivedDocument& received);
    void dispatchMessage(int32_t code, bool& finished);
    // Logs, once, that memory ran out, and keeps it for the exit code.
    void reportMemoryRanOut(int32_t code, const char* what);
    // What the system's refusal of memory is said as in that line.
    static constexpr const char* kNoMoreMemory = "the system gave no more memory";
    // What the tile memory's failure says, with the figures that bound the process's memory
    // (Platform::memoryRanOutText) when it says no more than that no block could be made or
    // evicted; into out (size bytes), without allocating beyond reading the figures.
    static void memoryRanOutText(const DataStorage::TileMemoryExhausted& failure, char* out, std::size_t size) noexcept;
    // Marks a call into the plug-in for its duration.
    class PluginCall;
    // The plug-in's run, or its about call (below).
    class PluginRun;
    // The handshake's watch of Tessaly from now on, by its id where the system gives no process
    // handles (said once in the log); a Tessaly that cannot be watched at all ends the
    // conversation, logged.
    void watchHost(int64_t processId);
    void loadSteps(bool& finished);
    void aboutSteps();
    // Calls the plug-in's entry point. A fault that a callback kept while the plug-in ran (a broken
    // exchange, Tessaly gone) is thrown here, once the plug-in's frames are left.
    void callPlugin(int16_t selector, void* parameterBlock, int16_t* result);
    // The same with the plug-in's own data word, kept from selector to selector of a run.
    void callPlugin(int16_t selector, void* parameterBlock, intptr_t* data, int16_t* result);
    // Throws the fault a callback kept, if any, saying so in the log (selector: the plug-in's
    // last call), unless Tessaly's end was seen and said, which is then the reason.
    void throwCallbackFault(int16_t selector);
    // 5003: asks Tessaly for the document's next block.
    void askNextBlock();
    // One of the result's blocks, read from its tiles chunk by chunk.
    void sendResultBlock(ResultBlocks& blocks, std::size_t block);
    // The filter record's fields from the document, before the first selector.
    void prepareRecord();
    // The selectors of a run, then what the plug-in handed back stored; the plug-in's result. The
    // run is closed once they have returned.
    int16_t runSelectors(FilterRecord& record, PluginRun& run);
    DataStorage::ChannelType elementTypeOfInput() const;
    void sendResultMessage(int16_t result);
    // The descriptor the plug-in handed back (its handle's bytes behind their count, or the empty
    // count), taken when its last call has returned (the run's close, under ApiLock); what
    // sendDescriptor sends.
    void keepDescriptorHandedBack();
    void sendDescriptor();
};

// The plug-in's run (or its about call), from before its first call until its result has gone out
// (PluginCall.cpp). While it lives, Tessaly's requests that would start the conversation over (a
// handshake), call the plug-in again or replace its module or document are protocol faults, also
// when a thread of the plug-in's meets them in a conversation of its own between the plug-in's
// calls, and when the worker meets them while the result goes out. Its close, once the plug-in's
// last call has returned (or when a failure leaves the scope by an exception):
//   - under ExchangeLock, then ApiLock (so after a conversation and a locked call under way),
//     closes the run's callbacks, marks the run over and takes the descriptor the plug-in handed
//     back, which is what Tessaly gets. Every later call of the plug-in's gets its procedure's
//     fault code and reads and writes nothing (ports and advance-state -1, handle and buffer
//     procedures as when memory runs out, descriptor procedures -50); progress does nothing, the
//     cancel test answers "cancel" and the other conversations with Tessaly fail;
//   - waits, holding no lock, for every call under way, locked or not, so that a failure one of
//     them keeps is found by the caller's look for kept faults afterwards.
// Worker thread.
class StubBroker::PluginRun
{
public:
    explicit PluginRun(StubBroker& broker);
    ~PluginRun();
    PluginRun(const PluginRun&) = delete;
    PluginRun& operator=(const PluginRun&) = delete;

    void close();

private:
    StubBroker& broker_;
    bool closed_ = false;
};

// The process-wide broker. CreateBroker starts the exchange's thread (StartExchangeThread) and
// builds it (throwing as those do, leaving none)
// and DestroyBroker destroys it; the broker is owned in between, never left to a raw pointer.
void CreateBroker(const std::string& mappingName, uintptr_t parentWindow);
void DestroyBroker();
// The broker, or null. Callbacks reach the broker's exchange and state through HostLink instead.
StubBroker* GetBroker();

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

// Whether the process of that id still runs, through a watch (Platform::ProcessWatch) taken for the
// question and let go after; an id outside 1..INT_MAX, and one that cannot be watched, count as
// gone. The broker's watch of Tessaly answers the same way through the handle it holds from the
// handshake on, and Tendril asks that one instead: a later question by the id could find another
// process.
bool IsHostAlive(int64_t processId);
// How long the close of the plug-in's run may wait for the calls still under way while plug-in code
// runs inside one: the events a thread of the plug-in's serves while it waits for its talk, which
// may never return. What the host's own code does in a call (a port's read or write, however slow
// the machine) ends by itself and is waited for as long as it takes. Both counts are of the time
// the process could run (Platform::RunningClock): a stop is no fault, and adds one look's cap at
// most.
constexpr int kRunCloseBoundMs = 10000;
// Whether the close under way has waited longer than that. Any thread.
bool RunCloseOverdue();
// Whether plug-in code has held a call under way as long: one serving of events by a thread that
// waits for its talk has lasted that long (TalkEventsHeld). Any thread.
bool PluginCodeHoldsACall();
// Whether both hold: the close waits for plug-in code that may never return. The first time, logs
// what the plug-in's threads are still inside; the process then ends as when the worker is still
// busy. Any thread.
bool RunCloseHeldByPluginCode();
// Lets go of the plug-in module and empties the plug-in's memory tables: the worker thread's end when
// no module was ever loaded (once one was, it stays with what it was given: pluginCodeMayRun).
void UnloadPlugin();

} // namespace Vemar::AdobeIFace::Stub
