// Tendril on a termination signal, as the demo's Ctrl-C, a closed terminal or Tessaly stopping it
// sends: the process ends by the signal itself, and its swap file goes with it, and so does the
// runtime folder it gives Qt when its starter names none.

#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 20000; // guard against a hang, not a measurement

class TerminationCleanupTest : public Testing::TendrilTest
{
protected:
    void SetUp() override
    {
        TendrilTest::SetUp();
        // The session names no runtime folder, as under a plain `su` or a service manager.
        unsetenv("XDG_RUNTIME_DIR");
    }

    // What stands in the temporary folder.
    std::vector<std::string> leftInTemp() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tempPath()))
            names.push_back(entry.path().filename().string());
        return names;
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
        if (!askAbout(peer))
            return false;
        for (int i = 0; i < 4000; ++i) {
            if (readFile(reportPath()).find("busy") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The probe plug-in loaded and its about request sent.
    static bool askAbout(TessalyPeer& peer)
    {
        peer.writeLoad("PluginMain", VEMAR_PROBE_PLUGIN_PATH);
        peer.post();
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
            return false;
        peer.writeAbout(1);
        peer.post();
        return true;
    }

    // The about request, after which Tendril ends in order.
    static bool endInOrder(TessalyPeer& peer)
    {
        return askAbout(peer) && peer.waitForTendril() && peer.header().code == kMsgEnd;
    }

    // Whether the signal is set in a mask line ("SigBlk:", "ShdPnd:", ...) of the process's status.
    static bool statusMaskHas(int64_t pid, const std::string& field, int signal)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, field.size() + 1, field + ":") == 0)
                return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (signal - 1) & 1) != 0;
        }
        ADD_FAILURE() << "no " << field << " in the status of " << pid;
        return false;
    }

    const Testing::SavedVariable runtimeDir_{"XDG_RUNTIME_DIR"};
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
        const std::string swap = swapPathOf(peer.tendrilPid());
        ASSERT_TRUE(exists(swap));
        ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), c.signal), 0);
        EXPECT_EQ(peer.waitTendrilExit(kExitBound), 128 + c.signal);
        EXPECT_FALSE(exists(swap)) << "the swap file stayed behind";
        EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
    }
}

// A signal that whoever started Tendril blocked stays blocked: it waits, pending, through the
// start-up (sent at once, it may come before or while the swap file is made) and the whole run,
// and Tendril ends in order, leaving nothing.
TEST_F(TerminationCleanupTest, ABlockedSignalStaysBlockedAndPending)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    TessalyPeer peer;
    peer.writeHandshake();
    // A child starts with its starter's mask.
    peer.startTendril(VEMAR_TENDRIL_PATH, {}, Platform::ChildOptions{});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(peer.tendrilPid(), 0);
    ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), SIGTERM), 0);
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgHandshakeReply);
    EXPECT_TRUE(statusMaskHas(peer.tendrilPid(), "SigBlk", SIGTERM));
    EXPECT_TRUE(statusMaskHas(peer.tendrilPid(), "ShdPnd", SIGTERM));
    EXPECT_FALSE(statusMaskHas(peer.tendrilPid(), "SigBlk", SIGINT)) << "Tendril blocked a signal of its own";
    EXPECT_TRUE(endInOrder(peer));
    EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
}

// Without a runtime folder named by its starter, Tendril gives Qt one of its own for as long as it
// runs; it goes however Tendril ends. One the starter names is used and kept.
TEST_F(TerminationCleanupTest, NothingIsLeftInTheTemporaryFolderHoweverTendrilEnds)
{
    const std::string named = folder() + "/runtime";
    ASSERT_EQ(::mkdir(named.c_str(), 0700), 0);
    const struct
    {
        const char* runtime; // XDG_RUNTIME_DIR; null: not set
        const char* end; // "order", a signal's name or the probe's crash
    } cases[] = {
        {nullptr, "order"},
        {"", "order"},
        {nullptr, "SIGTERM"},
        {nullptr, "SIGHUP"},
        {nullptr, "crash"},
        {named.c_str(), "order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runtime ? c.runtime : "no XDG_RUNTIME_DIR") + ", end: " + c.end);
        if (c.runtime != nullptr)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const std::string end = c.end;
        TessalyPeer peer;
        if (end == "crash") {
            setenv("VEMAR_PROBE_ACTION", "crash", 1);
            peer.writeHandshake();
            peer.startTendril(VEMAR_TENDRIL_PATH);
            unsetenv("VEMAR_PROBE_ACTION");
            ASSERT_TRUE(peer.waitForTendril());
            EXPECT_FALSE(endInOrder(peer));
            const auto code = peer.waitTendrilExit(kExitBound);
            ASSERT_TRUE(code.has_value());
            EXPECT_NE(*code, 0);
        } else if (end == "order") {
            ASSERT_TRUE(startTendril(peer, false));
            EXPECT_TRUE(endInOrder(peer));
            EXPECT_EQ(peer.waitTendrilExit(kExitBound), 0);
        } else {
            const int signal = end == "SIGTERM" ? SIGTERM : SIGHUP;
            ASSERT_TRUE(startTendril(peer, false));
            ASSERT_EQ(::kill(pid_t(peer.tendrilPid()), signal), 0);
            EXPECT_EQ(peer.waitTendrilExit(kExitBound), 128 + signal);
        }
        EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
        EXPECT_TRUE(exists(named));
        std::remove(crashPath().c_str());
    }
    ::rmdir(named.c_str());
}

// A Tendril killed outright (SIGKILL, as the out-of-memory killer does) cannot clean up: its swap
// file and its runtime folder stay until the next Tendril starts, which removes them.
TEST_F(TerminationCleanupTest, WhatAKilledTendrilLeftGoesAtTheNextStart)
{
    TessalyPeer killed;
    ASSERT_TRUE(startTendril(killed, false));
    ASSERT_EQ(::kill(pid_t(killed.tendrilPid()), SIGKILL), 0);
    EXPECT_EQ(killed.waitTendrilExit(kExitBound), 128 + SIGKILL);
    const std::vector<std::string> left = leftInTemp();
    ASSERT_EQ(left.size(), 2u) << "the swap file and the runtime folder";

    TessalyPeer next;
    ASSERT_TRUE(startTendril(next, false));
    for (const std::string& name : leftInTemp())
        EXPECT_EQ(std::find(left.begin(), left.end(), name), left.end()) << name << " stayed";
    EXPECT_TRUE(endInOrder(next));
    EXPECT_EQ(next.waitTendrilExit(kExitBound), 0);
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{});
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
