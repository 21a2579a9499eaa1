#include "adobeiface/broker/StubBroker.h"

#include "adobeiface/memory/HandleTable.h"
#include "adobeiface/memory/PropertyProcedures.h"
#include "adobeiface/suites/ApiLock.h"
#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/ProcessChannels.h"
#include "datastorage/transfers/BandHelpers.h"
#include "datastorage/transfers/ChannelByteStream.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Vemar::AdobeIFace::Stub {

using namespace DataStorage;

namespace {

// Image blocks of at least this size are stored by helper threads.
constexpr uint32_t kHelperBlockBytes = 4u << 20;

constexpr int32_t kImageKinds = ChannelKind_Color | ChannelKind_Special;

int64_t blockBytes(const DataRect& r, ChannelType type)
{
    if (r.isEmpty())
        return 0;
    return r.width() * r.height() * channelTypeElementSize(type);
}

DataRegion wholeRegion(const DataChannel& channel)
{
    DataRegion region;
    region.add(channel.bounds());
    return region;
}

// The colour channels an inversion touches: 1..16 but Alpha and the transparency plane.
ChannelSet invertedChannels(const PyramidLevel& level)
{
    ChannelSet set = level.channelSet(kImageKinds);
    set.erase(ChannelId_Alpha);
    set.erase(ChannelId_Mask);
    return set;
}

void invertLevel(PyramidLevel& level)
{
    const ChannelType type = level.channelType(ChannelId_None);
    const BaseDataProcessing::ptr_t invert = CreateInvertProcessing(type, type);
    if (!invert)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::InvertColorChannels: no invert operation for the type");
    for (ChannelId id : invertedChannels(level)) {
        DataChannel* target = level.channelForWrite(id);
        const DataChannel* source = level.channel(id);
        ProcessTarget to;
        to.channel = target;
        to.region = wholeRegion(*target);
        ProcessSource from;
        from.channel = source;
        ProcessChannels2(invert.get(), to, from);
    }
}

// out = in x (1 - w) + out x w over the whole channel.
void blendThrough(DataChannel& target, const DataChannel& input, const DataChannel& weight)
{
    const BaseDataProcessing::ptr_t blend = CreateIpol3Processing(
        target.channelType(), input.channelType(), target.channelType(), weight.channelType());
    if (!blend)
        throw std::runtime_error("Vemar::AdobeIFace::Stub::StubBroker::SendResult: no blend operation for the types");
    ProcessTarget to;
    to.channel = &target;
    to.region = wholeRegion(target);
    ProcessSource a;
    a.channel = &input;
    ProcessSource b;
    b.channel = &target;
    ProcessSource w;
    w.channel = &weight;
    ProcessChannels4(blend.get(), to, a, b, w);
}

} // namespace

void InvertColorChannels(DataPyramid& pyramid)
{
    if (pyramid.levelCount() > 0)
        invertLevel(pyramid.level(pyramid.currentLevel()));
}

