#include "adobeiface/tessaly/TessalyPeer.h"

#include "adobeiface/exchange/NamedSemaphore.h"
#include "adobeiface/exchange/SharedMemory.h"
#include "adobeiface/tessaly/RunningDeadline.h"
#include "kernels/StreamedCopy.h"
#include "platform/InterprocessSemaphore.h"
#include "platform/ProcessTable.h"
#include "platform/SharedMemoryRegion.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace Vemar::AdobeIFace::Tessaly {

using namespace Vemar::AdobeIFace;

namespace {

bool allDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 10
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A name of the peers' form: the exchange it belongs to ("<prefix>_<pid>_<n>", its semaphores
// with "_master" or "_slave" after it).
struct ExchangeName
{
    std::string exchange;
};

// Empty for a name of any other form.
std::optional<ExchangeName> exchangeOf(std::string name, const std::string& prefix, bool semaphore)
{
    if (semaphore) {
        for (const std::string end : {"_master", "_slave"}) {
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
                name.resize(name.size() - end.size());
                semaphore = false;
                break;
            }
        }
        if (semaphore)
            return std::nullopt;
    }
    const std::string start = prefix + "_";
    if (name.compare(0, start.size(), start) != 0)
        return std::nullopt;
    const std::size_t split = name.find('_', start.size());
    if (split == std::string::npos)
        return std::nullopt;
    const std::string pid = name.substr(start.size(), split - start.size());
    if (!allDigits(pid) || !allDigits(name.substr(split + 1)))
        return std::nullopt;
    return ExchangeName{name};
}

// How many fresh names a peer tries before it gives up: names are taken only by peers of other
// process-id namespaces with this process's id, or in the moment a clean-up holds one.
constexpr int kNameAttempts = 64;

} // namespace

std::string TessalyPeer::uniqueName(const std::string& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + "_" + std::to_string(Platform::currentProcessId()) + "_" + std::to_string(counter.fetch_add(1));
}

void TessalyPeer::RemoveNames(const std::string& name)
{
    // The semaphores first: without its mapping, a clean-up elsewhere would take them for nobody's.
    Platform::InterprocessSemaphore::remove(name + "_master");
    Platform::InterprocessSemaphore::remove(name + "_slave");
    Platform::SharedMemoryRegion::remove(name);
}

