#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/filterrun/ResultBlocks.h"
#include "adobeiface/filterrun/RunResult.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "datastorage/tiles/TileMemoryExhausted.h"
#include "datastorage/tiles/TileMemoryPrefault.h"
#include "datastorage/transfers/BandRing.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "kernels/StreamedCopy.h"
#include "platform/PageMemory.h"
#include "platform/ProcessorCount.h"
#include "platform/SystemMemory.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

constexpr int32_t kImageKinds = ChannelKind_Color | ChannelKind_Special;

int64_t blockBytes(const DataRect& r, ChannelType type)
{
    if (r.isEmpty())
        return 0;
    return r.width() * r.height() * channelTypeElementSize(type);
}

} // namespace

// The document as it arrives, built aside and taken over only when the whole document has
// arrived, so a refused block never leaves a partial document behind.
struct StubBroker::ReceivedDocument
{
    HostDocumentInfo info;
    std::vector<uint8_t> block;
    QSize size;
    HandleRecord saved;
    bool haveSaved = false;
    DataPyramid input;
    DataPyramid mask;
    DataPyramid transparency;
};

namespace {

// A channel and its stream writer, the bytes queued for it and those it has stored, and its stream's
// geometry, which tells the rows of those bytes without asking the writer (on a store thread).
struct QueuedWriter
{
    QueuedWriter(std::unique_ptr<ChannelStreamWriter> w, DataChannel& c, const DataRect& rect, int32_t size)
        : writer(std::move(w))
        , channel(&c)
        , elementSize(size)
        , bands(rect, size)
    { }

    std::unique_ptr<ChannelStreamWriter> writer;
    DataChannel* channel = nullptr;
    int32_t elementSize = 0;
    ChannelStreamBands bands;
    uint64_t queued = 0;
    uint64_t stored = 0;
};

} // namespace

void StubBroker::askNextBlock()
{
    writeMessage(kMsgNextBlock, 0, kByteMessageLength);
    RoundTripNested();
}

void StubBroker::Process_HostDocumentData()
{
    // A document while the plug-in runs would rebuild what it works on; one document per process.
    if (entryPoint == nullptr || pluginBusy() || inputPyramid.levelCount() > 0)
        fault();
    // The run that comes with the document describes the monitor: made meanwhile.
    block.describeMonitorAhead();
    ReceivedDocument received;
    askNextBlock();
    ReceiveBlock(received.block);
    if (!received.info.parse(received.block))
        fault();
    received.block.clear();
    received.block.shrink_to_fit();
    askNextBlock();

    const DataRect w = received.info.workingArea();
    received.size = QSize(int32_t(w.width()), int32_t(w.height()));
    if (received.info.savedParameters)
        receiveSavedParameters(received);
    makeDocumentPyramids(received);
    receivePixelBlocks(received);
    adoptDocument(received);
}

void StubBroker::receiveSavedParameters(ReceivedDocument& received)
{
    std::vector<uint8_t>& block = received.block;
    ReceiveBlock(block);
    int32_t length = -1;
    if (block.size() >= 4)
        std::memcpy(&length, block.data(), 4);
    if (length < 0 || static_cast<uint64_t>(length) > block.size() - 4) {
        qCritical("Process_HostDocumentData: the saved parameters' size does not match their block\n");
        fault();
    }
    if (length != 0) {
        received.saved.bytes.assign(block.begin() + 4, block.begin() + 4 + length);
        received.saved.size = length;
        received.haveSaved = true;
    }
    askNextBlock();
}

void StubBroker::makeDocumentPyramids(ReceivedDocument& received)
{
    const HostDocumentInfo& info = received.info;
    const PixelFormat imageFormat(info.imageChannels, info.elementType);
    const QString problem = DataPyramid::formatProblem(imageFormat, bool(info.palette));
    if (!info.palette && !problem.isEmpty()) {
        qCritical("Process_HostDocumentData: %s\n", qUtf8Printable(problem));
        fault();
    }
    DataPyramid input = info.palette ? DataPyramid(info.palette, received.size, info.profile)
                                     : DataPyramid(info.imageChannels, info.elementType, received.size, info.profile);
    received.input.swap(input);
    if (info.hasMask) {
        DataPyramid made(info.maskType, received.size);
        received.mask.swap(made);
    }
    if (info.hasTransparency) {
        DataPyramid made(info.elementType, received.size);
        received.transparency.swap(made);
    }
}

