// Tendril started without its standard output or standard error (a launcher or a service that
// closed them), running a plug-in that prints to both while the document's tiles go through the
// swap file: what is printed must go nowhere, never into the swap file over the tiles, and the
// result must be exact.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "support/MappedBytes.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr int kExitBound = 120000; // guard against a hang, not a measurement

class ClosedStandardDescriptorsTest : public Testing::TendrilTest
{
protected:
    void SetUp() override
    {
        Testing::TendrilTest::SetUp();
        // The address-space limit below is for the tiles: the sanitizer's own reservations for
        // new threads, held-back blocks and the leak check's thread at exit are kept out of it.
        setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0:quarantine_size_mb=4", 1);
    }

private:
    const Testing::SavedVariable asanOptions_{"ASAN_OPTIONS"};
};

struct ClosedCase
{
    const char* name;
    std::vector<int> closed;
};

// Room for one region of tile blocks beside what Tendril has mapped once the plug-in is loaded, on
// one processor (no helper thread takes address space): the 63 MiB of input tiles do not fit, so
// the first rows are in the swap file when the plug-in starts printing, and are read back after.
TEST_F(ClosedStandardDescriptorsTest, WhatThePluginPrintsLeavesTheSwappedTilesWhole)
{
    const PeerDocument doc = Testing::patternRgb8Document(4096, 5376);
    const ClosedCase cases[] = {
        {"standard error closed", {2}},
        {"standard output and standard error closed", {1, 2}},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TessalyPeer peer;
        peer.tendrilOptions.closedDescriptors = c.closed;
        // Standard output, where it is open, goes to a file rather than the test's own output.
        peer.tendrilOptions.stdoutPath = folder() + "/child.out";
        peer.writeHandshake();
        {
            const Testing::OneProcessorScope scope(true);
            peer.startTendril(VEMAR_TENDRIL_PATH, {}, peer.tendrilOptions);
        }
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, kMsgHandshakeReply);
        peer.writeLoad("InvertPrinting", VEMAR_FILTER_PLUGINS_PATH);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, kMsgLoadReply);
        const int64_t mapped = Vemar::Testing::mappedBytes(peer.tendrilPid());
        ASSERT_GT(mapped, 0);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(mapped + 100 * MiB);
        ASSERT_EQ(::prlimit(pid_t(peer.tendrilPid()), RLIMIT_AS, &limit, nullptr), 0);

        ASSERT_TRUE(peer.sendDocument(doc.blocks()));
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril(kExitBound));
        bool served = true;
        while (served && peer.header().request == 1)
            served = peer.serveRequest();
        ASSERT_TRUE(served);
        EXPECT_GT(swapFileBytes(), 24 * MiB) << "the tiles never went to the swap file";
        const auto result = peer.receiveRunResult();
        ASSERT_TRUE(result.has_value()) << readFile(logPath());
        EXPECT_EQ(result->result, 0);
        ASSERT_EQ(result->blocks.size(), doc.channels.size() + 1);
        Testing::expectChannelsCameBack(doc, *result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), std::optional<int>(0)) << readFile(logPath());
        EXPECT_EQ(readFile(logPath()).find("plug-in: rows"), std::string::npos) << "printed into the log";
    }
}

} // namespace
