// The demo and Tendril inside a real memory limit: a control group of the test's own below the
// process's group, as a container puts them in one. The image's tiles in both processes go past
// what the group lets them keep in memory, so they must go to the swap files rather than have the
// kernel kill either process without a word; and where the kernel still kills Tendril for memory,
// the demo says so with the group's limit (DemoMemoryLimitKilled_test). Skipped, with the reason,
// where no group can be made (not root, a read-only /sys/fs/cgroup, no memory controller).

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using Vemar::Testing::DemoRun;
using Vemar::Testing::MemoryGroup;
using Vemar::Testing::NoiseImage;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

using DemoMemoryLimit = Vemar::Testing::DemoInMemoryGroup;

// A noise image whose tiles the demo holds once and Tendril twice, more than the group lets both
// keep in memory together: the tiles past each one's budget go to the swap files, and the result is
// exact.
TEST_F(DemoMemoryLimit, AnImageLargerThanTheGroupsMemoryIsFilteredExactly)
{
    // 288 MB of RGB samples, 864 MB in both stores: past the group's 768 MiB before anything else
    // (the sanitizers' own memory, beside the program's, needs the rest).
    constexpr int kWidth = 12000, kHeight = 8000;
    const MemoryGroup group(768 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const QImage input = NoiseImage(kWidth, kHeight, 65);
    ASSERT_TRUE(input.save(QString::fromStdString(path("noise.png")), "PNG", 100));

    std::string output;
    const int code = finish(start(path("noise.png"), group.through()));
    output = printed();
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Tile memory: up to "), std::string::npos) << output;
    EXPECT_NE(output.find("bound by the memory limit of control group "), std::string::npos) << output;

    const QImage result(QString::fromStdString(path("noise-filtered.png")));
    ASSERT_EQ(result.size(), input.size());
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(input.constScanLine(y));
        const QImage row = result.copy(0, y, kWidth, 1).convertToFormat(QImage::Format_RGB32);
        const auto* out = reinterpret_cast<const QRgb*>(row.constScanLine(0));
        for (int x = 0; x < kWidth; ++x)
            wrong += (out[x] & 0xFFFFFFu) != (~in[x] & 0xFFFFFFu);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
