// The demo and Tendril inside a real memory limit: a control group of the test's own below the
// process's group, as a container puts them in one. The image's tiles in both processes go past
// what the group lets them keep in memory, so they must go to the swap files rather than have the
// kernel kill either process without a word; and where the kernel still kills Tendril for memory,
// the demo says so with the group's limit. Skipped, with the reason, where no group can be made
// (not root, a read-only /sys/fs/cgroup, no memory controller).

#include "demo/DemoRun.h"
#include "platform/ControlGroups.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Vemar::Testing::DemoRun;
using Vemar::Testing::NoiseImage;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

std::string textOf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

// A memory group below the process's own, with a limit and no swap; removed with the object once
// its processes have ended.
class MemoryGroup
{
public:
    explicit MemoryGroup(int64_t limitBytes)
    {
        for (const Vemar::Platform::ControlGroupFolder& folder : Vemar::Platform::controlGroupFolders(
                 textOf("/proc/self/mountinfo"), textOf("/proc/self/cgroup"), "memory")) {
            // The process's own group comes first in each hierarchy; a v2 one needs the memory
            // controller among those it can hand down.
            if (folder.v2 ? textOf(folder.path + "/cgroup.controllers").find("memory") == std::string::npos
                          : ::access((folder.path + "/memory.limit_in_bytes").c_str(), F_OK) != 0)
                continue;
            make(folder, limitBytes);
            return;
        }
        why_ = "no memory controller in the process's control groups";
    }
    ~MemoryGroup()
    {
        if (path_.empty())
            return;
        // The kernel lets a group go once its last process has been reaped.
        for (int i = 0; i < 200 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    // Empty once made.
    const std::string& whyNot() const { return why_; }
    // The program and first arguments that start a command in the group.
    std::vector<std::string> through() const
    {
        return {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", path_ + "/cgroup.procs"};
    }

private:
    void make(const Vemar::Platform::ControlGroupFolder& parent, int64_t limitBytes)
    {
        const std::string path = parent.path + "/vemar-demo-test-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            why_ = "cannot make a control group in " + parent.path + ": " + std::strerror(errno);
            return;
        }
        path_ = path;
        const std::string limitFile = parent.v2 ? "/memory.max" : "/memory.limit_in_bytes";
        if (parent.v2 && ::access((path + limitFile).c_str(), F_OK) != 0)
            writeText(parent.path + "/cgroup.subtree_control", "+memory");
        if (!writeText(path + limitFile, std::to_string(limitBytes))) {
            why_ = "cannot set the memory limit of " + path;
            return;
        }
        // Without swap, so that memory past the limit is killed for at once, as on a host without it.
        if (parent.v2)
            writeText(path + "/memory.swap.max", "0");
        else if (::access((path + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
            writeText(path + "/memory.memsw.limit_in_bytes", std::to_string(limitBytes));
    }

    std::string path_;
    std::string why_;
};

class DemoMemoryLimit : public DemoRun
{
protected:
    void SetUp() override
    {
        DemoRun::SetUp();
        // The address sanitizer keeps freed memory back for a while (its quarantine) and its own
        // bookkeeping beside the program's: within the group that is the sanitizer's, not the
        // program's. It is kept small, so that what the group holds is the program's.
        const char* asan = std::getenv("ASAN_OPTIONS");
        savedAsan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
        setenv("ASAN_OPTIONS",
            ((asan ? std::string(asan) + ":" : std::string())
                + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64")
                .c_str(),
            1);
    }
    void TearDown() override
    {
        if (savedAsan_)
            setenv("ASAN_OPTIONS", savedAsan_->c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        DemoRun::TearDown();
    }

private:
    std::optional<std::string> savedAsan_;
};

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

// A Tendril the kernel kills for memory (a stand-in that takes memory until it is killed): the demo
// names the cause and the group's limit, not the signal alone.
TEST_F(DemoMemoryLimit, ATendrilKilledForMemoryIsToldWithTheGroupsLimit)
{
    const MemoryGroup group(256 * MiB);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    ASSERT_TRUE(NoiseImage(64, 64, 1).save(QString::fromStdString(path("small.png"))));
    const std::string greedy = images() + "/greedy-tendril";
    ASSERT_TRUE(writeText(greedy,
        "#!/bin/sh\necho 1000 > /proc/self/oom_score_adj\nexec awk 'BEGIN { s = \"x\"; while (1) s = s s }'\n"));
    ::chmod(greedy.c_str(), 0755);
    setenv("VEMAR_DEMO_TENDRIL", greedy.c_str(), 1);
    const int code = finish(start(path("small.png"), group.through()));
    unsetenv("VEMAR_DEMO_TENDRIL");
    const std::string output = printed();
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(
        output.find("demo failed: Tendril was stopped by the system for lack of memory (the control group's limit is "
                    "256 MiB)"),
        std::string::npos)
        << output;
}

} // namespace
