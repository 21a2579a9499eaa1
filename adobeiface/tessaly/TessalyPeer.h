#pragma once

#include "adobeiface/exchange/MessageHeader.h"
#include "platform/ChildProcess.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
// generous guards, not measurements. The peer holds its mapping locked for its whole life, and the
// kernel lets the lock go when the process ends: that, not the process id in the name, tells
// another process's clean-up a live exchange from an abandoned one (the process ids it sees may
// not be this process's: another container, a sandboxed run).

namespace Vemar::AdobeIFace::Tessaly {

class TessalyPeer
{
public:
    // Creates and locks the mapping first, under the first fresh name (uniqueName) that nothing
    // has (a process of another process-id namespace may have made the same), and only then the
    // semaphores.
    explicit TessalyPeer(std::size_t mappingSize = AdobeIFace::kNominalMappingSize);
    // Stops a Tendril that still runs (as stopTendril does, within kTendrilStopMs) and removes the
    // semaphores, then the mapping while it is still locked; once the name is no longer the peer's
    // (RemoveNames, or a process forked from the one that made the peer), nothing.
    virtual ~TessalyPeer();
    TessalyPeer(const TessalyPeer&) = delete;
    TessalyPeer& operator=(const TessalyPeer&) = delete;

    // A fresh name per peer: prefix, process id and a counter.
    static std::string uniqueName(const std::string& prefix);
    const std::string& name() const { return name_; }
    // Removes the names of the semaphores and then of the mapping of the peer called name from the
    // system, for a process that ends without destroying its peer (on a signal); what is open
    // stays usable. Safe to call from another thread than the one the peer runs on.
    static void RemoveNames(const std::string& name);
    // Removes the mappings and semaphores that peers of processes no longer running left behind
    // (a process killed outright destroys no peer): only names of the peers' own form,
    // "<prefix>_<pid>_<n>" with "_master" or "_slave" for a semaphore, that nobody holds
    // (RemoveUnheldExchange), whatever process id they name, and only this user's own files
    // (never a link or another user's name). The names removed, sorted.
    static std::vector<std::string> RemoveAbandonedExchanges(const std::string& prefix = kNamePrefix);
    // Removes the exchange called name (its mapping, and its semaphores with it) when no live peer
    // holds the mapping, whatever the process id in the name says; semaphores without a mapping
    // go while the clean-up holds the name itself, so that no peer is made under it meanwhile. The
    // names removed, sorted.
    static std::vector<std::string> RemoveUnheldExchange(const std::string& name);
    // What the names of a peer's mapping and semaphores begin with.
    static constexpr const char* kNamePrefix = "vemar_peer";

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
    // Held, when set, while Tendril is started and its id recorded: another thread that stops
    // Tendril under the same lock (on a signal) sees either no Tendril or its id, never one
    // started behind its back.
    std::mutex* startGuard = nullptr;
    // The started Tendril's process id, -1 before; another thread may read it meanwhile.
    int64_t tendrilPid() const { return tendril_.load(); }
    // Reaps Tendril once it has ended within timeoutMs: its exit code, or 128 + the signal that
    // ended it; empty while it runs. Once reaped, the same answer again.
    std::optional<int> waitTendrilExit(int timeoutMs);
    // The same, with the exit code and the signal kept apart.
    std::optional<Platform::ExitStatus> waitTendrilEnd(int timeoutMs);
    // Asks Tendril to end with SIGTERM (on which it removes its swap file), kills it when it has
    // not ended within timeoutMs, and reaps it; how it ended, empty when none was started.
    std::optional<Platform::ExitStatus> stopTendril(int timeoutMs);
    // Tendril ends within milliseconds of SIGTERM; the bound only matters when it hangs.
    static constexpr int kTendrilStopMs = 5000;

    // --- Turns ---
    // Posts "_slave": Tendril may read the area.
    void post();
    // Waits for Tendril's post of "_master"; false when Tendril ended or the guard bound passed.
    // The bound counts only time in which this process could run and Tendril was silent: neither
    // stopped nor running (tendrilBusy), where continuedSinceAsked tells of this process's pauses
    // (RunningDeadline). A Tendril that computes, however slowly a busy machine lets it, is waited
    // for; one whose threads all wait is given up at the bound. The area is looked at once more
    // before the wait gives up, for a post that came while this process stood still.
    bool waitForTendril(int timeoutMs = 20000);
    // True when the Tendril started from here stands stopped or has a thread that runs or stands
    // ready to run now (a look: Platform::processHasRunnableThread): time that passes so is no
    // silence of its. False when none was started, it ended, or it cannot be looked at.
    bool tendrilBusy() const;
    // When set, asked as a wait for Tendril goes on, on the waiting thread: true when this process
    // was stopped and continued (Ctrl-Z, then fg) since the last time it was asked.
    std::function<bool()> continuedSinceAsked;
    // Whether the time since a bound's last look is none of Tendril's silence: this process was
    // paused meanwhile (continuedSinceAsked) or Tendril is busy (tendrilBusy). What the bounds on
    // Tendril's answer and on its end leave out (RunningDeadline's question). The waiting thread.
    bool pausedOrTendrilBusy() { return (continuedSinceAsked && continuedSinceAsked()) || tendrilBusy(); }
    // The bound of the last wait that passed without Tendril's post while Tendril ran, in
    // milliseconds; 0 while none has.
    int silentForMs() const { return silentForMs_; }
    // True when "_master" was posted and not yet taken.
    bool tendrilPosted();
    // Writes a message, posts and waits for Tendril's next message; false as waitForTendril.
    bool exchange(int32_t code, int32_t request, int32_t length, const void* data = nullptr, std::size_t dataSize = 0);

