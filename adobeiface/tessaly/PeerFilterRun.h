#pragma once

#include "adobeiface/document/HostDocumentInfo.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "datastorage/channels/DataChannel.h"
#include "platform/ProcessTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A document as Tessaly sends it with 3019 and the run that follows (3020), for the demo, the
// benchmarks and the tests: the description, the saved parameters, one block per image channel in ascending id order,
// the selection mask and the transparency, each in the layout the host expects. The pixels lie in
// memory (PeerDocument), or in the image store's tiles as Tessaly holds a document
// (PeerTiledDocument), read from there chunk by chunk as they go out; a result may come back the
// same way, each block handed on as its chunks come (TessalyPeer::ResultSink).

namespace Vemar::AdobeIFace::Tessaly {

struct PeerDocument
{
    AdobeIFace::Stub::HostDocumentInfo info;
    std::vector<std::vector<uint8_t>> channels; // ascending channel ids
    std::vector<uint8_t> mask;
    std::vector<uint8_t> transparency;
    std::vector<uint8_t> savedParameters; // sent with its size in front when info.savedParameters

    std::vector<std::vector<uint8_t>> blocks() const;
    // The same, the pixels moved into the blocks rather than copied; the document is left without
    // them.
    std::vector<std::vector<uint8_t>> takeBlocks();
};

// The same blocks from channels of the image store: each goes out read from its tiles, so that no
// channel is gathered in memory whole. Each channel holds the samples of its block's rectangle (the
// working area, the mask rectangle, the transparency rectangle) in the element type the
// description gives it.
struct PeerTiledDocument
{
    AdobeIFace::Stub::HostDocumentInfo info;
    std::vector<DataStorage::DataChannel::ptr_t> channels; // ascending channel ids
    DataStorage::DataChannel::ptr_t mask;
    DataStorage::DataChannel::ptr_t transparency;
    std::vector<uint8_t> savedParameters; // sent with its size in front when info.savedParameters

    // The blocks' sources, which hold the channels; the document is left without them.
    std::vector<TessalyPeer::BlockSource> takeBlocks();
};

// A block of a channel's samples, its rows of width x element size bytes from the top, read from
// its tiles as the chunks go out (never the whole channel at once); the source holds the channel
// and is used once. No channel gives an empty block.
TessalyPeer::BlockSource ChannelSource(DataStorage::DataChannel::ptr_t channel);

// Page faults taken during one phase by Tendril and by this process, the peer, and Tendril's
// processor time in it.
struct PeerPhaseFaults
{
    Platform::PageFaultCounts tendril;
    Platform::PageFaultCounts peer;
    Platform::ProcessorTimes tendrilProcessor;
};

// The phases of one run, in order.
enum class PeerPhase
{
    Start, // Tendril starts and answers the handshake
    Load, // the plug-in is loaded
    Document, // the document goes to Tendril
    Filter, // the plug-in runs
    Result, // the result comes back
    Done,
};

// Times of the phases of one run, in milliseconds, and the page faults taken in each.
struct PeerRunTimes
{
    // The phase the run is in; where it broke when the run returned nothing.
    PeerPhase phase = PeerPhase::Start;
    double startAndLoad = 0;
    double document = 0;
    double filter = 0;
    double result = 0;
    PeerPhaseFaults startAndLoadFaults;
    PeerPhaseFaults documentFaults;
    PeerPhaseFaults filterFaults;
    PeerPhaseFaults resultFaults;
    // Tendril's requests served while the plug-in ran (progress, cancel tests and the like), and
    // the time from their arrival to the post of their answers, all together.
    std::size_t filterRequests = 0;
    double filterAnsweringMs = 0;
    // Tendril's peak resident size in bytes, looked at every millisecond of the run (0 when it
    // could not be read).
    int64_t tendrilPeakResidentBytes = 0;
};

// Handshake (Tendril is started here with the handshake waiting, its output where the peer's
// tendrilOptions say), load, document and run; serves
// Tendril's requests on the way (progress and cancel tests go through serveRequest). Nothing when
// the exchange broke or the load failed.
std::optional<TessalyPeer::RunResult> RunFilterThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, const PeerDocument& document, PeerRunTimes* times = nullptr,
    uint8_t parametersKnown = 0, const std::function<void(int32_t done, int32_t total)>& onProgress = {});
// The same over the document's blocks already laid out (PeerDocument::blocks), as an editor holds
// its document in memory: the result blocks come back over the blocks' memory, and blocks is left
// with those the result did not take.
std::optional<TessalyPeer::RunResult> RunBlocksThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, std::vector<std::vector<uint8_t>>& blocks,
    PeerRunTimes* times = nullptr, uint8_t parametersKnown = 0,
    const std::function<void(int32_t done, int32_t total)>& onProgress = {});

// The same over a document's sources (PeerTiledDocument::takeBlocks), as Tessaly sends one it holds
// in tiles: they go once the document is sent (and with them what they alone held), and each
// result block goes where sink says as its chunks come.
std::optional<TessalyPeer::RunResult> RunSourcesThroughTendril(TessalyPeer& peer, const std::string& tendril,
    const std::string& module, const std::string& entry, std::vector<TessalyPeer::BlockSource>&& document,
    const TessalyPeer::ResultSink& sink, PeerRunTimes* times = nullptr, uint8_t parametersKnown = 0,
    const std::function<void(int32_t done, int32_t total)>& onProgress = {});

// Qt wants a private runtime folder; where the session names none (XDG_RUNTIME_DIR), every Qt
// program started here, Tendril among them, would make one in the system's temporary folder and
// leave it there. folder (made, owner only) is named instead, for this process and what it starts;
// a folder the session names is kept.
void ProvideRuntimeFolder(const std::string& folder);

} // namespace Vemar::AdobeIFace::Tessaly
