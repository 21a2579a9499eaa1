// Tendril end to end when memory runs out while a document comes and is run: an address-space
// limit put on the real Tendril process once it has started, then a document whose tiles need more
// than the limit leaves. Memory that runs out must either go to the swap file and the run end with
// the right result, or end the run with an error Tessaly sees (Tendril's exit code) and a line in
// the log: never a silent end, also when the plug-in meets it through a channel port and ignores the
// error it gets. And the memory Tendril takes follows the pixels that came, not the size a document
// claims. When the result itself has no room: MemoryLimitResult_test.

#include "MemoryLimitRuns.h"
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace MemoryLimitRuns;

namespace {

// A process's peak resident size in bytes, -1 when it has none.
int64_t peakResidentBytes(int64_t pid)
{
    return Platform::processPeakResidentBytes(pid).value_or(-1);
}

// Room for one region of tile blocks, not for a second: the rest of the tiles (the document's and
// the filter's output) go through the swap file, and the result is right. On one processor, so that
// no helper thread takes address space of its own and the room is the same on every machine.
TEST_F(MemoryLimitTest, TilesBeyondTheLimitGoToTheSwapFile)
{
    // 48 MiB of input tiles and as many of output; the budget leaves room for one region of 63.
    const PeerDocument doc = Testing::patternRgb8Document(4096, 4096);
    const Outcome outcome = run(doc, "InvertWithProgress", 100 * MiB, true);
    ASSERT_TRUE(outcome.documentSent);
    ASSERT_TRUE(outcome.result.has_value()) << readFile(logPath());
    EXPECT_EQ(outcome.result->result, 0);
    EXPECT_GT(outcome.swapBytes, 24 * MiB) << "the tiles never went to the swap file";
    expectSwappedOrReported(doc, outcome);
}

// Room for no region of tile blocks at all: no block can be made or evicted, and the run ends
// with the error and the log line (the tile memory's own line too).
TEST_F(MemoryLimitTest, NoRoomForAnyTileEndsTheRunSaying)
{
    const PeerDocument doc = Testing::patternRgb8Document(1024, 512);
    const Outcome outcome = run(doc, "InvertWithProgress", 24 * MiB, true);
    EXPECT_FALSE(outcome.result.has_value());
    expectSwappedOrReported(doc, outcome);
    EXPECT_NE(readFile(logPath()).find("findPrey() failed"), std::string::npos);
}

// A description that claims 65535 x 65535 RGB, then the first 3 MiB of pixels: what Tendril holds
// follows the pixels that came, not the size claimed (4 GiB a channel).
TEST_F(MemoryLimitTest, ADocumentThatOnlyClaimsToBeLargeCostsNoMoreThanItsPixels)
{
    const PeerDocument doc = Testing::rgb8Document(65535, 65535);
    TessalyPeer peer;
    peer.writeHandshake();
    peer.startTendril(VEMAR_TENDRIL_PATH);
    ASSERT_TRUE(peer.waitForTendril());
    peer.writeLoad("InvertFilter", VEMAR_FILTER_PLUGINS_PATH);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgLoadReply);
    const int64_t before = peakResidentBytes(peer.tendrilPid());
    std::vector<uint8_t> description;
    doc.info.serialize(description);
    peer.writeMessage(kMsgDocument, 0, 0);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgNextBlock);
    ASSERT_TRUE(peer.sendBlock(description));
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgNextBlock);
    // The first channel's block: its full size announced, three chunks sent.
    uint64_t remaining = uint64_t(65535) * 65535;
    for (int i = 0; i < 3; ++i) {
        char header[kChunkHeaderSize];
        const int64_t chunk = kMaxChunkSize;
        const auto left = int64_t(remaining);
        std::memcpy(header, &chunk, 8);
        std::memcpy(header + 8, &left, 8);
        peer.writeMessage(kMsgChunk, 0, kChunkPayloadLength, header, sizeof header);
        for (uint32_t k = 0; k < kMaxChunkSize; ++k)
            peer.payload()[kChunkHeaderSize + k] = char((k * 2654435761u) >> 13);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, kMsgChunkAck);
        remaining -= kMaxChunkSize;
    }
    // Time for helpers that ran ahead of the pixels to show (a guard, not a measurement).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t grown = peakResidentBytes(peer.tendrilPid()) - before;
    EXPECT_LT(grown, 200 * MiB) << "Tendril took memory for pixels that never came";
}

