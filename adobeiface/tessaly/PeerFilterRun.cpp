#include "adobeiface/tessaly/PeerFilterRun.h"

#include <chrono>
#include <cstring>

namespace Vemar::Testing {

using namespace Vemar::AdobeIFace;

std::vector<std::vector<uint8_t>> PeerDocument::blocks() const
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
    for (const auto& channel : channels)
        out.push_back(channel);
    if (info.hasMask)
        out.push_back(mask);
    if (info.hasTransparency)
        out.push_back(transparency);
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

std::optional<TessalyPeer::RunResult> RunBlocksThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, std::vector<std::vector<uint8_t>>& blocks, PeerRunTimes* times,
    uint8_t parametersKnown, const std::function<void(int32_t done, int32_t total)>& onProgress)
{
    using Clock = std::chrono::steady_clock;
    // Each phase ends with its time and the page faults taken since the last one ended.
    Platform::PageFaultCounts tendrilBefore;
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
        tendrilBefore = child;
        peerBefore = self;
        start = Clock::now();
    };
    peer.writeHandshake();
    peer.startTendril(tendril, {}, peer.tendrilOptions);
    if (!peer.waitForTendril() || peer.header().code != kMsgHandshakeReply)
        return std::nullopt;
    peer.writeLoad(entry, module, parametersKnown);
    peer.post();
    if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
        return std::nullopt;
    int32_t found = 0;
    std::memcpy(&found, peer.payload(), 4);
    if (found != 1)
        return std::nullopt;
    endPhase(&PeerRunTimes::startAndLoad, &PeerRunTimes::startAndLoadFaults);

    if (!peer.sendDocument(blocks))
        return std::nullopt;
    // The result comes back over the memory the document went out from.
    peer.resultStorage = std::move(blocks);
    endPhase(&PeerRunTimes::document, &PeerRunTimes::documentFaults);

    peer.writeMessage(kMsgRunFilter, 0, 0);
    peer.post();
    if (!peer.waitForTendril(120000))
        return std::nullopt;
    while (peer.header().request == 1) {
        const std::size_t reported = peer.progress.size();
        if (!peer.serveRequest())
            return std::nullopt;
        if (onProgress && peer.progress.size() > reported)
            onProgress(peer.progress.back().first, peer.progress.back().second);
    }
    endPhase(&PeerRunTimes::filter, &PeerRunTimes::filterFaults);
    auto result = peer.receiveRunResult();
    endPhase(&PeerRunTimes::result, &PeerRunTimes::resultFaults);
    blocks = std::move(peer.resultStorage);
    return result;
}

} // namespace Vemar::Testing