// The pixel blocks' chunks on their way from the mapping into the tiles: copied out into the
// ring as they come and stored behind their arrival by threads of their own, where there are
// processors for them, while helpers make the tile memory the queued chunks will fill present
// (receivePixelBlocks says why); else stored as they come. Its calls come from the worker
// thread; the ring, the writers' list and what the store met are shared with the store threads
// under mutex_. Once a writer has been added only the store threads use it: its bands, which
// lie whole in the ring, go to its channel's tiles side by side (each tile is in one band); its
// runs of bytes, where the ring cannot hold its bands, go through the writer one after another.
class StubBroker::ImageChunkStore
{
public:
    explicit ImageChunkStore(StubBroker& broker)
        : broker_(broker)
        , prefault_(std::min(Platform::usableProcessorCount() - 2, TileMemoryPrefault::MaxHelpers))
    {
        if (Platform::usableProcessorCount() >= 2) {
            threaded_ = true;
            try {
                for (int32_t i = storeThreads(); i > 0; --i)
                    storers_.emplace_back([this] { storeLoop(); });
                prefault_.leadAtOnce();
            } catch (...) {
                // Without a store thread the worker stores each chunk itself.
                threaded_ = !storers_.empty();
            }
        }
    }
    ~ImageChunkStore()
    {
        if (!threaded_)
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        filled_.notify_all();
        for (std::thread& t : storers_)
            t.join();
    }
    ImageChunkStore(const ImageChunkStore&) = delete;
    ImageChunkStore& operator=(const ImageChunkStore&) = delete;

    // A channel's stream over bounds; returns the writer's number for its chunks.
    std::size_t addChannel(DataChannel& channel, const DataRect& bounds)
    {
        auto writer = std::make_unique<ChannelStreamWriter>(channel, bounds, bandBuffer_);
        const std::lock_guard<std::mutex> lock(mutex_);
        writers_.emplace_back(std::move(writer), channel, bounds, channel.elementSize());
        return writers_.size() - 1;
    }
    // Before a block of chunks of up to chunk bytes for the writer.
    void prepare(std::size_t chunk, std::size_t writer)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Room for Slots chunks behind the arrival (one without a store thread), each with its
        // placement; the ring grows for larger chunks once what it holds is stored, and is on
        // large pages when the chunks are large: a fault for each, not one per small page.
        const std::size_t chunks = threaded_ ? Slots : 1;
        const std::size_t room = chunks * ((chunk + BandRing::Placement + 4095) / 4096 * 4096);
        if (room > ring_.capacity()) {
            catchUp(lock);
            ring_ = BandRing(room);
        }
        const QueuedWriter& w = writers_[writer];
        ring_.beginStream(w.bands, writer);
    }
    // Copies a chunk for the writer out of the mapping, as room in the ring comes.
    void take(const char* data, uint32_t count, std::size_t writer)
    {
        while (count > 0) {
            BandRing::Run run;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (run = ring_.place(data, count); run.size == 0; run = ring_.place(data, count))
                    waitForRoom(lock);
            }
            // A store thread, on another processor, reads the piece next.
            CopyStreamed(run.data, data, run.size);
            bool whole = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                whole = ring_.filled(run.size);
                writers_[writer].queued += run.size;
            }
            if (whole)
                filled_.notify_one();
            data += run.size;
            count -= uint32_t(run.size);
        }
    }
    // Once a chunk is acknowledged, while Tessaly writes the next: tells the prefault helpers what
    // the chunks queued call for, then stores the chunk, or throws what a store thread met.
    void storeBehind()
    {
        std::size_t waiting = 0, stored = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const QueuedWriter& w : writers_) {
                waiting += TileMemoryPrefault::piecesFor(w.bands.rowsAhead(w.stored, w.queued), w.elementSize);
                stored += TileMemoryPrefault::piecesFor(w.bands.rowsBefore(w.stored), w.elementSize);
            }
        }
        // Here rather than on the store thread, and outside the lock: waking a helper takes tens
        // of microseconds on a virtual machine, which the store, the slowest step of the chunks'
        // way, would spend on it, while this thread waits for Tessaly's next chunk anyway.
        prefault_.ahead(waiting, stored);
        std::unique_lock<std::mutex> lock(mutex_);
        if (threaded_)
            throwIfFailed(lock);
        else
            catchUp(lock);
    }
    // Stores every whole piece, or waits until the store threads have.
    void catchUp()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        catchUp(lock);
    }