std::vector<std::string> TessalyPeer::RemoveUnheldExchange(const std::string& name)
{
    std::vector<std::string> removed;
    // Runs while the clean-up holds the name: no peer can make the mapping, and so these, meanwhile.
    const auto removeSemaphores = [&] {
        for (const char* end : {"_master", "_slave"}) {
            if (Platform::InterprocessSemaphore::removeOwn(name + end))
                removed.push_back(name + end);
        }
    };
    if (Platform::SharedMemoryRegion::removeIfUnheld(name, removeSemaphores)
        == Platform::SharedMemoryRegion::Unheld::Removed)
        removed.push_back(name);
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> TessalyPeer::RemoveAbandonedExchanges(const std::string& prefix)
{
    // Every exchange that a mapping or a semaphore names: semaphores without their mapping are
    // judged by the name too. The process id in a name says nothing of its owner: process 1 runs
    // everywhere, and a process of another process-id namespace may have the id of any here. The
    // lock its owner holds on the mapping, which the kernel lets go when the owner ends, alone
    // tells a live exchange (this process's own included) from a leftover.
    std::set<std::string> exchanges;
    for (const bool semaphores : {false, true}) {
        for (const std::string& name : Platform::namesInSharedMemoryFolder(semaphores)) {
            if (const std::optional<ExchangeName> found = exchangeOf(name, prefix, semaphores))
                exchanges.insert(found->exchange);
        }
    }
    std::vector<std::string> removed;
    for (const std::string& exchange : exchanges) {
        for (std::string& name : RemoveUnheldExchange(exchange))
            removed.push_back(std::move(name));
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

TessalyPeer::TessalyPeer(std::size_t mappingSize)
{
    // The mapping first, held from the moment it exists: a clean-up in another process judges the
    // semaphores by it. A name that something has is never replaced; the next one is tried.
    for (int attempt = 0; !mapping_; ++attempt) {
        if (attempt == kNameAttempts)
            throw std::runtime_error("Error creating file mapping object");
        name_ = uniqueName(kNamePrefix);
        mapping_ = SharedMemory::Create(name_, mappingSize);
    }
    // The name is this peer's now, and so are semaphores of that name: a stale one is replaced.
    master_ = NamedSemaphore::Create(name_ + "_master");
    slave_ = NamedSemaphore::Create(name_ + "_slave");
    std::memset(area(), 0, size());
}

TessalyPeer::~TessalyPeer()
{
    // Asked to end, Tendril removes its swap file; killed outright it cannot.
    if (tendril_ > 0 && !tendrilEnd_)
        Platform::stopChild(tendril_, kTendrilStopMs);
    // The semaphores go before the mapping (the members' order), while it still holds the name;
    // a name that is no longer this peer's may be another's by now.
    if (!mapping_->holdsName()) {
        master_->keepName();
        slave_->keepName();
    }
}

char* TessalyPeer::area() const
{
    return mapping_->view();
}

std::size_t TessalyPeer::size() const
{
    return mapping_->size();
}

MessageHeader TessalyPeer::header() const
{
    MessageHeader h{};
    if (size() >= sizeof h)
        std::memcpy(&h, area(), sizeof h);
    return h;
}

void TessalyPeer::writeMessage(int32_t code, int32_t request, int32_t length, const void* data, std::size_t dataSize)
{
    const MessageHeader h{code, length, request};
    std::memcpy(area(), &h, std::min(sizeof h, size()));
    if (data != nullptr && dataSize > 0)
        std::memcpy(payload(), data, std::min(dataSize, size() - kMessageHeaderSize));
}

void TessalyPeer::writeHandshake(int32_t version, int64_t processId)
{
    char data[kHandshakeLength] = {};
    if (processId < 0)
        processId = Platform::currentProcessId();
    std::memcpy(data, &version, 4);
    std::memcpy(data + 8, &processId, 8);
    writeMessage(kMsgHandshake, 0, kHandshakeLength, data, sizeof data);
}

void TessalyPeer::writeLoad(const std::string& entry, const std::string& modulePath, uint8_t parametersKnown)
{
    std::vector<char> data(kLoadLength, 0);
    std::memcpy(data.data() + kLoadEntryOffset, entry.data(), std::min<std::size_t>(entry.size(), kLoadEntryField));
    std::memcpy(
        data.data() + kLoadPathOffset, modulePath.data(), std::min<std::size_t>(modulePath.size(), kLoadPathField));
    data[kLoadKnownOffset] = static_cast<char>(parametersKnown);
    writeMessage(kMsgLoadPlugin, 0, kLoadLength, data.data(), data.size());
}

void TessalyPeer::writeAbout(int32_t window)
{
    writeMessage(kMsgAbout, 0, kAboutLength, &window, sizeof window);
}

void TessalyPeer::startTendril(const std::string& program, std::optional<std::vector<std::string>> arguments,
    const Platform::ChildOptions& options)
{
    std::unique_lock<std::mutex> guard;
    if (startGuard != nullptr)
        guard = std::unique_lock<std::mutex>(*startGuard);
    tendril_ = Platform::spawnProcess(program, arguments ? *arguments : std::vector<std::string>{name_}, options);
    tendrilEnd_.reset();
}

std::optional<int> TessalyPeer::waitTendrilExit(int timeoutMs)
{
    const auto end = waitTendrilEnd(timeoutMs);
    return end ? std::optional<int>(end->shellCode()) : std::nullopt;
}

std::optional<Platform::ExitStatus> TessalyPeer::waitTendrilEnd(int timeoutMs)
{
    if (!tendrilEnd_)
        tendrilEnd_ = Platform::waitForExitStatus(tendril_, timeoutMs);
    return tendrilEnd_;
}

std::optional<Platform::ExitStatus> TessalyPeer::stopTendril(int timeoutMs)
{
    if (!tendrilEnd_)
        tendrilEnd_ = Platform::stopChild(tendril_, timeoutMs);
    return tendrilEnd_;
}

void TessalyPeer::post()
{
    if (requestArrived_) {
        served_.answeringMs
            += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *requestArrived_).count();
        requestArrived_.reset();
    }
    slave_->post();
}

bool TessalyPeer::tendrilPosted()
{
    return master_->timedWait(0);
}

bool TessalyPeer::waitForTendril(int timeoutMs)
{
    // Neither a pause of this process nor one of Tendril's counts, nor the time Tendril runs: a
    // stopped Tendril has not failed to answer, and one that computes is slow, not silent (a look
    // that finds it so leaves the time since the last look out).
    RunningDeadline deadline(std::chrono::milliseconds(timeoutMs), [this] { return pausedOrTendrilBusy(); });
    do {
        if (master_->timedWait(50))
            return true;
        // Asked as a child, by the id this process knows it by: a /proc entry of that number may be
        // another process's (a namespace of this run's own beside the host's /proc).
        if (tendril_ > 0 && !Platform::isChildRunning(tendril_))
            return master_->timedWait(0);
    } while (!deadline.passed());
    // A post that came while this process stood still past the bound is an answer all the same.
    if (master_->timedWait(0))
        return true;
    silentForMs_ = timeoutMs;
    return false;
}

bool TessalyPeer::tendrilBusy() const
{
    const int64_t tendril = tendril_;
    if (tendril <= 0 || tendrilEnd_)
        return false;
    return Platform::isChildStopped(tendril) || Platform::processHasRunnableThread(tendril).value_or(false);
}

bool TessalyPeer::exchange(int32_t code, int32_t request, int32_t length, const void* data, std::size_t dataSize)
{
    writeMessage(code, request, length, data, dataSize);
    post();
    return waitForTendril();
}

TessalyPeer::BlockSource TessalyPeer::bytesSource(std::vector<uint8_t> bytes)
{
    // Copies of the source's fill share one place in the bytes.
    auto state = std::make_shared<std::pair<std::vector<uint8_t>, std::size_t>>(std::move(bytes), 0);
    BlockSource source;
    source.size = state->first.size();
    source.fill = [state](char* out, std::size_t count) {
        if (count > state->first.size() - state->second)
            return false;
        DataStorage::CopyStreamed(out, state->first.data() + state->second, count);
        state->second += count;
        return true;
    };
    return source;
}

bool TessalyPeer::sendBlock(const std::vector<uint8_t>& block, uint32_t chunkLimit)
{
    std::size_t offset = 0;
    return sendBlockFrom(
        block.size(),
        [&](char* out, std::size_t count) {
            // Into the mapping, which Tendril reads next on another processor.
            DataStorage::CopyStreamed(out, block.data() + offset, count);
            offset += count;
            return true;
        },
        chunkLimit);
}

bool TessalyPeer::sendBlockFrom(uint64_t size, const BlockFill& fill, uint32_t chunkLimit, const BlockPrepare& prepare)
{
    uint64_t remaining = size;
    do {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, chunkLimit));
        char data[kChunkHeaderSize];
        const int64_t chunkSize = chunk;
        const int64_t remainingCount = static_cast<int64_t>(remaining);
        std::memcpy(data, &chunkSize, 8);
        std::memcpy(data + 8, &remainingCount, 8);
        writeMessage(kMsgChunk, 0, kChunkPayloadLength, data, sizeof data);
        if (chunk > 0 && !fill(payload() + kChunkHeaderSize, chunk))
            return false;
        post();
        if (prepare && remaining > chunk)
            prepare(static_cast<std::size_t>(std::min<uint64_t>(remaining - chunk, chunkLimit)));
        if (!waitForTendril())
            return false;
        while (header().request == 1) {
            if (!serveRequest())
                return false;
        }
        const MessageHeader ack = header();
        if (ack.code != kMsgChunkAck || ack.length != 1)
            return false;
        remaining -= chunk;
    } while (remaining > 0);
    writeMessage(kMsgBlockEnd, 0, kByteMessageLength);
    post();
    return true;
}

