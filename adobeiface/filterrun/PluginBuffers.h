#pragma once

#include "adobeiface/filterrun/ByteBuffer.h"
#include "adobeiface/filterrun/InputReadAhead.h"
#include "adobeiface/filterrun/OutputGathering.h"
#include "adobeiface/filterrun/OutputMemoryAhead.h"
#include "adobeiface/filterrun/OutputStoreQueue.h"
#include "adobeiface/filterrun/PlaneFormats.h"
#include "adobeiface/filterrun/RunDocument.h"
#include "adobeiface/filterrun/ServedOutputRecord.h"
#include "adobeiface/interface/FilterRecord.h"
#include "datastorage/geometry/DataRect.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// The plug-in's input, output and mask buffers and the advance-state that fills them. Each
// advance-state first stores what the plug-in wrote into the previous output buffer, then serves
// the record's three requests: the planes lo..hi of a rectangle interleaved, in the plug-in's
// sample ranges, the input from the pyramid level its rate selects (nearest samples for a rate
// between levels), the part outside the image padded as asked; the output from level 0, unpadded;
// the mask's 8-bit samples.
//
// Every request comes from the plug-in: a plane range outside the plane list, an inverted
// rectangle, a buffer whose byte counts would not fit 32 bits and a rate of 0 or less are refused
// with a clear message and the result -50, and the refused request's data pointer is null. The
// buffers start zeroed for every request, so nothing stale reaches the plug-in or the document.
// A plane range that reaches the transparency entry (14) of a document with colour planes reads
// and writes that plane from the transparency pyramids, in the same interleaved buffer.
//
// Three parts do the work behind the requests: the store queue stores the outputs handed back, on
// a thread of its own; the gathering holds the bands or pieces of a tile row until the row goes
// to the queue; the served-output record knows where the output still holds the input's samples.
//
// An output is handed back by the next advance-state, in whichever of the plug-in's calls it comes,
// finish included; after the plug-in's last call, what was handed back is stored before the result
// is judged (closeRun, finishStores). An output still pending when the last call returns was never
// handed back and stays unwritten: a plug-in that asks for an output in finish must call
// advance-state once more before it returns.
//
// Threads. Every public call but the ports' memory ahead (a lock of its own) and the ports' write
// turn holds the buffers' lock from start to end, and the parts are touched only under it: the
// run's thread (advance-state from the run loop and from the plug-in's calls) and a channel port's
// call on any of the plug-in's threads, which settles the outputs here before it reads or writes,
// take turns. Only the settle is under this lock: the port's own pixel copy runs after it, beside
// the next advance-state. A port's write and a store take turns of their own (portWriteTurn, held
// across the write; the store thread holds it across each store), so that the outputs handed back
// meanwhile are stored before or after it, never into its tiles at the same time. Reads beside a
// writer of the same tiles are sound, as the image store pins a tile and copies a shared one
// before it writes: the advance-state's reads of the output, and the ports' reads, which reach the
// input, the mask and the pyramids the plug-in made, never the output's. The store thread writes
// the outputs into the output pyramids' level 0 and keeps the queue's bookkeeping under the
// queue's lock; it never takes this one. Once the run is closed, an advance-state from a thread
// the plug-in left running answers -1 and touches nothing.

namespace Vemar::AdobeIFace::Stub {

// The result of a request refused as malformed.
constexpr int32_t kAdvanceRefused = -50;
// The result of an advance-state after the plug-in's last call.
constexpr int32_t kAdvanceAfterRun = -1;

class PluginBuffers
{
public:
    explicit PluginBuffers(RunDocument& document);
    // Waits for the outputs still being stored.
    ~PluginBuffers();
    PluginBuffers(const PluginBuffers&) = delete;
    PluginBuffers& operator=(const PluginBuffers&) = delete;

