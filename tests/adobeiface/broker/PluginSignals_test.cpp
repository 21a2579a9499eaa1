// What plug-in code and the programs it starts see of signals under Tendril, run by the real
// Tendril: what they would see under any host. No signal is blocked in the plug-in's call or in a
// thread it starts beyond what Tendril was started with, SIGCONT keeps its default action, a program
// the plug-in starts (by fork and exec, posix_spawn, popen or system) starts with the same mask and
// its own SIGCONT handler runs, and so does a SIGCONT handler the plug-in sets. The plug-in is SignalView
// (SignalViewPlugin.cpp), its program SignalViewChild.cpp.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

// The signals this thread blocks, as the plug-in and its program write them: Tendril is started
// with them.
std::string blockedHere()
{
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    uint64_t mask = 0;
    for (int signal = 1; signal <= 64; ++signal)
        if (sigismember(&blocked, signal) == 1)
            mask |= uint64_t(1) << (signal - 1);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mask));
    return text;
}

class PluginSignalsTest : public Testing::TendrilTest
{
protected:
    void TearDown() override
    {
        unsetenv("VEMAR_SIGNAL_VIEW_CHILD");
        Testing::TendrilTest::TearDown();
    }
};

TEST_F(PluginSignalsTest, PluginCodeAndTheProgramsItStartsSeeSignalsAsUnderAnyHost)
{
    setenv("VEMAR_SIGNAL_VIEW_CHILD", VEMAR_SIGNAL_VIEW_CHILD_PATH, 1);
    TessalyPeer peer;
    peer.tendrilOptions.stderrPath = stderrPath();
    const auto result = AdobeIFace::Tessaly::RunFilterThroughTendril(
        peer, VEMAR_TENDRIL_PATH, VEMAR_SIGNAL_VIEW_PLUGIN_PATH, "SignalView", Testing::randomRgb8Document(16, 16, 3));
    ASSERT_TRUE(result.has_value()) << "no result; the plug-in recorded:\n"
                                    << readFile(reportPath()) << readFile(stderrPath()) << readFile(logPath());
    EXPECT_EQ(result->result, 0);
    expectCleanExit(peer.waitTendrilEnd(kExitBound));
    const std::string mask = blockedHere();
    const std::string child = "mask " + mask + " handler ran";
    EXPECT_EQ(readFile(reportPath()),
        "call mask " + mask + "\nown thread mask " + mask + "\nSIGCONT handler default\nfork and exec: " + child
            + "\nposix_spawn: " + child + "\npopen: " + child + "\nsystem: " + child + "\nown handler ran\n")
        << readFile(logPath());
}

} // namespace