std::optional<std::vector<uint8_t>> TessalyPeer::receiveBlock()
{
    std::vector<uint8_t> block;
    if (!receiveBlockInto(block))
        return std::nullopt;
    return block;
}

int64_t TessalyPeer::announcedSize() const
{
    const MessageHeader h = header();
    int64_t remaining = 0;
    if (h.code == kMsgChunk && h.length == kChunkPayloadLength)
        std::memcpy(&remaining, payload() + 8, 8);
    return remaining;
}

bool TessalyPeer::receiveBlockInto(std::vector<uint8_t>& block)
{
    block.clear();
    // The first chunk announces the whole block; reserving it (within reason) spares the copies of
    // a growing vector.
    const int64_t announced = announcedSize();
    if (announced > 0)
        block.reserve(static_cast<std::size_t>(std::min<int64_t>(announced, int64_t(1) << 30)));
    return receiveBlockTo([&block](const char* data, std::size_t count) {
        block.insert(block.end(), data, data + count);
        return true;
    });
}

bool TessalyPeer::receiveBlockTo(const BlockTake& take)
{
    blockStarted();
    for (;;) {
        const MessageHeader h = header();
        if (h.code == kMsgBlockEnd && h.length == 1)
            return true;
        if (h.code != kMsgChunk || h.length != kChunkPayloadLength)
            return false;
        int64_t chunkSize = 0;
        std::memcpy(&chunkSize, payload(), 8);
        if (chunkSize < 0 || static_cast<std::size_t>(chunkSize) > size() - kMessageHeaderSize - kChunkHeaderSize)
            return false;
        int64_t remaining = 0;
        std::memcpy(&remaining, payload() + 8, 8);
        chunkReceived(static_cast<uint32_t>(chunkSize), remaining);
        if (chunkSize > 0 && !take(payload() + kChunkHeaderSize, static_cast<std::size_t>(chunkSize)))
            return false;
        if (!exchange(kMsgChunkAck, 0, kByteMessageLength))
            return false;
    }
}