    // 0; -1 when a request with padding -3 leaves the filter rectangle, and after closeRun;
    // kAdvanceRefused for a malformed request. The requests after a failing one keep their record
    // fields. The previous output is stored on a thread of its own while the requests are served
    // and the plug-in works: whatever reads or writes the output pyramids settles first (a request
    // over pixels still being stored waits for them; channel ports settle through the broker). A
    // store that failed throws from every later call here that needs the stores, to the end of
    // the run.
    int32_t advanceState(FilterRecord& record);
    // Drops the input read ahead, if any, stores the pending output, if any, and waits until every
    // output is stored.
    void writeBackOutput();
    // Waits until every output handed back is stored; throws what a store threw.
    void settle();
    // Something else (a channel port, on any of the plug-in's threads) is about to read or write
    // the output pyramids: settles, and from then on the output's tiles are looked at, not taken
    // from the stores' record.
    void outputOpenedElsewhere();
    // A channel port is about to write into a pyramid, and has written: the tile memory its next
    // writes take is made present ahead on helper threads, as it is for the stores. A port's write
    // fills new tiles on the plug-in's thread, which would otherwise wait for every page itself.
    // Port writes take turns (the API lock); the memory left over goes back in closeRun, after
    // which no port writes.
    void portWriting();
    void portWrote();
    // Waits until the memory queued ahead of the ports' writes is present; the pieces queued so
    // far in this run (tests).
    std::size_t portPiecesAhead();
    // A channel port is about to write pixels (after settling, on any of the plug-in's threads):
    // the store under way, if any, ends first, and none begins while the lock is held. Taken
    // without the buffers' lock: it waits for that one store alone.
    std::unique_lock<std::mutex> portWriteTurn() { return stores_.portTurn(); }
    // The stores' watch (tests; before the first output is handed back).
    void watchStores(OutputStoreQueue::StoreWatch watch) { stores_.watchStores(std::move(watch)); }
    // The input read ahead, if any, is dropped and the outputs handed back so far are stored (a
    // pending one stays unwritten): after a band walk that failed.
    void dropReadAheadAndSettle();
    // The plug-in's last call has returned: an advance-state under way ends first, and any later
    // one, from a thread the plug-in left running, answers -1 and touches nothing. The memory made
    // present ahead of the ports' writes and not taken goes back.
    void closeRun();
    // Stores what was handed back (an output still pending stays unwritten), waits until it is
    // stored and gives back the memory made present ahead; throws what a store threw.
    void finishStores();
    // After the run: gives back the memory of the buffers, which the next requests would take
    // again, so that it is not held while the result goes out. The plug-in's data pointers are
    // cleared with it.
    void releaseMemory(FilterRecord& record);
    bool outputPending() const;

private:
    // The work of the calls above, the lock held.
    void settleLocked();
    // The input and output requests, in samples of type e (the input's).
    int32_t serveInput(FilterRecord& record, const DataStorage::DataRect& f, DataStorage::ChannelType e);
    int32_t serveOutput(FilterRecord& record, const DataStorage::DataRect& f, DataStorage::ChannelType e);
    int32_t serveMask(FilterRecord& record, const DataStorage::DataRect& f);
    // The output buffer for request r: its place in the tile row's gathering, or output_ sized
    // for it (zeroed unless overwritten).
    uint8_t* placeOutput(
        const DataStorage::DataRect& r, const OutputKey& key, int32_t total, bool overwritten, bool mayGather);
    // Whether the output request r (planes lo..hi, total bytes, every byte read) still holds
    // the samples just served as input.
    bool outputIsInputServed(
        const DataStorage::DataRect& r, int32_t lo, int32_t hi, int32_t total, const PlaneFormats& formats);
    // Reads v, the part of the output request r inside the image, from level 0 into out.
    void readOutput(uint8_t* out, const DataStorage::DataRect& r, const DataStorage::DataRect& v, int32_t rowBytes,
        int32_t columnBytes, int32_t total, bool overwritten, const PlaneFormats& formats, DataStorage::ChannelType e);
    // The previous output, handed to the store thread unless it came back as it was served (or
    // kept in the tile row's gathering).
    void queueOutput();
    // Waits until no output handed back covers a pixel of r (from the gathering or the stores).
    void waitForStoresOver(const DataStorage::DataRect& r);
    // The rectangle of the output's first level (the image's, else the transparency's), if any.
    std::optional<DataStorage::DataRect> outputBounds();
    const PlaneFormats& formatsFor(int32_t lo, int32_t hi, DataStorage::ChannelType type)
    {
        return formats_.formatsFor(document_, lo, hi, type);
    }
    // Whether reading the request r (v of it inside the image) from the level given of the two
    // pyramids fills every byte of the buffer: the image covers the whole request and every
    // entry's channel is there to be read (a missing Alpha reads as opaque; a missing
    // transparency pyramid leaves its entries unread).
    bool fillsEveryByte(const DataStorage::DataRect& r, const DataStorage::DataRect& v, const PlaneFormats& formats,
        DataStorage::DataPyramid& image, DataStorage::DataPyramid& transparency, int32_t level);
    // The document's element type and the channels a level of it holds, looked up once a run.
    DataStorage::ChannelType elementType();
    const DataStorage::ChannelSet& channelsOf(const DataStorage::PyramidLevel& level);

    RunDocument& document_;
    // Held through every public call: the run's thread walks bands through advance-state while a
    // port call, on whichever thread of the plug-in made it, settles the outputs. The store
    // thread never takes it.
    mutable std::mutex mutex_;
    PlaneFormatsCache formats_;
    // A run's document keeps its pyramids, their channels and its element type from the first
    // request to the close (another document comes only between runs, and the buffers serve one
    // run). Asked under the levels' locks at every request, they cost a wait for the lock's cache
    // line, which the helpers reading and storing tiles take all the time. A deque: the sets
    // handed out stay where they are.
    std::optional<DataStorage::ChannelType> elementType_;
    std::deque<std::pair<const DataStorage::PyramidLevel*, DataStorage::ChannelSet>> channelsOf_;
    ByteBuffer input_;
    ByteBuffer output_;
    ByteBuffer mask_;
    ByteBuffer staging_;
    // The output buffer served last, until it is handed back.
    bool pending_ = false;
    // After the plug-in's last call: nothing more is served.
    bool closed_ = false;
    DataStorage::DataRect outRect_;
    OutputKey outKey_;
    // Where the output served last lies (output_, or its place in the gathering), and its size.
    const uint8_t* outData_ = nullptr;
    std::size_t outBytes_ = 0;
    // The plug-in's probable next input, read while it works on this one.
    InputReadAhead readAhead_;
    ServedOutputRecord record_{document_};
    OutputStoreQueue stores_{document_};
    OutputGathering gathering_{stores_};
    // The memory ahead of the ports' writes, from the run's first write to its close. A lock of
    // its own: a port's write does not wait for an advance-state under way.
    std::mutex portMutex_;
    std::unique_ptr<OutputMemoryAhead> portAhead_;
};

} // namespace Vemar::AdobeIFace::Stub
