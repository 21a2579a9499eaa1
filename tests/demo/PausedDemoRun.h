#pragma once

// A demo paused during the filter for longer than the 20 s the demo gives Tendril to answer, then
// continued: it ends as an unpaused run does (exit code 0, the result exact, no word of a silent
// Tendril, nothing left behind). Paused are the whole job (the demo and Tendril, as Ctrl-Z stops
// them), the demo alone (Tendril then answers while the demo stands still) or Tendril alone (the
// demo then waits for it). The demo runs in a session of its own, so that its process group is its
// and Tendril's alone; that group has no parent in its session, which makes the kernel drop a
// SIGTSTP sent to it, so the job is paused with SIGSTOP, which stops it as Ctrl-Z does.

#include "demo/DemoRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Vemar::Testing {

enum class Paused { WholeJob, DemoAlone, TendrilAlone };

class PausedDemoRun : public DemoRun
{
protected:
    void expectPauseIsNoFailure(Paused who)
    {
        // Past the demo's 20 s bound on a wait for Tendril.
        constexpr auto pause = std::chrono::seconds(21);
        // Large enough that the filter still runs when its first progress report has come.
        const QImage noise = NoiseImage(3000, 2000, 11);
        ASSERT_TRUE(noise.save(QString::fromStdString(path("photo.png"))));
        const std::string result = path("photo-filtered.png");
        std::remove(result.c_str());
        const int64_t pid = start(path("photo.png"), {"/usr/bin/setsid"});
        ASSERT_TRUE(waitForPrinted(pid, "progress ")) << printed();
        pid_t paused = who == Paused::WholeJob ? -pid_t(pid) : pid_t(pid);
        if (who == Paused::TendrilAlone) {
            const std::vector<int64_t> children = ChildrenOf(pid);
            ASSERT_EQ(children.size(), 1u);
            paused = pid_t(children.front());
        }
        ASSERT_EQ(::kill(paused, SIGSTOP), 0);
        std::this_thread::sleep_for(pause);
        ASSERT_EQ(::kill(paused, SIGCONT), 0);
        EXPECT_EQ(finish(pid), 0) << printed();
        const std::string output = printed();
        EXPECT_EQ(output.find("gave no answer"), std::string::npos) << output;
        EXPECT_NE(output.find("Tendril ended with exit code 0"), std::string::npos) << output;
        EXPECT_EQ(SamplesNotInverted(noise, result), 0);
        EXPECT_EQ(files(), (std::vector<std::string>{"photo-filtered.png", "photo.png"}));
        EXPECT_TRUE(ExchangeLeftovers(pid).empty());
    }
};

} // namespace Vemar::Testing