bool TessalyPeer::sendDocument(const std::vector<std::vector<uint8_t>>& blocks)
{
    writeMessage(kMsgDocument, 0, 0);
    post();
    for (const auto& block : blocks) {
        if (!waitForTendril() || header().code != kMsgNextBlock)
            return false;
        if (!sendBlock(block))
            return false;
    }
    return waitForTendril() && header().code == kMsgNextBlock;
}

bool TessalyPeer::sendDocument(const std::vector<BlockSource>& blocks)
{
    writeMessage(kMsgDocument, 0, 0);
    post();
    for (const BlockSource& block : blocks) {
        if (!waitForTendril() || header().code != kMsgNextBlock)
            return false;
        if (!sendBlockFrom(block.size, block.fill, AdobeIFace::kMaxChunkSize, block.prepare))
            return false;
    }
    return waitForTendril() && header().code == kMsgNextBlock;
}

std::optional<TessalyPeer::RunResult> TessalyPeer::receiveRunResult(const ResultSink& sink)
{
    const MessageHeader h = header();
    if (h.code != kMsgResult || h.length != 8 || h.request != 0)
        return std::nullopt;
    RunResult outcome;
    std::memcpy(&outcome.result, payload(), 4);
    outcome.transparencyWritten = payload()[4] != 0;
    if (!exchange(kMsgChunkAck, 0, kByteMessageLength))
        return std::nullopt;
    for (;;) {
        const MessageHeader next = header();
        if (next.code == kMsgEnd)
            return outcome;
        if (next.request == 1) {
            if (!serveRequest())
                return std::nullopt;
            continue;
        }
        if (next.code != kMsgChunk || next.length != kChunkPayloadLength)
            return std::nullopt;
        const int64_t announced = announcedSize();
        const BlockTake take
            = sink ? sink(outcome.blockSizes.size(), uint64_t(std::max<int64_t>(announced, 0))) : BlockTake();
        std::vector<uint8_t> block;
        uint64_t received = 0;
        if (take) {
            const auto counted = [&](const char* data, std::size_t count) {
                received += count;
                return take(data, count);
            };
            if (!receiveBlockTo(counted))
                return std::nullopt;
        } else {
            auto fit = resultStorage.end();
            for (auto spare = resultStorage.begin(); spare != resultStorage.end(); ++spare) {
                if (announced >= 0 && spare->capacity() >= static_cast<uint64_t>(announced)
                    && (fit == resultStorage.end() || spare->capacity() < fit->capacity()))
                    fit = spare;
            }
            if (fit != resultStorage.end()) {
                block.swap(*fit);
                resultStorage.erase(fit);
            }
            if (!receiveBlockInto(block))
                return std::nullopt;
            received = block.size();
        }
        outcome.blocks.push_back(std::move(block));
        outcome.blockSizes.push_back(received);
        // Answers the block's closing 5002.
        if (!exchange(kMsgChunkAck, 0, kByteMessageLength))
            return std::nullopt;
    }
}

