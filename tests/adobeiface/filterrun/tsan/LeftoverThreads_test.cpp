// A plug-in whose own thread outlives its run, still calling the channel ports and advance-state,
// or the handle, buffer and descriptor procedures, after the plug-in's last call has returned, run
// by the real Tendril: its calls after the run answer their procedures' fault codes and change
// nothing of the result (the descriptor Tessaly receives is the one handed back in finish), the
// plug-in's code stays loaded under it, and the
// process ends as the run decided, exit code 0, leaving no swap file and no crash report. Run
// once more under ThreadSanitizer (Tendril and the plug-in built with it), where a race between
// that thread and the result ends Tendril at once with ThreadSanitizer's report.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int32_t kWidth = 512;
constexpr int32_t kHeight = 256;
// What the plug-in's thread writes through the ports over the bottom half: each sample
// exclusive-or this.
constexpr uint8_t kPortMask = 0x5A;

class LeftoverThreadsTest : public Testing::TendrilTest
{
};

TEST_F(LeftoverThreadsTest, AThreadStillCallingAfterTheRunChangesNothingAndTheProcessEndsAsTheRunDecided)
{
    const PeerDocument doc = Testing::randomRgb8Document(kWidth, kHeight, 41);
    // A few runs, for a few different meetings of the thread with the run's end.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_LEFTOVER_THREAD_PLUGINS_PATH, "LeftoverPorts", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        expectCleanExit(peer.waitTendrilEnd(60000));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_FALSE(exists(swapPathOf(peer.tendrilPid()))) << "the swap file stayed behind";
        EXPECT_EQ(result->result, 0);
        EXPECT_EQ(readFile(reportPath()), "worker failures 0\ndone\nafter the run: write -1 advance -1\n");
        ASSERT_EQ(result->blocks.size(), 4u);
        Testing::expectChannelsCameBack(doc, *result, [](std::size_t i, uint8_t in) {
            const bool band = int32_t(i / kWidth) < kHeight / 2;
            return band ? uint8_t(255 - in) : uint8_t(in ^ kPortMask);
        });
    }
}

// The thread disposes of the descriptor handed back in finish, and changes it first, once the
// run is over: Tessaly receives the 16 bytes handed back, and every call of the thread's gets its
// procedure's fault code (a handle or buffer procedure as when memory runs out, a descriptor
// procedure -50 or no writer) and changes nothing.
TEST_F(LeftoverThreadsTest, AThreadThatDisposesOfTheDescriptorAfterTheRunChangesNothingOfIt)
{
    const PeerDocument doc = Testing::randomRgb8Document(64, 32, 43);
    std::vector<uint8_t> handedBack = {16, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        handedBack.push_back(uint8_t(0x30 + i));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        const auto result = Tessaly::RunFilterThroughTendril(
            peer, VEMAR_TENDRIL_PATH, VEMAR_LEFTOVER_THREAD_PLUGINS_PATH, "LeftoverDescriptor", doc);
        ASSERT_TRUE(result.has_value()) << readFile(stderrPath()) << readFile(logPath());
        expectCleanExit(peer.waitTendrilEnd(60000));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_EQ(result->result, 0);
        ASSERT_EQ(result->blocks.size(), 4u);
        EXPECT_EQ(result->blocks.back(), handedBack);
        EXPECT_EQ(readFile(reportPath()),
            "done\nafter the run: size 0 resize -108 lock 0 new 0 buffer -108 buffer lock 0 writer 0 put -50 "
            "close -50\n");
    }
}

} // namespace
