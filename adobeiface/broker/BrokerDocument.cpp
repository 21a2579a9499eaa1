#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/filterrun/ResultBlocks.h"
#include "adobeiface/filterrun/RunResult.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "datastorage/tiles/TileMemoryExhausted.h"
#include "datastorage/tiles/TileMemoryPrefault.h"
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

// Chunks of pixel blocks copied out of the mapping and not stored yet, oldest first, each with
// the writer that stores it, in the slots of one page region whose bytes start half a page off: a
// chunk lies a few bytes into its page of the mapping, and copies between addresses a small
// distance apart modulo 4 KiB make the processor's loads wait on its stores, which slows them
// several times. A slot is filled before it is queued (nextSlot(), then push()), so that a store on
// another thread never sees a chunk that is still being copied.
class ChunkQueue
{
public:
    static constexpr std::size_t Slots = 4;

    // Room for `chunks` chunks of up to chunkBytes each; the queue must be empty when the room
    // changes. Throws std::bad_alloc (the room stays as it was).
    void reserve(std::size_t chunkBytes, std::size_t chunks)
    {
        const std::size_t stride = std::max(stride_, (chunkBytes + Offset + 4095) / 4096 * 4096);
        const std::size_t room = std::max(slots_, std::min(chunks, Slots));
        if (stride != stride_ || room != slots_) {
            region_ = Platform::PageRegion(stride * room);
            stride_ = stride;
            slots_ = room;
        }
    }
    // Whether the slots hold chunks of chunkBytes without growing.
    bool fits(std::size_t chunkBytes) const { return chunkBytes + Offset <= stride_; }
    std::size_t capacity() const { return slots_; }
    std::size_t size() const { return count_; }
    bool full() const { return count_ == slots_; }
    bool empty() const { return count_ == 0; }
    // The slot the next chunk goes to; it stays that while the queue is not full.
    uint8_t* nextSlot() const { return slotData((first_ + count_) % slots_); }
    // Queues the chunk filled into nextSlot(), of size bytes for the given writer.
    void push(uint32_t size, std::size_t writer)
    {
        const std::size_t slot = (first_ + count_) % slots_;
        sizes_[slot] = size;
        writers_[slot] = writer;
        ++count_;
    }
    const uint8_t* front() const { return slotData(first_); }
    uint32_t frontSize() const { return sizes_[first_]; }
    std::size_t frontWriter() const { return writers_[first_]; }
    void pop()
    {
        first_ = (first_ + 1) % slots_;
        --count_;
    }

private:
    static constexpr std::size_t Offset = 2048;
    uint8_t* slotData(std::size_t slot) const { return region_.data() + slot * stride_ + Offset; }

    Platform::PageRegion region_;
    std::size_t stride_ = 0;
    std::size_t slots_ = 0;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    uint32_t sizes_[Slots] = {};
    std::size_t writers_[Slots] = {};
};

// A channel's stream writer, the bytes queued for it and those it has stored, and its stream's
// geometry, which tells the rows of those bytes without asking the writer (on the store thread).
struct QueuedWriter
{
    QueuedWriter(std::unique_ptr<ChannelStreamWriter> w, const DataRect& bounds, int32_t size)
        : writer(std::move(w))
        , elementSize(size)
        , bands(bounds, size)
    { }

    std::unique_ptr<ChannelStreamWriter> writer;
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
// queue as they come and stored behind their arrival on a thread of its own, where there is a
// processor for it, while helpers make the tile memory the queued chunks will fill present
// (receivePixelBlocks says why); else stored as they come. Its calls come from the worker
// thread; the queue, the writers' list and what the store met are shared with the store thread
// under mutex_, and only the store thread uses a writer once it has been added.
class StubBroker::ImageChunkStore
{
public:
    explicit ImageChunkStore(StubBroker& broker)
        : broker_(broker)
        , prefault_(std::min(Platform::usableProcessorCount() - 2, TileMemoryPrefault::MaxHelpers))
    {
        // Beside the worker and Tessaly's writer, which take turns with each other.
        if (Platform::usableProcessorCount() >= 2) {
            threaded_ = true;
            try {
                storer_ = std::thread([this] { storeLoop(); });
                prefault_.leadAtOnce();
            } catch (...) {
                // Without it the worker stores each chunk itself.
                threaded_ = false;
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
        storer_.join();
    }
    ImageChunkStore(const ImageChunkStore&) = delete;
    ImageChunkStore& operator=(const ImageChunkStore&) = delete;

    // A channel's stream over bounds; returns the writer's number for its chunks.
    std::size_t addChannel(DataChannel& channel, const DataRect& bounds)
    {
        auto writer = std::make_unique<ChannelStreamWriter>(channel, bounds, bandBuffer_);
        const std::lock_guard<std::mutex> lock(mutex_);
        writers_.emplace_back(std::move(writer), bounds, channel.elementSize());
        return writers_.size() - 1;
    }
    // Before a block of chunks of up to chunk bytes.
    void prepare(std::size_t chunk)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Chunks of another size are stored first: the slots are sized for the largest chunk.
        if (!queue_.fits(chunk))
            catchUp(lock, 0);
        // On large pages when the chunks are large: a fault for each of them, not one per small page.
        queue_.reserve(chunk, threaded_ ? ChunkQueue::Slots : 1);
    }
    // Copies a chunk for the writer out of the mapping, once there is a free slot.
    void take(const char* data, uint32_t count, std::size_t writer)
    {
        uint8_t* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.full())
                catchUp(lock, queue_.capacity() - 1);
            slot = queue_.nextSlot();
        }
        // The store thread, on another processor, reads the slot next.
        CopyStreamed(slot, data, count);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push(count, writer);
            writers_[writer].queued += count;
        }
        filled_.notify_one();
    }
    // Once a chunk is acknowledged, while Tessaly writes the next: tells the prefault helpers what
    // the chunks queued call for, then stores the chunk, or throws what the store thread met.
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
            catchUp(lock, 0);
    }
    // Stores what is queued, or waits until the store thread has.
    void catchUp()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        catchUp(lock, 0);
    }

