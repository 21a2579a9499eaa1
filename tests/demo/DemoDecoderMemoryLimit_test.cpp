// A JPEG of several scans inside a real memory limit: libjpeg keeps every coefficient of it while it
// decodes, most of the group's memory, beside the image's tiles and what the demo makes ahead for
// Tendril. The demo counts all of them in one room: it completes, the result exact, or ends with a
// line that names memory and the group's limit; the kernel kills nothing. Skipped, with the reason,
// where no group can be made (not root, a read-only /sys/fs/cgroup, no memory controller).

#include "demo/DemoInMemoryGroup.h"
#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::MemoryGroup;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

using DemoDecoderMemoryLimit = Vemar::Testing::DemoInMemoryGroup;

// 12000 x 9000 progressive: 309 MiB of coefficients in a group of 512 MiB.
TEST_F(DemoDecoderMemoryLimit, AProgressiveJpegThatTakesMostOfTheGroupIsNeverKilled)
{
    constexpr int kWidth = 12000, kHeight = 9000;
    const MemoryGroup group(512 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    JpegSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.quality = 80;
    spec.progressive = true;
    const std::string input = path("progressive.jpg");
    ASSERT_TRUE(WriteJpeg(
        input, spec, [](int x, int y, int c) { return uint8_t((x * (3 + c) + y * 5) ^ ((x >> 4) * (y >> 4))); }));

    const int code = finish(start(input, group.through()));
    const std::string output = printed();
    ASSERT_TRUE(code == 0 || code == 1) << "ended by a signal:\n" << output;
    if (code == 1) {
        ASSERT_GE(output.size(), 2u);
        const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
        EXPECT_EQ(last.rfind("demo failed: ", 0), 0u) << output;
        EXPECT_NE(last.find("memory"), std::string::npos) << output;
        EXPECT_NE(last.find("512 MiB"), std::string::npos) << output;
        EXPECT_EQ(last.find("stopped by the system"), std::string::npos) << "Tendril was killed:\n" << output;
        return;
    }
    // The result is the inverse of what libjpeg decodes.
    int width = 0, height = 0, components = 0;
    const std::vector<uint8_t> decoded = DecodeJpeg(input, width, height, components);
    ASSERT_EQ(components, 3);
    const QImage result
        = QImage(QString::fromStdString(path("progressive-filtered.png"))).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(result.width(), kWidth);
    ASSERT_EQ(result.height(), kHeight);
    int64_t wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* out = result.constScanLine(y);
        const uint8_t* in = decoded.data() + std::size_t(y) * std::size_t(kWidth) * 3;
        for (int i = 0; i < kWidth * 3; ++i)
            wrong += out[i] != uint8_t(255 - in[i]);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
