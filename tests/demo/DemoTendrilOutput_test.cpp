// A Tendril that writes gigabytes to its standard error as fast as it can, inside a memory group as
// a container puts the demo in one: the demo reads it through a pipe as it comes, so the writer
// waits for the demo rather than the group filling up and the kernel killing both without a word.
// The run ends as a failing one does, with Tendril's first and last lines and what was left out
// between them counted. Skipped, with the reason, where no group can be made (not root, a
// read-only /sys/fs/cgroup, no memory controller). What Tendril leaves writing after its end is cut
// off.

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>

using Vemar::Testing::DemoRun;
using Vemar::Testing::MemoryGroup;
using Vemar::Testing::writeText;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr uint64_t GiB = uint64_t(1) << 30;
// What the demo may hold beyond a run whose Tendril writes one line: the pipe's buffer, the read
// buffer and the two kept parts are well under 1 MiB; the rest is room for the sanitizer.
constexpr int64_t kBeyondQuietRun = 32 * MiB;

using DemoTendrilOutput = Vemar::Testing::DemoInMemoryGroup;

struct FloodCase
{
    int threads;
    uint64_t bytes;
    int64_t group;
};

const FloodCase kFloods[] = {
    {1, 2 * GiB, 256 * MiB},
    {4, 2 * GiB, 256 * MiB},
    {1, 4 * GiB, 512 * MiB},
    {4, 4 * GiB, 512 * MiB},
};

// "(N lines of Tendril's left out here, M bytes)": N and M, or -1, -1 when the line is not there.
std::pair<int64_t, int64_t> leftOut(const std::string& output)
{
    const std::string mark = "\n  (";
    for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        long long lines = 0;
        long long bytes = 0;
        if (std::sscanf(
                output.c_str() + at + mark.size(), "%lld lines of Tendril's left out here, %lld bytes)", &lines, &bytes)
            == 2)
            return {lines, bytes};
    }
    return {-1, -1};
}

int64_t shownLines(const std::string& output)
{
    int64_t lines = 0;
    for (std::size_t at = output.find("\n  Tendril: "); at != std::string::npos;
         at = output.find("\n  Tendril: ", at + 1))
        ++lines;
    return lines;
}

// The stand-in writing bytes from threads threads, its lines ending in turn in "\n", "\r" and
// "\r\n" when it writes from one.
std::string writer(const std::string& folder, int threads, uint64_t bytes)
{
    const std::string path = folder + "/writing-tendril";
    writeText(path,
        "#!/bin/sh\nexec '" VEMAR_WRITING_TENDRIL "' " + std::to_string(threads) + " " + std::to_string(bytes)
            + (threads == 1 ? " mixed" : "") + " \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_F(DemoTendrilOutput, GigabytesOfItCostTheDemoNoMoreThanItKeeps)
{
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    const std::string input = fixture("palette.png");
    // The group's peak when the stand-in writes only its first and last lines.
    int64_t quietPeak = 0;
    {
        const MemoryGroup group(512 * MiB);
        if (!group.whyNot().empty())
            GTEST_SKIP() << group.whyNot();
        setenv("VEMAR_DEMO_TENDRIL", writer(folder(), 1, 0).c_str(), 1);
        const int code = finish(start(input, group.through()));
        ASSERT_EQ(code, 1) << printed();
        quietPeak = group.peakBytes();
    }
    for (const FloodCase& c : kFloods) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.bytes / GiB) + " GiB in "
            + std::to_string(c.group / MiB) + " MiB");
        const MemoryGroup group(c.group);
        ASSERT_EQ(group.whyNot(), "");
        setenv("VEMAR_DEMO_TENDRIL", writer(folder(), c.threads, c.bytes).c_str(), 1);
        const int code = finish(start(input, group.through()));
        const std::string output = printed();
        const std::string shown = output.substr(0, 2048) + "\n...\n"
            + output.substr(output.size() - std::min<std::size_t>(output.size(), 2048));
        EXPECT_EQ(code, 1) << shown;
        EXPECT_NE(
            output.find("demo failed: Tendril ended with exit code 3 while starting\n  Tendril: the first line\n"),
            std::string::npos)
            << shown;
        EXPECT_NE(output.find("\n  Tendril: the last line\n"), std::string::npos) << shown;
        // 15 bytes of the first line, the 128-byte lines, 14 of the last; a line end each.
        const uint64_t total = 15 + c.bytes + 14;
        const auto [lines, bytes] = leftOut(output);
        if (c.threads == 1) {
            // The head ends with the 127th line after the first, at 16271; the tail starts at the
            // 127th line before the last, 16270 bytes before the end.
            EXPECT_EQ(bytes, int64_t(total - 16271 - 16270)) << shown;
            EXPECT_EQ(lines, int64_t(c.bytes / 128 - 254)) << shown;
        } else {
            // The threads' writes interleave where the pipe splits them: the parts are cut where that
            // puts the line ends.
            EXPECT_GE(bytes, int64_t(total - 32768)) << shown;
            EXPECT_EQ(lines + shownLines(output), int64_t(c.bytes / 128 + 2)) << shown;
        }
        const int64_t peak = group.peakBytes();
        if (peak >= 0 && quietPeak >= 0) {
            EXPECT_LT(peak, quietPeak + kBeyondQuietRun) << "the quiet run's peak: " << quietPeak / MiB << " MiB";
        }
    }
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