// Tiles beyond the memory, and a swap file that may not grow past 8 MiB (a file-size limit here; a
// full folder or quota fails the write the same way): a full swap folder is no crash. The run ends
// as when memory runs out, the log line naming the folder and what is short, and no crash report.
// On one processor, as above, so that the room runs out before the address space does.
TEST_F(MemoryLimitTest, ASwapFolderWithoutRoomEndsTheRunAsMemoryThatRunsOut)
{
    const PeerDocument doc = Testing::patternRgb8Document(4096, 4096);
    const Outcome outcome = run(doc, "InvertWithProgress", 100 * MiB, true, VEMAR_FILTER_PLUGINS_PATH, 8 * MiB);
    const std::string log = readFile(logPath());
    EXPECT_FALSE(outcome.result.has_value()) << log;
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("StubBroker: memory ran out (no room for the swap file in " + tempPath() + ": File too large"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" MiB free)"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(swapFileBytes(), 0) << "the swap file was left behind";
}

// Budgets between the two, with and without helper threads: whatever runs out first, never a
// silent end.
TEST_F(MemoryLimitTest, NeverASilentEnd)
{
    const PeerDocument doc = Testing::patternRgb8Document(2048, 2048);
    for (int64_t budget : {8 * MiB, 40 * MiB, 72 * MiB, 100 * MiB}) {
        for (bool oneProcessor : {true, false}) {
            SCOPED_TRACE("budget " + std::to_string(budget / MiB) + " MiB" + (oneProcessor ? ", one processor" : ""));
            std::remove(logPath().c_str());
            expectSwappedOrReported(doc, run(doc, "InvertWithProgress", budget, oneProcessor));
        }
    }
}

// Memory that runs out under a channel port: the port's own write, and a port call after the
// store of an output handed back through advance-state failed (the port call waits for that
// store, which fails only once it has filled the tile memory); memory that runs out storing an
// output handed back in finish, which nothing of the plug-in's waits for; and a thread of the
// plug-in's, left running by the failed run, or whose port write or scaled read runs out of memory
// after the plug-in's last call has returned. The plug-ins ignore the -1 they get and end with
// success; the run must end all the same with the out-of-memory exit code and the log line, never
// as a success that lost a write, nor as a crash. Tendril runs without a swap file (its temporary folder is
// missing), so that tiles cannot leave the memory: the budget leaves room for one region of tile
// blocks and the run's output buffer, not for 64 MiB of tiles.
TEST_F(MemoryLimitTest, MemoryThatRunsOutUnderAPortEndsTheRun)
{
    struct Case
    {
        const char* entry;
        int64_t budget;
        const char* reported;
        const char* module = VEMAR_HOST_SERVICES_PLUGINS_PATH;
    };
    const Case cases[] = {
        {"PortWriteIgnoringFailure", 100 * MiB, "port writes failed"},
        {"OutputNoiseThenPort", 160 * MiB, "corner written -1"},
        {"NoiseInFinish", 160 * MiB, "finish handed back"},
        // A thread the plug-in started in start, to be joined in finish, which the failed run never
        // calls: it goes on calling a port after the run.
        {"LeftoverAfterFailure", 160 * MiB, "worker started", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
        // A port write of the plug-in's own thread that runs out of memory after the plug-in's last
        // call has returned (its noise takes 64 MiB of the budget).
        {"WriteAcrossTheEnd", 160 * MiB, "worker writing", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
        // The same for a call that takes no lock: a scaled read whose staging channel runs out of
        // memory after the plug-in's last call has returned (its port's noise fills most of the one
        // region of tile blocks the budget leaves room for).
        {"ScaledReadAcrossTheEnd", 100 * MiB, "worker reading", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
    };
    const PeerDocument doc = uniformDocument(8192, 8192);
    const WithoutSwapFile noSwap(*this);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::remove(logPath().c_str());
        std::remove(reportPath().c_str());
        const Outcome outcome = run(doc, c.entry, c.budget, true, c.module);
        ASSERT_TRUE(outcome.documentSent);
        const std::string log = readFile(logPath());
        EXPECT_FALSE(outcome.result.has_value()) << log;
        EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
        EXPECT_NE(log.find("memory ran out"), std::string::npos) << log;
        const std::string report = readFile(reportPath());
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        EXPECT_EQ(report.find("port writes failed 0 "), std::string::npos) << report;
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    }
}

} // namespace
