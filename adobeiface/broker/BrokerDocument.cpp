#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/filterrun/RunResult.h"
#include "adobeiface/ground/ApiLock.h"
#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "datastorage/tiles/TileMemoryPrefault.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "datastorage/transfers/LevelBufferTransfers.h"
#include "platform/PageMemory.h"
#include "platform/ProcessorCount.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

// A buffer that chunks are copied into from the mapping or out to it: page memory (large pages
// for a chunk) whose bytes start half a page off. A chunk lies a few bytes into its page of the
// mapping; copies between addresses a small distance apart modulo 4 KiB make the processor's
// loads wait on its stores, which slows them several times.
class StubBroker::ChunkBuffer
{
public:
    uint8_t* data() const { return region_.data() + Offset; }
    std::size_t size() const { return region_.size() > Offset ? region_.size() - Offset : 0; }
    void reserve(std::size_t bytes)
    {
        if (size() < bytes)
            region_ = Platform::PageRegion(bytes + Offset);
    }

private:
    static constexpr std::size_t Offset = 2048;
    Platform::PageRegion region_;
};

void StubBroker::askNextBlock()
{
    writeMessage(kMsgNextBlock, 0, kByteMessageLength);
    RoundTripNested();
}

void StubBroker::Process_HostDocumentData()
{
    // A document while the plug-in runs would rebuild what it works on; one document per process.
    if (entryPoint == nullptr || pluginBusy || inputPyramid.levelCount() > 0)
        fault();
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
    receiveImageChannels(received);
    if (received.info.hasMask)
        receiveMask(received);
    if (received.info.hasTransparency)
        receiveTransparency(received);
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

void StubBroker::receiveExactly(std::vector<uint8_t>& block, int64_t expected, const char* what)
{
    ReceiveBlock(block);
    if (static_cast<int64_t>(block.size()) != expected) {
        qCritical("Process_HostDocumentData: the %s block holds %lld bytes instead of %lld\n", what,
            static_cast<long long>(block.size()), static_cast<long long>(expected));
        fault();
    }
}

void StubBroker::receiveImageChannels(ReceivedDocument& received)
{
    // Image channels go from the mapping into their tiles chunk by chunk, without a copy of the
    // whole block: the size the first chunk announces is the size the block will have. Each chunk
    // is copied out and acknowledged at once, and the copy is stored while Tessaly writes the next
    // chunk. One thread does it: helper threads storing bands beside it were measured slower (their
    // hand-offs, lock contention and concurrent first touches cost more than the store itself).
    DataPyramid& input = received.input;
    PyramidLevel& level = input.level(0);
    // Meanwhile helper threads make the tiles' new memory present, on every processor but this
    // thread's and Tessaly's writer's: a first touch of new memory is the dearest part of storing
    // a chunk (on a virtual machine whose host took freed memory back, several times the store).
    std::size_t pieces = 0;
    for (ChannelId id : level.channelSet(kImageKinds))
        pieces += TileMemoryPrefault::piecesFor(level.bounds(), channelTypeElementSize(level.channelType(id)));
    const TileMemoryPrefault prefault(pieces, Platform::usableProcessorCount() - 2);
    // On large pages when the chunks are large: a fault for the buffer, not one per small page.
    ChunkBuffer chunkCopy;
    for (ChannelId id : level.channelSet(kImageKinds)) {
        DataChannel* channel = input.detachChannel(id);
        const int64_t expected = blockBytes(level.bounds(), channel->channelType());
        const uint32_t announced = AnnouncedBlockSize();
        if (static_cast<int64_t>(announced) != expected) {
            qCritical("Process_HostDocumentData: the %s block holds %lld bytes instead of %lld\n", "image channel",
                static_cast<long long>(announced), static_cast<long long>(expected));
            fault();
        }
        if (expected == 0) {
            ReceiveBlockStreamed(0, [](const char*, uint32_t) {});
        } else {
            ChannelStreamWriter writer(*channel, level.bounds());
            const std::size_t chunk = std::min<std::size_t>(announced, kMaxChunkSize);
            chunkCopy.reserve(chunk);
            ReceiveBlockStreamed(
                announced, [&](const char* data, uint32_t count) { std::memcpy(chunkCopy.data(), data, count); },
                [&](uint32_t count) {
                    if (!writer.write(chunkCopy.data(), count))
                        fault();
                });
        }
        askNextBlock();
    }
}

void StubBroker::receiveMask(ReceivedDocument& received)
{
    const HostDocumentInfo& info = received.info;
    const DataRect maskRect = info.maskRect();
    receiveExactly(received.block, blockBytes(maskRect, info.maskType), "selection mask");
    PixelFormat format;
    format.clear();
    format.append(ChannelId_Alpha, info.maskType);
    format.reindex();
    if (!maskRect.isEmpty())
        WriteLevelRect(received.mask.level(0), maskRect, received.block.data(),
            int32_t(maskRect.width() * channelTypeElementSize(info.maskType)), format);
    askNextBlock();
}

void StubBroker::receiveTransparency(ReceivedDocument& received)
{
    const HostDocumentInfo& info = received.info;
    const DataRect transparencyRect = info.transparencyRect();
    std::vector<uint8_t>& block = received.block;
    receiveExactly(block, blockBytes(transparencyRect, info.transparencyType), "transparency");
    if (!transparencyRect.isEmpty()) {
        const int64_t pitch = transparencyRect.width() * channelTypeElementSize(info.transparencyType);
        PyramidLevel& alpha = received.transparency.level(0);
        if (info.transparencyType == info.elementType) {
            alpha.detachChannel(transparencyRect, ChannelId_Alpha)->writeRect(transparencyRect, block.data(), pitch);
        } else {
            DataChannel sent(received.size, info.transparencyType);
            sent.writeRect(transparencyRect, block.data(), pitch);
            DataChannel converted(sent, info.elementType);
            alpha.detachChannel(ChannelId_Alpha)->swap(converted);
        }
    }
    askNextBlock();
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

void StubBroker::SendResult()
{
    const ChannelSet sent = outputPyramid.level(0).channelSet(kImageKinds);
    FinishResult(*this);
    ChunkBuffer ahead;
    for (ChannelId id : sent)
        sendChannelBlock(*outputPyramid.channel(id), ahead);
    if (info.hasTransparency && outputTransparency.levelCount() > 0) {
        const DataChannel* alpha = outputTransparency.channel(ChannelId_Alpha);
        DataChannel converted;
        if (alpha->channelType() != info.transparencyType) {
            converted = DataChannel(*alpha, info.transparencyType);
            alpha = &converted;
        }
        sendChannelBlock(*alpha, ahead);
    }
}

void StubBroker::sendChannelBlock(const DataChannel& channel, ChunkBuffer& ahead)
{
    // Each chunk is read from the tiles straight into the mapping. The copy shares the tiles, so
    // what is sent stays what it was when the block began, whatever a nested request does.
    const DataChannel snapshot(channel);
    const uint64_t bytes = uint64_t(snapshot.width()) * uint64_t(snapshot.elementSize()) * uint64_t(snapshot.height());
    if (bytes == 0) {
        SendBlock(nullptr, 0, true);
        return;
    }
    // The next chunk is read from the tiles while Tessaly takes the current one.
    ChannelStreamReader reader(snapshot, snapshot.bounds());
    int64_t aheadOffset = -1;
    SendBlockFilled(
        static_cast<uint32_t>(bytes),
        [&](char* out, uint32_t offset, uint32_t count) {
            if (aheadOffset == int64_t(offset) && ahead.size() >= count)
                std::memcpy(out, ahead.data(), count);
            else if (!reader.read(out, count))
                fault();
        },
        true,
        [&](uint32_t offset, uint32_t count) {
            ahead.reserve(count);
            aheadOffset = reader.read(ahead.data(), count) ? int64_t(offset) : -1;
        });
}

} // namespace Vemar::AdobeIFace::Stub
