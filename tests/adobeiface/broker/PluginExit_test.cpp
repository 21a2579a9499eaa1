// Plug-in code that ends the process itself, run by the real Tendril: with exit, _exit, _Exit or
// quick_exit, in its call, from a thread of its own during the run, or from that thread once the run
// is over while the result goes out. Each such end is Tendril's own: exit code 5 whatever status the
// plug-in gave (never 0, never a crash), a log line that names the call, no exit handler and no
// destructor run under Tendril's threads (the plug-in's own included), and nothing left behind.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

const char* const kEntries[] = {"ExitInCall", "ExitFromThread", "ExitAfterRun"};
const char* const kCalls[] = {"exit", "_exit", "_Exit", "quick_exit"};

class PluginExitTest : public Testing::ProcessEndTest
{
};

TEST_F(PluginExitTest, APluginsEndIsTendrilsOwn)
{
    const auto document = Testing::randomRgb8Document(64, 32, 55);
    for (const char* entry : kEntries) {
        for (const char* call : kCalls) {
            SCOPED_TRACE(std::string(entry) + " with " + call);
            std::remove(reportPath().c_str());
            std::remove(logPath().c_str());
            std::string name;
            {
                setenv("VEMAR_PROBE_ACTION", call, 1);
                TessalyPeer peer;
                name = peer.name();
                peer.tendrilOptions.stderrPath = stderrPath();
                ASSERT_TRUE(Testing::startAndLoad(peer, entry, VEMAR_PROCESS_END_PLUGINS_PATH));
                ASSERT_TRUE(peer.sendDocument(document.blocks()));
                peer.writeMessage(kMsgRunFilter, 0, 0);
                peer.post();
                // The result, when it comes, stays unanswered: the plug-in's thread ends the process
                // while Tendril waits.
                if (peer.waitForTendril(kExitBound)) {
                    EXPECT_EQ(peer.header().code, kMsgResult);
                }
                const auto end = peer.waitTendrilEnd(kExitBound);
                ASSERT_TRUE(end.has_value());
                EXPECT_EQ(end->signal, 0) << readFile(stderrPath()) << readFile(crashPath());
                EXPECT_EQ(end->code, kExitPluginEnded) << readFile(stderrPath());
            }
            const std::string report = readFile(reportPath());
            EXPECT_NE(report.find(std::string("calling ") + call + "\n"), std::string::npos) << report;
            for (const char* handler : {"exit handler", "quick exit handler", "static destructor"})
                EXPECT_EQ(report.find(handler), std::string::npos) << report;
            EXPECT_NE(readFile(logPath()).find(std::string(" C: StubBroker: plug-in code ended the process with ")
                          + call + "(7); exit code 5\r\n"),
                std::string::npos)
                << readFile(logPath()) << readFile(stderrPath());
            EXPECT_EQ(readFile(stderrPath()).find("Sanitizer"), std::string::npos) << readFile(stderrPath());
            EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
            EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
            EXPECT_TRUE(sharedMemoryOf(name).empty()) << "left behind: " << Testing::joined(sharedMemoryOf(name));
        }
    }
}

} // namespace
