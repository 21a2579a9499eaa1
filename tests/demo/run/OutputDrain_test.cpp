// A child's standard error through the demo's drain: what it wrote is kept at its two ends and
// counted between them once it has ended, and whatever it left writing (a fork of its own) is
// given a short bound, then cut off with EPIPE, rather than holding the demo's end.

#include "tools/demo/run/OutputDrain.h"

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using Vemar::Demo::OutputDrain;

namespace {

// A shell script started with its standard error in the drain; its process id.
int64_t startWriter(const OutputDrain& drain, const std::string& script)
{
    Vemar::Platform::ChildOptions options;
    options.stderrDescriptor = drain.descriptorForChild();
    return Vemar::Platform::spawnProcess("/bin/sh", {"-c", script}, options);
}

uint64_t newlines(const std::string& text)
{
    return uint64_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(OutputDrain, KeepsTheEndsOfWhatAChildWroteAndCountsTheRest)
{
    OutputDrain drain;
    ASSERT_GE(drain.descriptorForChild(), 0);
    // 6 + 200000 x 7 + 4 bytes, 200001 line ends.
    const int64_t child = startWriter(drain, "echo first >&2; yes 'a line' | head -n 200000 >&2; printf last >&2");
    ASSERT_GT(child, 0);
    ASSERT_EQ(Vemar::Platform::waitForExit(child, 60000), std::optional<int>(0));
    const OutputDrain::Kept kept = drain.take();
    EXPECT_FALSE(kept.cutShort);
    EXPECT_EQ(kept.head.substr(0, 13), "first\na line\n");
    ASSERT_GE(kept.tail.size(), 11u);
    EXPECT_EQ(kept.tail.substr(kept.tail.size() - 11), "a line\nlast");
    EXPECT_EQ(kept.head.size() + kept.tail.size() + kept.leftOutBytes, 6u + 200000 * 7 + 4);
    EXPECT_EQ(newlines(kept.head) + newlines(kept.tail) + kept.leftOutLines, 200001u);
    EXPECT_EQ(drain.take().leftOutBytes, kept.leftOutBytes);
}

// The child ends at once, leaving a fork that writes for ever with the pipe open. Its end is
// waited for a short bound, by take() or by the drain's end without it; the pipe is closed then,
// and the fork's next write ends it (SIGPIPE, or EPIPE where it ignores that).
TEST(OutputDrain, AForkLeftWritingIsCutOff)
{
    ASSERT_TRUE(Vemar::Platform::becomeChildSubreaper());
    const std::string pidFile = ::testing::TempDir() + "/drain-fork-" + std::to_string(::getpid());
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "dropped");
        auto drain = std::make_unique<OutputDrain>();
        const int64_t child = startWriter(*drain, "yes 'still here' >&2 & echo $! > '" + pidFile + "'");
        ASSERT_GT(child, 0);
        ASSERT_EQ(Vemar::Platform::waitForExit(child, 60000), std::optional<int>(0));
        int64_t fork = 0;
        std::ifstream(pidFile) >> fork;
        ASSERT_GT(fork, 0);
        if (taken) {
            const OutputDrain::Kept kept = drain->take();
            EXPECT_TRUE(kept.cutShort);
            EXPECT_EQ(kept.head.substr(0, 11), "still here\n");
        }
        drain.reset();
        const auto end = Vemar::Platform::waitForExitStatus(fork, 60000);
        ASSERT_TRUE(end.has_value());
        EXPECT_TRUE(end->signal == SIGPIPE || (end->signal == 0 && end->code != 0)) << end->signal << " " << end->code;
        std::remove(pidFile.c_str());
    }
}

} // namespace