private:
    // Until at most lag chunks are queued (none being stored for lag 0); what the store thread met
    // is thrown here, on the worker.
    void catchUp(std::unique_lock<std::mutex>& lock, std::size_t lag)
    {
        if (!threaded_) {
            while (queue_.size() > lag)
                storeOldest(lock);
            return;
        }
        drained_.wait(lock, [&] { return failed_ || (queue_.size() <= lag && (lag > 0 || !storing_)); });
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
            filled_.wait(lock, [&] { return stopping_ || (!queue_.empty() && !failed_); });
            if (stopping_)
                return;
            try {
                storeOldest(lock);
            } catch (...) {
                problem_ = std::current_exception();
                failed_ = true;
            }
            drained_.notify_all();
        }
    }
    // Stores the oldest chunk, without the lock while it writes; a failed write stays queued.
    void storeOldest(std::unique_lock<std::mutex>& lock)
    {
        const uint8_t* data = queue_.front();
        const uint32_t size = queue_.frontSize();
        QueuedWriter& w = writers_[queue_.frontWriter()];
        ChannelStreamWriter& writer = *w.writer;
        storing_ = true;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        bool stored = false;
        try {
            stored = writer.write(data, size);
        } catch (...) {
            lock.lock();
            storing_ = false;
            throw;
        }
        // A store thread of its own leads at once (the helpers take the waits for new memory off
        // it); only a worker that stores for itself waits to see its stores slow.
        if (!threaded_)
            prefault_.storeTook(size, std::chrono::steady_clock::now() - start);
        lock.lock();
        storing_ = false;
        if (!stored) {
            failed_ = true;
            if (!threaded_)
                throwIfFailed(lock);
            return;
        }
        QueuedWriter& done = writers_[queue_.frontWriter()];
        done.queued -= size;
        done.stored += size;
        queue_.pop();
    }

    StubBroker& broker_;
    std::mutex mutex_;
    // The store thread waits on filled_ for chunks, the worker on drained_ for room or the end.
    std::condition_variable filled_;
    std::condition_variable drained_;
    ChunkQueue queue_;
    TileMemoryPrefault prefault_;
    // The band buffer of every writer's (they store one after another): taken once.
    Platform::PageRegion bandBuffer_;
    std::vector<QueuedWriter> writers_;
    // A chunk is being written; a write failed (problem_ holds what it threw, if it threw).
    bool storing_ = false;
    bool failed_ = false;
    std::exception_ptr problem_;
    bool stopping_ = false;
    // Whether chunks are stored on storer_; set before it starts, so that it may read it.
    bool threaded_ = false;
    // Last, so that it starts when everything it uses is there.
    std::thread storer_;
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
    // With two processors or more, one thread of its own stores the chunks, in order, up to
    // ChunkQueue::Slots - 1 chunks behind the arrival, and helper threads make the memory of the
    // tiles the queued chunks will fill present, several pieces at once, as soon as the store cuts
    // new tile memory: storing a chunk into new tile memory (its first touch, then the store)
    // takes longer than copying it out of the mapping, and a worker that stored each chunk itself
    // kept Tessaly waiting for every chunk. One thread stores all the same: helper threads storing
    // bands beside it were measured slower (their hand-offs, lock contention and concurrent first
    // touches cost more than the store itself). As many helpers as processors are left beside the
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
    // The store thread's band buffers went back to a heap of its own, which no thread may take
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
    store.prepare(chunk);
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
