// A module whose constructor started a thread, then a second load message, run by the real
// Tendril: a load of a missing file, or of another plug-in for a whole run. The first module stays
// in the process (its thread still runs its code), and Tendril ends as the conversation decided:
// exit code 0, no crash, nothing left behind.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

enum class Second
{
    MissingFile,
    WholeRun,
};

class SecondLoadTest : public Testing::ProcessEndTest
{
protected:
    // The load of entry in module answered; the reply's "found", or -1 without a reply.
    static int32_t load(TessalyPeer& peer, const std::string& entry, const std::string& module)
    {
        peer.writeLoad(entry, module);
        peer.post();
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
            return -1;
        int32_t found = 0;
        std::memcpy(&found, peer.payload(), 4);
        return found;
    }
    // Waits, within a guard bound, until the first module's thread has run.
    bool threadRunning()
    {
        for (int i = 0; i < 2000; ++i) {
            if (readFile(reportPath()).find("thread running\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(SecondLoadTest, TheFirstModuleStaysUnderItsThread)
{
    for (const Second second : {Second::MissingFile, Second::WholeRun}) {
        SCOPED_TRACE(second == Second::MissingFile ? "a missing file" : "a whole run");
        std::remove(reportPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        ASSERT_TRUE(Testing::startAndLoad(peer, "PluginMain", VEMAR_LOAD_THREAD_PLUGIN_PATH));
        ASSERT_TRUE(threadRunning());
        if (second == Second::MissingFile) {
            EXPECT_EQ(load(peer, "PluginMain", "/nonexistent/plugin.so"), 0);
            // Tendril waits for the next message and leaves it unread.
            peer.writeAbout(1);
            peer.post();
        } else {
            ASSERT_EQ(load(peer, "InvertFilter", VEMAR_FILTER_PLUGINS_PATH), 1);
            ASSERT_TRUE(peer.sendDocument(Testing::randomRgb8Document(64, 32, 7).blocks()));
            peer.writeMessage(kMsgRunFilter, 0, 0);
            peer.post();
            ASSERT_TRUE(peer.waitForTendril(kExitBound));
            const auto result = peer.receiveRunResult();
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->result, 0);
        }
        expectCleanExit(peer.waitTendrilEnd(kExitBound));
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

} // namespace
