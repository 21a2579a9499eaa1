// Tendril's own runtime folder (the session names none) with what plug-in code left in it, run by
// the real Tendril: files, folders and links to what lies outside. The folder goes with what it
// holds when the run ends, and a folder that a killed Tendril left goes at the next start-up; what
// the links led to stays.

#include "PeerConversation.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

class RuntimeFolderTest : public Testing::ProcessEndTest
{
protected:
    // Tendril started for an about call of the probe plug-in, which does action.
    static ::testing::AssertionResult startAbout(TessalyPeer& peer, const char* action)
    {
        setenv("VEMAR_PROBE_ACTION", action, 1);
        const auto loaded = Testing::startAndLoad(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH);
        if (!loaded)
            return loaded;
        peer.writeAbout(1);
        peer.post();
        return ::testing::AssertionSuccess();
    }
    // The report says the plug-in left its files; the links led to the report and its folder.
    void expectFilesLeftAndReportKept()
    {
        EXPECT_NE(readFile(reportPath()).find("runtime files left\n"), std::string::npos) << readFile(reportPath());
        EXPECT_TRUE(exists(reportPath()));
    }
};

TEST_F(RuntimeFolderTest, APluginsFilesGoWithTheFolderAtTheEnd)
{
    TessalyPeer peer;
    ASSERT_TRUE(startAbout(peer, "runtimefiles"));
    ASSERT_TRUE(peer.waitForTendril(kExitBound));
    EXPECT_EQ(peer.header().code, kMsgEnd);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    expectFilesLeftAndReportKept();
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

TEST_F(RuntimeFolderTest, AKilledRunsFolderGoesAtTheNextStartUp)
{
    {
        TessalyPeer killed;
        ASSERT_TRUE(startAbout(killed, "runtimebusy"));
        for (int i = 0; i < 2000 && readFile(reportPath()).find("runtime files left\n") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Platform::killProcess(killed.tendrilPid());
        ASSERT_TRUE(killed.waitTendrilEnd(kExitBound).has_value());
    }
    expectFilesLeftAndReportKept();
    ASSERT_EQ(namesIn(tempPath(), "Vemar-runtime-").size(), 1u) << Testing::joined(leftInTemp());

    TessalyPeer next;
    ASSERT_TRUE(startAbout(next, ""));
    ASSERT_TRUE(next.waitForTendril(kExitBound));
    expectCleanExit(next.waitTendrilEnd(kExitBound));
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    EXPECT_TRUE(exists(reportPath()));
}

} // namespace