namespace {

// The answer to a message whose reply Tendril does not read.
constexpr int32_t kAcknowledgement = kMsgChunkAck;

} // namespace

bool TessalyPeer::serveRequest()
{
    const MessageHeader h = header();
    ++served_.requests;
    requestArrived_ = std::chrono::steady_clock::now();
    requestServed(h.code);
    switch (h.code) {
    case kMsgCancelTest: {
        ++served_.cancelTests;
        const int32_t cancel = cancelAnswer;
        return exchange(kMsgCancelTest, 0, 4, &cancel, sizeof cancel);
    }
    case kMsgProgress: {
        int32_t done = 0;
        int32_t total = 0;
        std::memcpy(&done, payload(), 4);
        std::memcpy(&total, payload() + 4, 4);
        ++served_.progressReports;
        served_.lastProgress = {done, total};
        progressReported(done, total);
        return exchange(kAcknowledgement, 0, kByteMessageLength);
    }
    case kMsgRegistryStore:
    case kMsgRegistryErase:
    case kMsgRegistryFetch: {
        int32_t persistent = 0;
        if (h.code == kMsgRegistryStore)
            std::memcpy(&persistent, payload(), 4);
        if (!exchange(kAcknowledgement, 0, kByteMessageLength))
            return false;
        const auto keyBytes = receiveBlock();
        if (!keyBytes)
            return false;
        const std::string key(keyBytes->begin(), keyBytes->end());
        if (h.code == kMsgRegistryStore) {
            if (!exchange(kAcknowledgement, 0, kByteMessageLength))
                return false;
            const auto descriptor = receiveBlock();
            if (!descriptor)
                return false;
            registry[key] = *descriptor;
            registryStored(persistent);
            return exchange(kAcknowledgement, 0, kByteMessageLength);
        }
        if (h.code == kMsgRegistryErase) {
            registry.erase(key);
            return exchange(kAcknowledgement, 0, kByteMessageLength);
        }
        const auto found = registry.find(key);
        const int32_t answer = found != registry.end() ? 1 : 0;
        if (!exchange(kMsgRegistryFound, 0, 4, &answer, sizeof answer))
            return false;
        if (answer == 0)
            return true;
        if (header().code != kMsgNextBlock)
            return false;
        return sendBlock(found->second) && waitForTendril();
    }
    case kMsgPickColor: {
        std::array<int16_t, 3> asked{};
        std::memcpy(asked.data(), payload(), sizeof asked);
        colourAsked(asked);
        return exchange(kMsgPickColor, 0, kPickColorLength, pickedColour, sizeof pickedColour);
    }
    case kMsgPluginFile:
        return sendBlock(pluginFile) && waitForTendril();
    default:
        return false;
    }
}

} // namespace Vemar::AdobeIFace::Tessaly
