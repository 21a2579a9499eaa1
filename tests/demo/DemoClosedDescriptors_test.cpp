// The demo started without some of its standard descriptors (a launcher or a service that closed
// them), in a memory group small enough that its tiles go through its swap file while it prints its
// progress: what it prints must go nowhere, never into its swap file or its result, and the result
// must be exact. Skipped, with the reason, where no group can be made.

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using Vemar::Testing::ChildrenOf;
using Vemar::Testing::MemoryGroup;
using Vemar::Testing::NoiseImage;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

using DemoClosedDescriptors = Vemar::Testing::DemoInMemoryGroup;

struct ClosedCase
{
    const char* name;
    std::vector<int> closed;
};

// 72 MiB of noise samples, more than the group leaves the demo's tiles: the first rows read are in
// the swap file while the demo prints the read's and the write's progress.
TEST_F(DemoClosedDescriptors, WhatTheDemoPrintsLeavesItsSwapFileAndItsResultWhole)
{
    constexpr int kWidth = 6144, kHeight = 4096;
    const MemoryGroup group(320 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const QImage input = NoiseImage(kWidth, kHeight, 17);
    ASSERT_TRUE(input.save(QString::fromStdString(path("noise.png")), "PNG", 100));

    // The lowest closed number would go to the first descriptor Qt keeps, the next to the result
    // file, which standard output then writes into when all three are closed.
    const ClosedCase cases[] = {
        {"standard error closed", {2}},
        {"standard output and standard error closed", {1, 2}},
        {"standard input, output and error closed", {0, 1, 2}},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path("noise-filtered.png").c_str());
        startWithout(c.closed);
        const int64_t pid = start(path("noise.png"), group.through());
        // The demo's own swap file, at its largest while it runs.
        const std::string swap = swapPathOf(pid);
        int64_t swapped = 0;
        while (::kill(pid_t(pid), 0) == 0 && ChildrenOf(pid).empty()) {
            struct stat info;
            if (::stat(swap.c_str(), &info) == 0)
                swapped = std::max(swapped, int64_t(info.st_size));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int code = finish(pid);
        const std::string output = printed();
        ASSERT_EQ(code, 0) << output;
        EXPECT_GT(swapped, 8 * MiB) << "the demo's tiles never went to its swap file:\n" << output;

        const QImage result(QString::fromStdString(path("noise-filtered.png")));
        ASSERT_EQ(result.size(), input.size()) << output;
        const QImage rgb = result.convertToFormat(QImage::Format_RGB32);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(input.constScanLine(y));
            const auto* out = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                wrong += (out[x] & 0xFFFFFFu) != (~in[x] & 0xFFFFFFu);
        }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
