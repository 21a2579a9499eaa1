#pragma once

#include "adobeiface/exchange/MessageHeader.h"
#include "platform/ChildProcess.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vemar::AdobeIFace {
class NamedSemaphore;
class SharedMemory;
} // namespace Vemar::AdobeIFace

// Plays Tessaly for the demo, the benchmarks and the tests: creates the mapping and the two
// semaphores under a name unique to this process, writes messages into the area and takes turns
// with `Tendril` (a real process started from here, or a broker running in this process). Every
// wait is bounded so that a broken Tendril fails a run instead of hanging it; those bounds are
// generous guards, not measurements.

namespace Vemar::Testing {

class TessalyPeer
{
public:
    explicit TessalyPeer(std::size_t mappingSize = AdobeIFace::kNominalMappingSize);
    // Kills a Tendril that still runs and removes the mapping and the semaphores.
    ~TessalyPeer();
    TessalyPeer(const TessalyPeer&) = delete;
    TessalyPeer& operator=(const TessalyPeer&) = delete;

    // A fresh name per peer: prefix, process id and a counter.
    static std::string uniqueName(const std::string& prefix);
    const std::string& name() const { return name_; }
    // Removes the names of the mapping and of the semaphores of the peer called name from the
    // system, for a process that ends without destroying its peer (on a signal); what is open
    // stays usable. Safe to call from another thread than the one the peer runs on.
    static void RemoveNames(const std::string& name);

    // --- The message area ---
    char* area() const;
    std::size_t size() const;
    AdobeIFace::MessageHeader header() const;
    char* payload() const { return area() + AdobeIFace::kMessageHeaderSize; }
    void writeMessage(
        int32_t code, int32_t request, int32_t length, const void* data = nullptr, std::size_t dataSize = 0);
    void writeHandshake(int32_t version = AdobeIFace::kProtocolVersion, int64_t processId = -1);
    void writeLoad(const std::string& entry, const std::string& modulePath, uint8_t parametersKnown = 0);
    void writeAbout(int32_t window);

    // --- Tendril as a child process ---
    void startTendril(const std::string& program, std::optional<std::vector<std::string>> arguments = {},
        const Platform::ChildOptions& options = {});
    // Where the Tendril that RunFilterThroughTendril starts writes its output (inherited when
    // empty).
    Platform::ChildOptions tendrilOptions;
    // The started Tendril's process id, -1 before; another thread may read it meanwhile.
    int64_t tendrilPid() const { return tendril_.load(); }
    std::optional<int> waitTendrilExit(int timeoutMs);

    // --- Turns ---
    // Posts "_slave": Tendril may read the area.
    void post();
    // Waits for Tendril's post of "_master"; false when Tendril ended or the guard bound passed.
    bool waitForTendril(int timeoutMs = 20000);
    // True when "_master" was posted and not yet taken.
    bool tendrilPosted();
    // Writes a message, posts and waits for Tendril's next message; false as waitForTendril.
    bool exchange(int32_t code, int32_t request, int32_t length, const void* data = nullptr, std::size_t dataSize = 0);

    // --- Blocks ---
    // Sends a block as chunks of at most chunkLimit bytes; the first chunk answers Tendril's
    // last message. Returns after posting the closing 5002, without waiting for the answer.
    bool sendBlock(const std::vector<uint8_t>& block, uint32_t chunkLimit = AdobeIFace::kMaxChunkSize);
    // Tendril's first chunk is in the area; acknowledges each chunk until 5002 arrives.
    // Empty on a protocol break. The sizes of the chunks received are kept in lastChunkSizes.
    std::optional<std::vector<uint8_t>> receiveBlock();
    // The same into block, whose memory is reused (its earlier contents are dropped).
    bool receiveBlockInto(std::vector<uint8_t>& block);
    std::vector<uint32_t> lastChunkSizes;
    std::vector<int64_t> lastChunkRemaining;

    // The document (3019): each block goes out when Tendril asks for it with 5003. True when
    // Tendril asked once more after the last block, handing the turn back (the peer writes 3020
    // next).
    bool sendDocument(const std::vector<std::vector<uint8_t>>& blocks);

    // The end of a run as Tendril reports it: the result message 4023 is in the area. Serves
    // requests on the way and collects the blocks that follow (output channels, transparency,
    // descriptor) until the closing 2001.
    struct RunResult
    {
        int32_t result = 0;
        bool transparencyWritten = false;
        std::vector<std::vector<uint8_t>> blocks;
    };
    std::optional<RunResult> receiveRunResult();
    // Memory the result blocks are received into, as an editor writes a result back over the
    // document's own pixels instead of taking fresh memory: receiveRunResult takes for each block
    // the first buffer here large enough for it, else a new one.
    std::vector<std::vector<uint8_t>> resultStorage;

    // Serves one of Tendril's requests (request flag 1) that is in the area, then waits for
    // Tendril's next message. Answers: cancel test 4033 -> 4033 with cancelAnswer; progress 4034
    // -> an acknowledgement; colour 4035 -> pickedColour; file query 4021 -> pluginFile
    // as a block; descriptor registry 4018 (store), 4019 (erase), 4020 (fetch, answered by 3018
    // and, when found, the descriptor as a block on Tendril's 5003). False for a code it does
    // not know or a broken exchange.
    bool serveRequest();
    uint8_t cancelAnswer = 0;
    uint16_t pickedColour[3] = {10, 20, 30};
    std::vector<std::array<int16_t, 3>> coloursAsked; // the initial colour of each 4035
    std::vector<uint8_t> pluginFile;
    std::map<std::string, std::vector<uint8_t>> registry;
    std::vector<int32_t> registryPersistence; // the flag of each store request
    std::vector<std::pair<int32_t, int32_t>> progress;
    // Messages seen by serveRequest, in order.
    std::vector<int32_t> requestsServed;

private:
    std::string name_;
    std::unique_ptr<AdobeIFace::SharedMemory> mapping_;
    std::unique_ptr<AdobeIFace::NamedSemaphore> master_;
    std::unique_ptr<AdobeIFace::NamedSemaphore> slave_;
    std::atomic<int64_t> tendril_{-1};
    bool tendrilReaped_ = false;
};

} // namespace Vemar::Testing