private:
    // Chunks that may wait in the ring behind the arrival, the ones being stored included.
    static constexpr std::size_t Slots = 4;

    // Beside the worker and Tessaly's writer, which take turns with each other: two where there
    // are processors for them, since one thread's stores into new tile memory are slower than the
    // chunks' arrival.
    static int32_t storeThreads()
    {
        const int32_t processors = Platform::usableProcessorCount();
        return processors >= 4 ? 2 : processors >= 2 ? 1 : 0;
    }

    // Until no whole piece waits and none is being stored; what a store thread met is thrown here,
    // on the worker.
    void catchUp(std::unique_lock<std::mutex>& lock)
    {
        if (!threaded_) {
            while (ring_.ready())
                storeOldest(lock);
            return;
        }
        drained_.wait(lock, [&] { return failed_ || (!ring_.ready() && ring_.taken() == 0); });
        throwIfFailed(lock);
    }
    // Until a piece is stored. A new piece waits for room only behind whole pieces, which the
    // store takes, and an empty ring has room for any.
    void waitForRoom(std::unique_lock<std::mutex>& lock)
    {
        if (!threaded_) {
            storeOldest(lock);
            return;
        }
        const uint64_t stored = piecesStored_;
        drained_.wait(lock, [&] { return failed_ || piecesStored_ != stored; });
        throwIfFailed(lock);
    }
    void throwIfFailed(std::unique_lock<std::mutex>& lock)
    {
        if (!failed_)
            return;
        if (problem_) {
            const std::exception_ptr problem = problem_;
            lock.unlock();
            std::rethrow_exception(problem);
        }
        lock.unlock();
        qCritical("Process_HostDocumentData: a pixel block could not be stored\n");
        broker_.fault();
    }
    void storeLoop() noexcept
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            filled_.wait(lock, [&] { return stopping_ || (mayTake() && !failed_); });
            if (stopping_)
                return;
            try {
                storeOldest(lock);
            } catch (...) {
                problem_ = std::current_exception();
                failed_ = true;
            }
            drained_.notify_all();
            // A run of bytes that waited for the piece before it.
            if (storers_.size() > 1 && mayTake())
                filled_.notify_one();
        }
    }
    // A whole piece waits that may be stored now: a band at any time, a run of bytes only after
    // the ones before it (its writer puts its bands together).
    bool mayTake() const { return ring_.ready() && (ring_.nextIsBand() || ring_.taken() == 0); }
    // Stores the oldest piece not taken, without the lock while it writes; a failed write stays in
    // the ring.
    void storeOldest(std::unique_lock<std::mutex>& lock)
    {
        const BandRing::Piece piece = ring_.take();
        QueuedWriter& w = writers_[piece.tag];
        ChannelStreamWriter& writer = *w.writer;
        DataChannel& channel = *w.channel;
        const int64_t pitch = int64_t(piece.rows.width()) * w.elementSize;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        bool stored = false;
        try {
            if (!piece.rows.isEmpty())
                stored = channel.writeRect(piece.rows, piece.data, pitch);
            else
                stored = !piece.beyond && writer.write(piece.data, piece.size);
        } catch (...) {
            lock.lock();
            failed_ = true;
            throw;
        }
        // A store thread of its own leads at once (the helpers take the waits for new memory off
        // it); only a worker that stores for itself waits to see its stores slow.
        if (!threaded_)
            prefault_.storeTook(piece.size, std::chrono::steady_clock::now() - start);
        lock.lock();
        if (!stored) {
            failed_ = true;
            if (!threaded_)
                throwIfFailed(lock);
            return;
        }
        QueuedWriter& done = writers_[piece.tag];
        done.queued -= piece.size;
        done.stored += piece.size;
        ring_.release(piece);
        ++piecesStored_;
    }

    StubBroker& broker_;
    std::mutex mutex_;
    // The store threads wait on filled_ for pieces, the worker on drained_ for room or the end.
    std::condition_variable filled_;
    std::condition_variable drained_;
    BandRing ring_;
    uint64_t piecesStored_ = 0;
    TileMemoryPrefault prefault_;
    // The band buffer of every writer's (they store one after another): taken once.
    Platform::PageRegion bandBuffer_;
    std::vector<QueuedWriter> writers_;
    // A write failed (problem_ holds what it threw, if it threw).
    bool failed_ = false;
    std::exception_ptr problem_;
    bool stopping_ = false;
    // Whether chunks are stored on storers_; set before they start, so that they may read it.
    bool threaded_ = false;
    // Last, so that they start when everything they use is there.
    std::vector<std::thread> storers_;
};

