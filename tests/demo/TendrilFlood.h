#pragma once

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// A Tendril that writes gigabytes to its standard error as fast as it can (the stand-in
// demo_writing_tendril), inside a memory group as a container puts the demo in one: the demo reads
// it through a pipe as it comes, so the writer waits for the demo rather than the group filling up
// and the kernel killing both without a word. The run ends as a failing one does, with Tendril's
// first and last lines and what was left out between them counted, whether the stand-in ends by
// itself or, on a machine too busy for it to write it all within the time the demo waits for an
// answer, the demo stops it: the counts are judged by what it says it wrote. Skipped, with the
// reason, where no group can be made (not root, a read-only /sys/fs/cgroup, no memory controller).

namespace Vemar::Testing {

class TendrilFlood : public DemoInMemoryGroup
{
protected:
    static constexpr int64_t MiB = int64_t(1) << 20;
    static constexpr uint64_t GiB = uint64_t(1) << 30;
    // What the demo may hold beyond a run whose Tendril writes one line: the pipe's buffer, the
    // read buffer and the two kept parts are well under 1 MiB; the rest is room for the sanitizer.
    static constexpr int64_t kBeyondQuietRun = 32 * MiB;

    struct FloodCase
    {
        int threads;
        uint64_t bytes;
        int64_t group;
    };

    // "(N lines of Tendril's left out here, M bytes)": N and M, or -1, -1 when the line is not there.
    static std::pair<int64_t, int64_t> leftOut(const std::string& output)
    {
        const std::string mark = "\n  (";
        for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
            long long lines = 0;
            long long bytes = 0;
            if (std::sscanf(output.c_str() + at + mark.size(), "%lld lines of Tendril's left out here, %lld bytes)",
                    &lines, &bytes)
                == 2)
                return {lines, bytes};
        }
        return {-1, -1};
    }

    static int64_t shownLines(const std::string& output)
    {
        int64_t lines = 0;
        for (std::size_t at = output.find("\n  Tendril: "); at != std::string::npos;
             at = output.find("\n  Tendril: ", at + 1))
            ++lines;
        return lines;
    }

    // The stand-in writing bytes from threads threads, its lines ending in turn in "\n", "\r" and
    // "\r\n" when it writes from one; it says in the file written how many bytes it wrote.
    static std::string writer(const std::string& folder, int threads, uint64_t bytes, const std::string& written)
    {
        const std::string path = folder + "/writing-tendril";
        writeText(path,
            "#!/bin/sh\nexec '" VEMAR_WRITING_TENDRIL "' " + std::to_string(threads) + " " + std::to_string(bytes)
                + (threads == 1 ? " mixed" : " plain") + " '" + written + "' \"$@\"\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The two sound ends of a run whose Tendril writes and never answers: it ends by itself once it has
    // written it all, or, on a machine too busy to take it all within the time the demo waits for an
    // answer, the demo stops it. Either way, what it wrote is kept and counted as it came.
    static constexpr const char* kEnds[] = {"demo failed: Tendril ended with exit code 3 while starting\n",
        "demo failed: the exchange with Tendril broke while starting: Tendril gave no answer for 20 s and was "
        "stopped\n"};

    // Runs the demo with each flood in a group of its own, after a quiet run whose group's peak the
    // floods' are measured against.
    void runFloods(const std::vector<FloodCase>& floods)
    {
        const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
        const std::string input = fixture("palette.png");
        const std::string writtenFile = folder() + "/written";
        // The group's peak when the stand-in writes only its first and last lines.
        int64_t quietPeak = 0;
        {
            const MemoryGroup group(512 * MiB);
            if (!group.whyNot().empty())
                GTEST_SKIP() << group.whyNot();
            setenv("VEMAR_DEMO_TENDRIL", writer(folder(), 1, 0, writtenFile).c_str(), 1);
            const int code = finish(start(input, group.through()));
            ASSERT_EQ(code, 1) << printed();
            quietPeak = group.peakBytes();
        }
        for (const FloodCase& c : floods) {
            SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.bytes / GiB) + " GiB in "
                + std::to_string(c.group / MiB) + " MiB");
            std::remove(writtenFile.c_str());
            const MemoryGroup group(c.group);
            ASSERT_EQ(group.whyNot(), "");
            setenv("VEMAR_DEMO_TENDRIL", writer(folder(), c.threads, c.bytes, writtenFile).c_str(), 1);
            const int code = finish(start(input, group.through()));
            const std::string output = printed();
            const std::string shown = output.substr(0, 2048) + "\n...\n"
                + output.substr(output.size() - std::min<std::size_t>(output.size(), 2048));
            EXPECT_EQ(code, 1) << shown;
            const bool endedItself = output.find(kEnds[0]) != std::string::npos;
            EXPECT_TRUE(endedItself || output.find(kEnds[1]) != std::string::npos) << shown;
            EXPECT_NE(output.find("\n  Tendril: the first line\n"), std::string::npos) << shown;
            EXPECT_NE(output.find("\n  Tendril: the last line\n"), std::string::npos) << shown;
            uint64_t total = 0;
            std::ifstream(writtenFile) >> total;
            // 15 bytes of the first line, the 128-byte lines, 14 of the last; a line end each.
            ASSERT_GE(total, 15 + 14 + (uint64_t(1) << 20)) << "the stand-in wrote little or did not say" << shown;
            EXPECT_TRUE(!endedItself || total == 15 + c.bytes + 14) << total;
            const uint64_t flood = total - 15 - 14;
            const auto [lines, bytes] = leftOut(output);
            if (c.threads == 1) {
                // The head ends with the 127th line after the first, at 16271; the tail starts at the
                // 127th line before the last, 16270 bytes before the end.
                EXPECT_EQ(bytes, int64_t(total - 16271 - 16270)) << shown;
                EXPECT_EQ(lines, int64_t(flood / 128 - 254)) << shown;
            } else {
                // The threads' writes interleave where the pipe splits them: the parts are cut where that
                // puts the line ends.
                EXPECT_GE(bytes, int64_t(total - 32768)) << shown;
                EXPECT_EQ(lines + shownLines(output), int64_t(flood / 128 + 2)) << shown;
            }
            const int64_t peak = group.peakBytes();
            if (peak >= 0 && quietPeak >= 0) {
                EXPECT_LT(peak, quietPeak + kBeyondQuietRun) << "the quiet run's peak: " << quietPeak / MiB << " MiB";
            }
        }
        std::remove(writtenFile.c_str());
    }
};

} // namespace Vemar::Testing
