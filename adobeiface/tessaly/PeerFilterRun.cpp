#include "adobeiface/tessaly/PeerFilterRun.h"

#include "datastorage/transfers/ChannelByteStream.h"
#include "kernels/StreamedCopy.h"
#include "platform/PageMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace Vemar::AdobeIFace::Tessaly {

using namespace Vemar::AdobeIFace;

namespace {

// Looks at a process's resident high-water mark every millisecond until it is dropped or the
// process is gone. The mark only grows, so the last look holds the peak up to a moment before the
// end; a process that ends right after its last message makes nothing new by then.
class PeakWatch
{
public:
    explicit PeakWatch(int64_t processId)
        : processId_(processId)
        , thread_([this] {
            while (!stop_.load(std::memory_order_relaxed) && look())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        })
    { }
    ~PeakWatch()
    {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // The peak so far, after one more look.
    int64_t peak()
    {
        look();
        return peak_.load(std::memory_order_relaxed);
    }

private:
    // False when the process is gone.
    bool look()
    {
        const auto now = Platform::processPeakResidentBytes(processId_);
        if (!now)
            return false;
        int64_t seen = peak_.load(std::memory_order_relaxed);
        while (seen < *now && !peak_.compare_exchange_weak(seen, *now, std::memory_order_relaxed)) { }
        return true;
    }

    const int64_t processId_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> peak_{0};
    std::thread thread_;
};

} // namespace

std::vector<std::vector<uint8_t>> PeerDocument::blocks() const
{
    PeerDocument copy = *this;
    return copy.takeBlocks();
}

namespace {

// The blocks ahead of the pixels: the description, and the saved parameters with their size in
// front when the description says they follow.
std::vector<std::vector<uint8_t>> leadingBlocks(
    const AdobeIFace::Stub::HostDocumentInfo& info, const std::vector<uint8_t>& savedParameters)
{
    std::vector<std::vector<uint8_t>> out;
    out.emplace_back();
    info.serialize(out.back());
    if (info.savedParameters) {
        std::vector<uint8_t> saved(4);
        const auto size = static_cast<uint32_t>(savedParameters.size());
        std::memcpy(saved.data(), &size, 4);
        saved.insert(saved.end(), savedParameters.begin(), savedParameters.end());
        out.push_back(std::move(saved));
    }
    return out;
}

} // namespace

std::vector<std::vector<uint8_t>> PeerDocument::takeBlocks()
{
    std::vector<std::vector<uint8_t>> out = leadingBlocks(info, savedParameters);
    for (auto& channel : channels)
        out.push_back(std::move(channel));
    channels.clear();
    if (info.hasMask)
        out.push_back(std::move(mask));
    if (info.hasTransparency)
        out.push_back(std::move(transparency));
    mask.clear();
    transparency.clear();
    return out;
}

namespace {

// The buffers the channel streams of a document read through, one stream after another: one row,
// for a chunk that begins or ends within a row, and the chunk read ahead. Taken once for them all,
// as page memory: the chunk's buffer lies on a large page, a fault, where on the heap every
// channel's took a fault for each small page and was cleared first.
struct StreamBuffers
{
    Platform::PageRegion row;
    Platform::PageRegion ahead;
};

// The chunk read ahead starts half a page into its buffer: a chunk lies a few bytes into its page
// of the mapping, and copies between addresses a small distance apart modulo 4 KiB make the
// processor's loads wait on its stores.
constexpr std::size_t kAheadOffset = 2048;

TessalyPeer::BlockSource channelSource(DataStorage::DataChannel::ptr_t channel, std::shared_ptr<StreamBuffers> buffers)
{
    using DataStorage::ChannelStreamReader;
    TessalyPeer::BlockSource source;
    source.size
        = channel ? uint64_t(channel->width()) * uint64_t(channel->height()) * uint64_t(channel->elementSize()) : 0;
    if (source.size == 0) {
        source.fill = [](char*, std::size_t) { return false; };
        return source;
    }
    // The reader is made when the first chunk is asked for, not before. Each next chunk is read
    // from the tiles while Tendril takes the current one, as Tendril reads its result.
    struct Stream
    {
        DataStorage::DataChannel::ptr_t channel;
        std::shared_ptr<StreamBuffers> buffers;
        std::optional<ChannelStreamReader> reader;
        std::size_t aheadCount = 0; // the bytes read ahead, the stream's next ones
        bool read(char* out, std::size_t count)
        {
            if (!reader)
                reader.emplace(*channel, channel->bounds(), buffers->row);
            return reader->read(out, count);
        }
        char* ahead() const { return reinterpret_cast<char*>(buffers->ahead.data()) + kAheadOffset; }
    };
    auto stream = std::make_shared<Stream>();
    stream->channel = std::move(channel);
    stream->buffers = std::move(buffers);
    source.fill = [stream](char* out, std::size_t count) {
        if (stream->aheadCount == 0)
            return stream->read(out, count);
        if (stream->aheadCount != count)
            return false;
        DataStorage::CopyStreamed(out, stream->ahead(), count);
        stream->aheadCount = 0;
        return true;
    };
    source.prepare = [stream](std::size_t count) {
        Platform::PageRegion& ahead = stream->buffers->ahead;
        if (ahead.size() < count + kAheadOffset)
            ahead = Platform::PageRegion(count + kAheadOffset);
        stream->aheadCount = stream->read(stream->ahead(), count) ? count : 0;
    };
    return source;
}

} // namespace

TessalyPeer::BlockSource ChannelSource(DataStorage::DataChannel::ptr_t channel)
{
    return channelSource(std::move(channel), std::make_shared<StreamBuffers>());
}

std::vector<TessalyPeer::BlockSource> PeerTiledDocument::takeBlocks()
{
    std::vector<TessalyPeer::BlockSource> out;
    for (std::vector<uint8_t>& block : leadingBlocks(info, savedParameters))
        out.push_back(TessalyPeer::bytesSource(std::move(block)));
    // The blocks go out one after another: their streams share one set of buffers.
    const auto buffers = std::make_shared<StreamBuffers>();
    for (auto& channel : channels)
        out.push_back(channelSource(std::move(channel), buffers));
    channels.clear();
    if (info.hasMask)
        out.push_back(channelSource(std::move(mask), buffers));
    if (info.hasTransparency)
        out.push_back(channelSource(std::move(transparency), buffers));
    mask = nullptr;
    transparency = nullptr;
    return out;
}

std::optional<TessalyPeer::RunResult> RunFilterThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, const PeerDocument& document, PeerRunTimes* times,
    uint8_t parametersKnown, const std::function<void(int32_t done, int32_t total)>& onProgress)
{
    // The blocks are laid out before the clock starts: the copies are the peer's own work.
    std::vector<std::vector<uint8_t>> blocks = document.blocks();
    return RunBlocksThroughTendril(peer, tendril, module, entry, blocks, times, parametersKnown, onProgress);
}