    // --- Blocks ---
    // Where a block's bytes come from as it goes out: writes its next count bytes to out (the
    // area, straight); false when they cannot be had, which ends the exchange there.
    using BlockFill = std::function<bool(char* out, std::size_t count)>;
    // Where a block's bytes go as they come: takes its next count bytes; false refuses them, which
    // ends the exchange there.
    using BlockTake = std::function<bool(const char* data, std::size_t count)>;
    // Told, once a chunk is handed over, the size of the next one, which it may make ready while
    // Tendril takes the current one.
    using BlockPrepare = std::function<void(std::size_t count)>;
    // A block to send: its size and where its bytes come from, so that a block need not lie in
    // memory whole (a channel's pixels are read from its tiles chunk by chunk).
    struct BlockSource
    {
        uint64_t size = 0;
        BlockFill fill;
        BlockPrepare prepare; // may be empty
    };
    // A block of bytes in memory; the source keeps them.
    static BlockSource bytesSource(std::vector<uint8_t> bytes);

    // Sends a block as chunks of at most chunkLimit bytes; the first chunk answers Tendril's
    // last message. Returns after posting the closing 5002, without waiting for the answer.
    bool sendBlock(const std::vector<uint8_t>& block, uint32_t chunkLimit = AdobeIFace::kMaxChunkSize);
    // The same for a block of size bytes that fill writes into each chunk; prepare, when given, is
    // told the next chunk's size right after each chunk is posted.
    bool sendBlockFrom(uint64_t size, const BlockFill& fill, uint32_t chunkLimit = AdobeIFace::kMaxChunkSize,
        const BlockPrepare& prepare = {});
    // Tendril's first chunk is in the area; acknowledges each chunk until 5002 arrives.
    // Empty on a protocol break.
    std::optional<std::vector<uint8_t>> receiveBlock();
    // The same into block, whose memory is reused (its earlier contents are dropped).
    bool receiveBlockInto(std::vector<uint8_t>& block);
    // The same, each chunk handed to take as it comes; nothing is gathered.
    bool receiveBlockTo(const BlockTake& take);

    // The document (3019): each block goes out when Tendril asks for it with 5003. True when
    // Tendril asked once more after the last block, handing the turn back (the peer writes 3020
    // next).
    bool sendDocument(const std::vector<std::vector<uint8_t>>& blocks);
    bool sendDocument(const std::vector<BlockSource>& blocks);

    // The end of a run as Tendril reports it: the result message 4023 is in the area. Serves
    // requests on the way and collects the blocks that follow (output channels, transparency,
    // descriptor) until the closing 2001.
    struct RunResult
    {
        int32_t result = 0;
        bool transparencyWritten = false;
        // Empty where a sink took the block.
        std::vector<std::vector<uint8_t>> blocks;
        // The size of every block received, in order, wherever it went.
        std::vector<uint64_t> blockSizes;
    };
    // Where each block of a result goes, asked when the block begins with its place among the
    // result's blocks (from 0) and the size its first chunk announces: a take that receives its
    // bytes as they come, or an empty one to gather the block in RunResult::blocks.
    using ResultSink = std::function<BlockTake(std::size_t block, uint64_t size)>;
    std::optional<RunResult> receiveRunResult(const ResultSink& sink = {});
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
    std::vector<uint8_t> pluginFile;
    std::map<std::string, std::vector<uint8_t>> registry;

    // What serveRequest has seen so far.
    struct Served
    {
        std::size_t requests = 0;
        std::size_t progressReports = 0;
        std::size_t cancelTests = 0;
        std::pair<int32_t, int32_t> lastProgress{0, 0}; // done, total
        // The time from each request's arrival to the post of its answer, all together: what
        // Tendril waited for beyond the two turns at the semaphores.
        double answeringMs = 0;
    };
    const Served& served() const { return served_; }

protected:
    // What a peer may watch as the exchange goes on; nothing by default.
    virtual void blockStarted() { }
    virtual void chunkReceived(uint32_t /*size*/, int64_t /*remaining*/) { }
    virtual void requestServed(int32_t /*code*/) { }
    virtual void progressReported(int32_t /*done*/, int32_t /*total*/) { }
    virtual void colourAsked(const std::array<int16_t, 3>& /*initial*/) { }
    virtual void registryStored(int32_t /*persistent*/) { }

private:
    // The size the chunk in the area announces for its whole block (0 when no chunk is there).
    int64_t announcedSize() const;

    Served served_;
    // When the request being served arrived; reset by the first post of its answer.
    std::optional<std::chrono::steady_clock::time_point> requestArrived_;
    std::string name_;
    // Declared before the semaphores, so that it goes after them.
    std::unique_ptr<AdobeIFace::SharedMemory> mapping_;
    std::unique_ptr<AdobeIFace::NamedSemaphore> master_;
    std::unique_ptr<AdobeIFace::NamedSemaphore> slave_;
    std::atomic<int64_t> tendril_{-1};
    std::optional<Platform::ExitStatus> tendrilEnd_; // set once Tendril was reaped
    int silentForMs_ = 0;
};

} // namespace Vemar::AdobeIFace::Tessaly