void InvertLevelColorChannels(PyramidLevel& level)
{
    invertLevel(level);
}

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
    std::vector<uint8_t> block;
    askNextBlock();
    ReceiveBlock(block);
    // Everything is built aside and taken over only when the whole document has arrived, so a
    // refused block never leaves a partial document behind.
    HostDocumentInfo received;
    if (!received.parse(block))
        fault();
    block.clear();
    block.shrink_to_fit();
    askNextBlock();

    const DataRect w = received.workingArea();
    const QSize size(int32_t(w.width()), int32_t(w.height()));
    const DataRect maskRect = received.maskRect();
    const DataRect transparencyRect = received.transparencyRect();

    HandleRecord saved;
    bool haveSaved = false;
    if (received.savedParameters) {
        ReceiveBlock(block);
        int32_t length = -1;
        if (block.size() >= 4)
            std::memcpy(&length, block.data(), 4);
        if (length < 0 || static_cast<uint64_t>(length) > block.size() - 4) {
            qCritical("Process_HostDocumentData: the saved parameters' size does not match their block\n");
            fault();
        }
        if (length != 0) {
            saved.bytes.assign(block.begin() + 4, block.begin() + 4 + length);
            saved.size = length;
            haveSaved = true;
        }
        askNextBlock();
    }

    const PixelFormat imageFormat(received.imageChannels, received.elementType);
    const QString problem = DataPyramid::formatProblem(imageFormat, bool(received.palette));
    if (!received.palette && !problem.isEmpty()) {
        qCritical("Process_HostDocumentData: %s\n", qUtf8Printable(problem));
        fault();
    }
    DataPyramid input = received.palette
        ? DataPyramid(received.palette, size, received.profile)
        : DataPyramid(received.imageChannels, received.elementType, size, received.profile);
    DataPyramid mask;
    DataPyramid transparency;
    if (received.hasMask) {
        DataPyramid made(received.maskType, size);
        mask.swap(made);
    }
    if (received.hasTransparency) {
        DataPyramid made(received.elementType, size);
        transparency.swap(made);
    }

    auto receiveExactly = [&](int64_t expected, const char* what) {
        ReceiveBlock(block);
        if (static_cast<int64_t>(block.size()) != expected) {
            qCritical("Process_HostDocumentData: the %s block holds %lld bytes instead of %lld\n", what,
                static_cast<long long>(block.size()), static_cast<long long>(expected));
            fault();
        }
    };

    // Image channels go from the mapping into their tiles chunk by chunk, without a copy of the
    // whole block: the size the first chunk announces is the size the block will have. Each chunk
    // is copied into band buffers and acknowledged at once; helper threads store the bands while
    // Tessaly writes the next chunk (the tile memory's first touch is the slow part of a large
    // document). Without helpers, the copy is stored while Tessaly writes the next chunk.
    PyramidLevel& level = input.level(0);
    // Tessaly keeps a processor busy with the next chunks meanwhile.
    const int32_t storeHelpers = BandHelpers::usefulCount(1);
    std::vector<char> chunkCopy;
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
            ReceiveBlockStreamed(0, [](const char*, uint32_t) { });
        } else {
            // Helpers are started for large blocks only: for a few megabytes, starting them costs
            // more than they save.
            const int32_t helpers = announced >= kHelperBlockBytes ? storeHelpers : 0;
            ChannelStreamWriter writer(*channel, level.bounds(), helpers);
            if (helpers > 0) {
                ReceiveBlockStreamed(announced, [&](const char* data, uint32_t count) {
                    if (!writer.write(data, count))
                        fault();
                });
                writer.finish();
            } else {
                chunkCopy.resize(std::min<std::size_t>(announced, kMaxChunkSize));
                ReceiveBlockStreamed(
                    announced, [&](const char* data, uint32_t count) { std::memcpy(chunkCopy.data(), data, count); },
                    [&](uint32_t count) {
                        if (!writer.write(chunkCopy.data(), count))
                            fault();
                    });
            }
        }
        askNextBlock();
    }
    if (received.hasMask) {
        receiveExactly(blockBytes(maskRect, received.maskType), "selection mask");
        PixelFormat format;
        format.clear();
        format.append(ChannelId_Alpha, received.maskType);
        format.reindex();
        if (!maskRect.isEmpty())
            WriteLevelRect(mask.level(0), maskRect, block.data(),
                int32_t(maskRect.width() * channelTypeElementSize(received.maskType)), format);
        askNextBlock();
    }
    if (received.hasTransparency) {
        receiveExactly(blockBytes(transparencyRect, received.transparencyType), "transparency");
        if (!transparencyRect.isEmpty()) {
            const int64_t pitch = transparencyRect.width() * channelTypeElementSize(received.transparencyType);
            PyramidLevel& alpha = transparency.level(0);
            if (received.transparencyType == received.elementType) {
                alpha.detachChannel(transparencyRect, ChannelId_Alpha)->writeRect(transparencyRect, block.data(), pitch);
            } else {
                DataChannel sent(size, received.transparencyType);
                sent.writeRect(transparencyRect, block.data(), pitch);
                DataChannel converted(sent, received.elementType);
                alpha.detachChannel(ChannelId_Alpha)->swap(converted);
            }
        }
        askNextBlock();
    }

    bool invert = false;
    std::vector<ChannelId> planeList = received.planeList(invert);
    if (invert)
        InvertColorChannels(input);

    // The whole document has arrived: it becomes the broker's.
    info = received;
    inputPyramid.swap(input);
    maskPyramid.swap(mask);
    inputTransparency.swap(transparency);
    planes = std::move(planeList);
    outputPyramid.assign(inputPyramid);
    if (inputTransparency.levelCount() > 0)
        outputTransparency.assign(inputTransparency);
    transparencyWritten = false;
    SetDocumentTitle(info.title);
    if (haveSaved) {
        ApiLock lock;
        savedParametersHandle = reinterpret_cast<intptr_t>(Handles().AllocateRecord(std::move(saved)));
    }
}