// A block that goes from the mapping straight into a channel's tiles over a rectangle of it.
struct StubBroker::StreamedBlock
{
    DataChannel* channel;
    DataRect rect;
    const char* what;
};

void StubBroker::receivePixelBlocks(ReceivedDocument& received)
{
    // Every pixel block (the image channels, then the mask and the transparency) goes from the
    // mapping into its tiles chunk by chunk, without a copy of the whole block: the size the first
    // chunk announces is the size the block will have. Each chunk is copied out and acknowledged at
    // once, and stored while Tessaly writes the next.
    //
    // With two processors or more, threads of their own (two from four processors up) store the
    // chunks' bytes a band at a time where the ring holds whole bands (BandRing), else in order,
    // up to about three chunks behind the arrival, and helper threads make the memory of the
    // tiles the queued chunks will fill present, several pieces at once, as soon as the store cuts
    // new tile memory: storing a chunk into new tile memory (its first touch, then the store)
    // takes longer than copying it out of the mapping, and a worker that stored each chunk itself
    // kept Tessaly waiting for every chunk. One store thread was still the chunks' slowest step on
    // the 8-processor AMD EPYC VM (busy for 80-90 ms of a 64-megapixel document's 90, its stores
    // waiting on lines of a source the copy out of the mapping had sent past the caches, and
    // every band cut by a chunk's end copied again into its band buffer); with bands whole in the
    // ring and two store threads the worker waits for room a few milliseconds of the phase, and
    // the phase took 81-87 ms against 95 (medians of six fresh demo runs each; three threads
    // measured no better). As many helpers as processors are left beside the
    // worker and Tessaly's writer, at most TileMemoryPrefault::MaxHelpers. They make present only
    // what the chunks that have arrived call for, so a document that only claims to be large costs
    // nothing before its pixels come. On one processor the worker stores each chunk as it comes.
    const HostDocumentInfo& info = received.info;
    DataPyramid& input = received.input;
    PyramidLevel& level = input.level(0);
    std::vector<StreamedBlock> blocks;
    for (ChannelId id : level.channelSet(kImageKinds))
        blocks.push_back({input.detachChannel(id), level.bounds(), "image channel"});
    if (info.hasMask) {
        const DataRect rect = info.maskRect();
        blocks.push_back({received.mask.level(0).detachChannel(rect, ChannelId_Alpha), rect, "selection mask"});
    }
    // A transparency in another type than the image's arrives in a channel of its own type and is
    // converted, tile by tile, once it has arrived.
    const DataRect transparencyRect = info.transparencyRect();
    const bool convertTransparency
        = info.hasTransparency && info.transparencyType != info.elementType && !transparencyRect.isEmpty();
    DataChannel sent;
    if (convertTransparency)
        sent = DataChannel(received.size, info.transparencyType);
    if (info.hasTransparency) {
        DataChannel* alpha = convertTransparency
            ? &sent
            : received.transparency.level(0).detachChannel(transparencyRect, ChannelId_Alpha);
        blocks.push_back({alpha, transparencyRect, "transparency"});
    }
    {
        ImageChunkStore store(*this);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            receiveStreamedBlock(blocks[k], store);
            // After the last block, the chunks still queued are stored while Tessaly answers.
            const bool last = k + 1 == blocks.size();
            writeMessage(kMsgNextBlock, 0, kByteMessageLength);
            RoundTripNestedWith([&] {
                if (last)
                    store.catchUp();
            });
        }
    }
    if (convertTransparency) {
        DataChannel converted(sent, info.elementType);
        received.transparency.level(0).detachChannel(ChannelId_Alpha)->swap(converted);
    }
    // The store threads' band buffers went back to heaps of their own, which no thread may take
    // before the filter's peak.
    Platform::releaseFreeHeapMemory();
}