namespace {

// The run itself: sendDocument sends the document (3019) once the plug-in is loaded, and the
// result is received with sink.
std::optional<TessalyPeer::RunResult> runThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, const std::function<bool()>& sendDocument,
    const TessalyPeer::ResultSink& sink, PeerRunTimes* times, uint8_t parametersKnown,
    const std::function<void(int32_t done, int32_t total)>& onProgress)
{
    using Clock = std::chrono::steady_clock;
    // Each phase ends with its time and the page faults taken since the last one ended.
    Platform::PageFaultCounts tendrilBefore;
    Platform::ProcessorTimes tendrilTimesBefore;
    Platform::PageFaultCounts peerBefore
        = Platform::processPageFaults(Platform::currentProcessId()).value_or(Platform::PageFaultCounts{});
    auto start = Clock::now();
    auto endPhase = [&](double PeerRunTimes::*ms, PeerPhaseFaults PeerRunTimes::*phaseFaults) {
        if (!times)
            return;
        PeerPhaseFaults& faults = times->*phaseFaults;
        times->*ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const auto child = Platform::processPageFaults(peer.tendrilPid()).value_or(tendrilBefore);
        const auto self = Platform::processPageFaults(Platform::currentProcessId()).value_or(peerBefore);
        faults.tendril = {child.minor - tendrilBefore.minor, child.major - tendrilBefore.major};
        faults.peer = {self.minor - peerBefore.minor, self.major - peerBefore.major};
        const auto childTimes = Platform::processProcessorTimes(peer.tendrilPid()).value_or(tendrilTimesBefore);
        faults.tendrilProcessor
            = {childTimes.userMs - tendrilTimesBefore.userMs, childTimes.systemMs - tendrilTimesBefore.systemMs};
        tendrilTimesBefore = childTimes;
        tendrilBefore = child;
        peerBefore = self;
        start = Clock::now();
    };
    auto enter = [times](PeerPhase phase) {
        if (times)
            times->phase = phase;
    };
    enter(PeerPhase::Start);
    peer.writeHandshake();
    peer.startTendril(tendril, {}, peer.tendrilOptions);
    std::optional<PeakWatch> watch;
    if (times)
        watch.emplace(peer.tendrilPid());
    if (!peer.waitForTendril() || peer.header().code != kMsgHandshakeReply)
        return std::nullopt;
    enter(PeerPhase::Load);
    peer.writeLoad(entry, module, parametersKnown);
    peer.post();
    if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
        return std::nullopt;
    int32_t found = 0;
    std::memcpy(&found, peer.payload(), 4);
    if (found != 1)
        return std::nullopt;
    endPhase(&PeerRunTimes::startAndLoad, &PeerRunTimes::startAndLoadFaults);
    enter(PeerPhase::Document);

    if (!sendDocument())
        return std::nullopt;
    endPhase(&PeerRunTimes::document, &PeerRunTimes::documentFaults);
    enter(PeerPhase::Filter);

    const TessalyPeer::Served before = peer.served();
    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    if (!peer.waitForTendril(120000))
        return std::nullopt;
    while (peer.header().request == 1) {
        const std::size_t reported = peer.served().progressReports;
        if (!peer.serveRequest())
            return std::nullopt;
        if (onProgress && peer.served().progressReports > reported)
            onProgress(peer.served().lastProgress.first, peer.served().lastProgress.second);
    }
    endPhase(&PeerRunTimes::filter, &PeerRunTimes::filterFaults);
    if (times) {
        times->filterRequests = peer.served().requests - before.requests;
        times->filterAnsweringMs = peer.served().answeringMs - before.answeringMs;
    }
    enter(PeerPhase::Result);
    auto result = peer.receiveRunResult(sink);
    endPhase(&PeerRunTimes::result, &PeerRunTimes::resultFaults);
    if (result)
        enter(PeerPhase::Done);
    if (times)
        times->tendrilPeakResidentBytes = watch->peak();
    return result;
}

} // namespace

