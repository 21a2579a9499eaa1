// Tendril on a termination signal, as the demo's Ctrl-C, a closed terminal or Tessaly stopping it
// sends: the process ends by the signal itself, and its swap file goes with it.

#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 20000; // guard against a hang, not a measurement

class TerminationCleanupTest : public Testing::TendrilTest
{
protected:
    std::string swapFileOf(int64_t pid) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/Vemar-%llx.swap", static_cast<unsigned long long>(pid));
        return tempPath() + name;
    }

    // Tendril started and past the handshake; with busy, inside the probe plug-in's about call,
    // which never returns.
    bool startTendril(TessalyPeer& peer, bool busy)
    {
        // Tendril passes its surroundings on to the plug-in.
        if (busy)
            setenv("VEMAR_PROBE_ACTION", "busy", 1);
        else
            unsetenv("VEMAR_PROBE_ACTION");
        peer.writeHandshake();
        peer.startTendril(VEMAR_TENDRIL_PATH);
        if (!peer.waitForTendril() || peer.header().code != kMsgHandshakeReply)
            return false;
        if (!busy)
            return true;
        peer.writeLoad("PluginMain", VEMAR_PROBE_PLUGIN_PATH);
        peer.post();
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
            return false;
        peer.writeAbout(1);
        peer.post();
        for (int i = 0; i < 4000; ++i) {
            if (readFile(reportPath()).find("busy") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(TerminationCleanupTest, EachTerminationSignalEndsTendrilByItAndRemovesTheSwapFile)
{
    const struct
    {
        int signal;
        bool busy; // inside the plug-in rather than waiting for Tessaly
    } cases[] = {
        {SIGTERM, false},
        {SIGTERM, true},
        {SIGINT, true},
        {SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.busy ? ", plug-in busy" : ", waiting for Tessaly"));
        TessalyPeer peer;
        ASSERT_TRUE(startTendril(peer, c.busy));
        const std::string swap = swapFileOf(peer.tendrilPid());
        ASSERT_TRUE(exists(swap));
        ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), c.signal), 0);
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), 128 + c.signal);
        EXPECT_FALSE(exists(swap)) << "the swap file stayed behind";
    }
}

// A signal that whoever started Tendril blocked (as the demo does, taking them with sigwait) is
// unblocked; one it set to be ignored (nohup) stays ignored.
TEST_F(TerminationCleanupTest, ABlockedSignalIsUnblocked)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    TessalyPeer peer;
    const bool started = startTendril(peer, false);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    const std::string swap = swapFileOf(peer.tendrilPid());
    ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), SIGTERM), 0);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 128 + SIGTERM);
    EXPECT_FALSE(exists(swap)) << "the swap file stayed behind";
}

TEST_F(TerminationCleanupTest, AnIgnoredSignalStaysIgnored)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    TessalyPeer peer;
    const bool started = startTendril(peer, false);
    ::sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), SIGHUP), 0);
    EXPECT_FALSE(peer.waitTendrilExit(300).has_value()) << "Tendril ended on an ignored SIGHUP";
    ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), SIGTERM), 0);
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 128 + SIGTERM);
}

} // namespace
