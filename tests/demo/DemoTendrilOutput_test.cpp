// A Tendril that writes gigabytes to its standard error from one thread, its lines ending in "\n",
// "\r" and "\r\n" in turn (TendrilFlood.h): what the demo keeps and counts, and what it costs. And a
// Tendril that leaves writing after its end: what it writes then is cut off.

#include "demo/DemoRun.h"
#include "demo/TendrilFlood.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>

using Vemar::Testing::DemoRun;
using Vemar::Testing::writeText;

namespace {

using DemoTendrilOutput = Vemar::Testing::TendrilFlood;

TEST_F(DemoTendrilOutput, GigabytesOfItFromOneThreadCostTheDemoNoMoreThanItKeeps)
{
    runFloods({{1, 2 * GiB, 256 * MiB}, {1, 4 * GiB, 512 * MiB}});
}

// A Tendril that ends at once, leaving a fork of its own writing to its standard error for ever: the
// demo says how Tendril ended, waits for the rest a short bound and says it left it out; the pipe
// is closed then, and the fork's next write ends it rather than the fork filling memory nobody reads.
TEST_F(DemoRun, AForkTendrilLeftWritingIsCutOff)
{
    ASSERT_TRUE(Vemar::Platform::becomeChildSubreaper());
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    const std::string pidFile = folder() + "/fork-pid";
    const std::string program = folder() + "/leaves-a-fork";
    writeText(program, "#!/bin/sh\nyes 'left writing' >&2 &\necho $! > '" + pidFile + "'\nexit 3\n");
    ::chmod(program.c_str(), 0755);
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);
    std::string output;
    EXPECT_EQ(run(fixture("palette.png"), output), 1);
    int64_t fork = 0;
    std::ifstream(pidFile) >> fork;
    ASSERT_GT(fork, 0);
    const auto end = Vemar::Platform::waitForExitStatus(fork, 30000);
    if (!end) {
        Vemar::Platform::killProcess(fork);
        Vemar::Platform::waitForExitStatus(fork, 10000);
    }
    ASSERT_TRUE(end.has_value()) << "the fork still writes";
    EXPECT_EQ(end->signal, SIGPIPE);
    EXPECT_NE(output.find("demo failed: Tendril ended with exit code 3 while starting\n  Tendril: left writing\n"),
        std::string::npos)
        << output.substr(0, 2048);
    EXPECT_NE(output.find("\n  (a process Tendril started still held its standard error open after it ended: what it "
                          "wrote later is left out)\n"),
        std::string::npos)
        << output.substr(output.size() - std::min<std::size_t>(output.size(), 2048));
}

} // namespace
