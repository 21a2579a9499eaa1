// A plug-in that fills Tendril's descriptor table, run by the real Tendril: Tessaly, alive all along,
// is never taken for gone, the run ends as it would have (by its result, by the plug-in's own end
// with its line in the log, or by its crash with its report), and the end removes the swap file and the runtime folder,
// with a tree the plug-in made in it, whatever the table holds.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/resource.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement
// Low enough that the plug-in fills the table at once, high enough for what Tendril holds.
constexpr rlim_t kDescriptorLimit = 256;

class FullDescriptorTableTest : public Testing::ProcessEndTest
{
protected:
    void SetUp() override
    {
        Testing::ProcessEndTest::SetUp();
        // The leak check at the end reads the process's state through descriptors of its own,
        // which the full table would refuse it; leaks are other tests' matter.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    void TearDown() override
    {
        unsetenv("VEMAR_PROBE_ACTION");
        Testing::ProcessEndTest::TearDown();
    }

private:
    const Testing::SavedVariable asanOptions_{"ASAN_OPTIONS"};
};

struct TableCase
{
    const char* action; // what the plug-in calls once the table is full; empty: it returns
    int code; // Tendril's exit code; -1 for a crash, which ends it by its signal (or, in a build with
              // the address sanitizer, by that one's exit after its own report)
    const char* line; // the log's critical line, when there is one
};

TEST_F(FullDescriptorTableTest, TessalyStaysAliveAndEveryEndRemovesWhatItMade)
{
    const TableCase cases[] = {
        {"", 0, nullptr},
        {"exit", kExitPluginEnded, "StubBroker: plug-in code ended the process with exit(7); exit code 5"},
        {"crash", -1, "Unhandled exception! Crash dump saved."},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(*c.action != '\0' ? c.action : "returns");
        setenv("VEMAR_PROBE_ACTION", c.action, 1);
        std::remove(logPath().c_str());
        std::remove(reportPath().c_str());
        std::remove(crashPath().c_str());
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        ASSERT_TRUE(Testing::startAndLoad(peer, "FullTableInCall", VEMAR_PROCESS_END_PLUGINS_PATH));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = kDescriptorLimit;
        ASSERT_EQ(::prlimit(pid_t(peer.tendrilPid()), RLIMIT_NOFILE, &limit, nullptr), 0);
        ASSERT_TRUE(peer.sendDocument(Testing::randomRgb8Document(64, 32, 55).blocks()));
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        if (peer.waitForTendril(kExitBound)) {
            bool served = true;
            while (served && peer.header().request == 1)
                served = peer.serveRequest();
            if (served && peer.header().code == kMsgResult) {
                const auto result = peer.receiveRunResult();
                ASSERT_TRUE(result.has_value());
                EXPECT_EQ(result->result, 0);
            }
        }
        const auto end = peer.waitTendrilEnd(kExitBound);
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        if (c.code >= 0) {
            EXPECT_EQ(end->signal, 0) << readFile(stderrPath());
            EXPECT_EQ(end->code, c.code) << readFile(stderrPath()) << readFile(logPath());
        } else {
            EXPECT_NE(end->shellCode(), 0);
            EXPECT_NE(readFile(crashPath()).find("signal: 11 (SIGSEGV)\n"), std::string::npos) << readFile(crashPath());
        }
        const std::string log = readFile(logPath());
        EXPECT_EQ(log.find("is not running anymore"), std::string::npos) << log;
        // The end's own line, which needed a descriptor, has the cause beside it.
        if (c.line != nullptr)
            EXPECT_NE(log.find(" C: The process's descriptor table is full (EMFILE)"), std::string::npos) << log;
        if (c.line != nullptr) {
            EXPECT_NE(log.find(std::string(" C: ") + c.line + "\r\n"), std::string::npos)
                << log << readFile(stderrPath());
        }
        EXPECT_NE(readFile(reportPath()).find("table full after "), std::string::npos) << readFile(reportPath());
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

} // namespace