void StubBroker::SendResult()
{
    PyramidLevel& out = outputPyramid.level(0);
    PyramidLevel& in = inputPyramid.level(0);
    const ChannelSet sent = out.channelSet(kImageKinds);

    if (info.hasMask && maskPyramid.levelCount() > 0) {
        PyramidLevel& maskLevel = maskPyramid.level(0);
        const DataChannel* weight = maskLevel.channel(ChannelId_Alpha);
        if (weight != nullptr) {
            for (ChannelId id : sent) {
                const DataChannel* input = in.channel(id);
                DataChannel* target = out.channelForWrite(id);
                if (input != nullptr && target != nullptr)
                    blendThrough(*target, *input, *weight);
            }
            if (transparencyWritten && outputTransparency.levelCount() > 0 && inputTransparency.levelCount() > 0) {
                PyramidLevel& outAlpha = outputTransparency.level(0);
                DataChannel registered;
                const DataChannel* alphaWeight = weight;
                if (!(maskLevel.bounds() == outAlpha.bounds() && info.transparencyOrigin == info.maskOrigin)) {
                    registered = DataChannel(outAlpha.size(), weight->channelType());
                    const QPoint mo = info.maskOrigin;
                    const QPoint to = info.transparencyOrigin;
                    const DataRect r1(mo.x(), mo.y(), mo.x() + maskLevel.width(), mo.y() + maskLevel.height());
                    const DataRect r2(to.x(), to.y(), to.x() + outAlpha.width(), to.y() + outAlpha.height());
                    const DataRect i = r1.intersected(r2);
                    if (!i.isEmpty())
                        registered.copyRect(*weight, DataRect(i.left - mo.x(), i.top - mo.y(), i.right - mo.x(),
                                                             i.bottom - mo.y()),
                            QPoint(i.left - to.x(), i.top - to.y()));
                    alphaWeight = &registered;
                }
                const DataChannel* input = inputTransparency.level(0).channel(ChannelId_Alpha);
                DataChannel* target = outAlpha.channelForWrite(ChannelId_Alpha);
                if (input != nullptr && target != nullptr)
                    blendThrough(*target, *input, *alphaWeight);
            }
        }
    }

    ChannelSet s = info.documentChannels;
    s.erase(ChannelId_Alpha);
    if (ChannelSetForModel(ColorModel_CMYK, false).containsAll(s))
        InvertLevelColorChannels(out);

    for (ChannelId id : sent)
        sendChannelBlock(*outputPyramid.channel(id));
    if (info.hasTransparency && outputTransparency.levelCount() > 0) {
        const DataChannel* alpha = outputTransparency.channel(ChannelId_Alpha);
        DataChannel converted;
        if (alpha->channelType() != info.transparencyType) {
            converted = DataChannel(*alpha, info.transparencyType);
            alpha = &converted;
        }
        sendChannelBlock(*alpha);
    }
}

void StubBroker::sendChannelBlock(const DataChannel& channel)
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
    std::vector<char> ahead;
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
            ahead.resize(std::max<std::size_t>(ahead.size(), count));
            aheadOffset = reader.read(ahead.data(), count) ? int64_t(offset) : -1;
        });
}

} // namespace Vemar::AdobeIFace::Stub
