// The host's suites end to end: the real Tendril runs a test plug-in whose about selector uses the
// descriptor registry (served by the peer playing Tessaly), handles, buffers, properties and
// ZStrings.

#include "RecordingPeer.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;
using Vemar::Testing::RecordingPeer;

namespace {

constexpr int kExitBound = 20000; // guard against a hang, not a measurement

class SuitesEndToEndTest : public Testing::TendrilTest
{
protected:
    // Handshake, load of the suite plug-in and its about selector with the given action; then
    // serves Tendril's requests until the conversation ends. True when it ended with 2001.
    bool runAbout(TessalyPeer& peer, const char* action)
    {
        setenv("VEMAR_PROBE_ACTION", action, 1);
        peer.writeHandshake();
        peer.startTendril(VEMAR_TENDRIL_PATH);
        if (!peer.waitForTendril() || peer.header().code != kMsgHandshakeReply)
            return false;
        peer.writeLoad("PluginMain", VEMAR_SUITE_PLUGIN_PATH);
        peer.post();
        int32_t found = 0;
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
            return false;
        std::memcpy(&found, peer.payload(), 4);
        if (found != 1)
            return false;
        peer.writeAbout(1);
        peer.post();
        if (!peer.waitForTendril())
            return false;
        while (peer.header().request == 1) {
            if (!peer.serveRequest())
                return false;
        }
        return peer.header().code == kMsgEnd;
    }
    bool reported(const std::string& line) { return readFile(reportPath()).find(line + "\n") != std::string::npos; }
};

TEST_F(SuitesEndToEndTest, DescriptorRegistryRoundTripThroughTessaly)
{
    RecordingPeer peer;
    peer.registry["damaged"] = std::vector<uint8_t>{0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(runAbout(peer, "registry")) << readFile(reportPath());
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    const std::string report = readFile(reportPath());
    EXPECT_TRUE(reported("register = 0")) << report;
    EXPECT_TRUE(reported("register empty = 0")) << report;
    EXPECT_TRUE(reported("register unstorable = -50")) << report;
    EXPECT_TRUE(reported("register unknown id = -50")) << report;
    EXPECT_TRUE(reported("get = 0 42 hi new id")) << report;
    EXPECT_TRUE(reported("get missing = -1 0")) << report;
    EXPECT_TRUE(reported("get damaged = -50 0")) << report;
    EXPECT_TRUE(reported("erase = 0")) << report;
    EXPECT_TRUE(reported("get erased = -1 0")) << report;
    EXPECT_TRUE(reported("done")) << report;

    // What Tessaly was sent: the empty descriptor as six zero bytes under the empty key, the
    // persistence flags in order, and nothing for the descriptors that were refused.
    ASSERT_EQ(peer.registry.count(""), 1u);
    EXPECT_EQ(peer.registry[""], std::vector<uint8_t>(6, 0));
    EXPECT_EQ(peer.registry.count("never"), 0u);
    EXPECT_EQ(peer.registry.count("vemar.test"), 0u) << "erased";
    EXPECT_EQ(peer.registryPersistence, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(peer.requestsServed,
        (std::vector<int32_t>{kMsgRegistryStore, kMsgRegistryStore, kMsgRegistryFetch, kMsgRegistryFetch,
            kMsgRegistryFetch, kMsgRegistryErase, kMsgRegistryFetch}));
}

// Tessaly answers the fetch with something other than {3018, length 4}: the plug-in gets -50 and
// no descriptor, and Tendril ends the conversation silently instead of going on.
TEST_F(SuitesEndToEndTest, BrokenRegistryAnswerEndsTheRunWithoutReachingThePlugin)
{
    TessalyPeer peer;
    setenv("VEMAR_PROBE_ACTION", "fetch", 1);
    peer.writeHandshake();
    peer.startTendril(VEMAR_TENDRIL_PATH);
    ASSERT_TRUE(peer.waitForTendril());
    peer.writeLoad("PluginMain", VEMAR_SUITE_PLUGIN_PATH);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgLoadReply);
    peer.writeAbout(1);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgRegistryFetch);
    ASSERT_TRUE(peer.exchange(kMsgChunkAck, 0, kByteMessageLength));
    ASSERT_TRUE(peer.receiveBlock());
    const int32_t found[2] = {1, 0};
    peer.writeMessage(kMsgRegistryFound, 0, 8, found, sizeof found);
    peer.post();
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    EXPECT_FALSE(peer.tendrilPosted());
    EXPECT_TRUE(reported("fetch = -50 0")) << readFile(reportPath());
}

TEST_F(SuitesEndToEndTest, HandlesBuffersPropertiesAndZStringsInAPlugin)
{
    TessalyPeer peer;
    ASSERT_TRUE(runAbout(peer, "memory")) << readFile(reportPath());
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    const std::string report = readFile(reportPath());
    EXPECT_TRUE(reported("handles 4500 wrong 0")) << report;
    EXPECT_TRUE(reported("set size of a foreign handle = -50")) << report;
    EXPECT_TRUE(reported("new negative = null")) << report;
    EXPECT_TRUE(reported("size after dispose = 0")) << report;
    EXPECT_TRUE(reported("buffer 1000 size 1000 space 1073741824")) << report;
    EXPECT_TRUE(reported("vers = -1 720896")) << report;
    EXPECT_TRUE(reported("zstring 'a b' 3")) << report;
    EXPECT_TRUE(reported("zstring released = 1348563565")) << report; // 'Parm'
    EXPECT_TRUE(reported("done")) << report;
}

} // namespace