void StubBroker::receiveStreamedBlock(const StreamedBlock& block, ImageChunkStore& store)
{
    const int64_t expected = blockBytes(block.rect, block.channel->channelType());
    const uint32_t announced = AnnouncedBlockSize();
    if (static_cast<int64_t>(announced) != expected) {
        qCritical("Process_HostDocumentData: the %s block holds %lld bytes instead of %lld\n", block.what,
            static_cast<long long>(announced), static_cast<long long>(expected));
        fault();
    }
    if (expected == 0) {
        ReceiveBlockStreamed(0, [](const char*, uint32_t) {});
        return;
    }
    const std::size_t writer = store.addChannel(*block.channel, block.rect);
    const std::size_t chunk = std::min<std::size_t>(announced, kMaxChunkSize);
    store.prepare(chunk, writer);
    ReceiveBlockStreamed(
        announced, [&](const char* data, uint32_t count) { store.take(data, count, writer); },
        [&](uint32_t) { store.storeBehind(); });
}

void StubBroker::adoptDocument(ReceivedDocument& received)
{
    bool invert = false;
    std::vector<ChannelId> planeList = received.info.planeList(invert);
    if (invert)
        InvertColorChannels(received.input);

    // The whole document has arrived: it becomes the broker's.
    info = received.info;
    inputPyramid.swap(received.input);
    maskPyramid.swap(received.mask);
    inputTransparency.swap(received.transparency);
    planes = std::move(planeList);
    outputPyramid.assign(inputPyramid);
    if (inputTransparency.levelCount() > 0)
        outputTransparency.assign(inputTransparency);
    transparencyWritten = false;
    SetDocumentTitle(info.title);
    if (received.haveSaved) {
        ApiLock lock;
        savedParametersHandle = reinterpret_cast<intptr_t>(Handles().AllocateRecord(std::move(received.saved)));
    }
}

int16_t StubBroker::prepareResult(ResultBlocks& blocks)
{
    // What ran out, copied out of the exception, which is gone after its handler, or the figures
    // that bound the memory the system refused; in a buffer of its own, since memory ran out.
    char failure[512] = "";
    try {
        FinishResult(*this);
        for (ChannelId id : outputPyramid.level(0).channelSet(kImageKinds))
            blocks.add(*outputPyramid.channel(id));
        if (info.hasTransparency && outputTransparency.levelCount() > 0) {
            const DataChannel* alpha = outputTransparency.channel(ChannelId_Alpha);
            if (alpha->channelType() != info.transparencyType)
                blocks.add(DataChannel(*alpha, info.transparencyType));
            else
                blocks.add(*alpha);
        }
        // What sending the blocks takes is taken here, so that once the result message has said
        // success only the exchange itself can fail.
        blocks.reserve(kMaxChunkSize);
        return 0;
    } catch (const std::bad_alloc&) {
        Platform::memoryRanOutText(kNoMoreMemory, failure, sizeof failure);
    } catch (const TileMemoryExhausted& e) {
        memoryRanOutText(e, failure, sizeof failure);
    } catch (const std::exception& e) {
        qCritical(
            "StubBroker: the result could not be made (%s); the run fails with %d\n", e.what(), int(kResultFailure));
        return static_cast<int16_t>(kResultFailure);
    }
    memoryRanOut = true;
    qCritical("StubBroker: memory ran out (%s) while making the result; the run fails with %d\n", failure,
        int(kResultMemFullErr));
    return static_cast<int16_t>(kResultMemFullErr);
}

void StubBroker::SendResult(ResultBlocks& blocks)
{
    for (std::size_t k = 0; k < blocks.count(); ++k)
        sendResultBlock(blocks, k);
}

void StubBroker::sendResultBlock(ResultBlocks& blocks, std::size_t block)
{
    // Each chunk is read from the tiles straight into the mapping; the next one is read ahead
    // while Tessaly takes the current one.
    const uint64_t bytes = blocks.bytes(block);
    if (bytes == 0) {
        SendBlock(nullptr, 0, true);
        return;
    }
    blocks.begin(block);
    SendBlockFilled(
        static_cast<uint32_t>(bytes),
        [&](char* out, uint32_t offset, uint32_t count) {
            if (!blocks.read(out, offset, count))
                fault();
        },
        true, [&](uint32_t offset, uint32_t count) { blocks.readAhead(offset, count); });
}

} // namespace Vemar::AdobeIFace::Stub