std::optional<TessalyPeer::RunResult> RunBlocksThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, std::vector<std::vector<uint8_t>>& blocks, PeerRunTimes* times,
    uint8_t parametersKnown, const std::function<void(int32_t done, int32_t total)>& onProgress)
{
    bool sent = false;
    const auto send = [&] {
        if (!peer.sendDocument(blocks))
            return false;
        // The result comes back over the memory the document went out from.
        peer.resultStorage = std::move(blocks);
        sent = true;
        return true;
    };
    auto result = runThroughTendril(peer, tendril, module, entry, send, {}, times, parametersKnown, onProgress);
    if (sent)
        blocks = std::move(peer.resultStorage);
    return result;
}

std::optional<TessalyPeer::RunResult> RunSourcesThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, std::vector<TessalyPeer::BlockSource>&& document,
    const TessalyPeer::ResultSink& sink, PeerRunTimes* times, uint8_t parametersKnown,
    const std::function<void(int32_t done, int32_t total)>& onProgress)
{
    std::vector<TessalyPeer::BlockSource> sources = std::move(document);
    const auto send = [&] {
        const bool sent = peer.sendDocument(sources);
        sources.clear();
        return sent;
    };
    return runThroughTendril(peer, tendril, module, entry, send, sink, times, parametersKnown, onProgress);
}

void ProvideRuntimeFolder(const std::string& folder)
{
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder, error);
    // Qt takes a runtime folder only when nobody else may enter it.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace Vemar::AdobeIFace::Tessaly
