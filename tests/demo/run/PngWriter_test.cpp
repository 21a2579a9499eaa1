// How many bands the PNG writer packs at once and what they hold: as many as the writing thread has
// usable processors (here a thread narrowed to 1, 2, 3 ... of them), never more than the writer's
// share of the memory kept beside the tiles allows, one at least. The band buffers a write holds
// are measured on the heap while it runs, and what it wrote is read back with Qt's reader.

#include "tools/demo/run/PngWriter.h"

#include "datastorage/channels/DataChannel.h"
#include "platform/ControlGroups.h"
#include "platform/ProcessorCount.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator counts what the program holds (its header comes with clang alone).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Vemar::Demo;

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// The bytes the heap holds for the program now.
std::size_t heapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The processors a control group's quota leaves this process, 0 for no quota.
int32_t quotaProcessors()
{
    return Vemar::Platform::cgroupProcessorLimit(readText("/proc/self/mountinfo"), readText("/proc/self/cgroup"));
}

// A gray 8-bit image whose every row differs from the one above (the rows are filtered by it).
uint8_t patternSample(int32_t x, int32_t y)
{
    return uint8_t((x * 7 + y * 13) ^ (y >> 3));
}

DemoImage patternImage(int32_t width, int32_t height)
{
    DemoImage image;
    image.width = width;
    image.height = height;
    image.model = ColourModel::Gray;
    image.bits = 8;
    std::vector<uint8_t> samples(std::size_t(width) * std::size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            samples[std::size_t(y) * std::size_t(width) + std::size_t(x)] = patternSample(x, y);
    Vemar::DataStorage::DataChannel::ptr_t channel(
        new Vemar::DataStorage::DataChannel(QSize(width, height), Vemar::DataStorage::ChannelType_u8));
    EXPECT_TRUE(channel->writeRect(channel->bounds(), samples.data(), width));
    image.planes.push_back(std::move(channel));
    return image;
}

// The rows of a written PNG, as Qt reads it, that differ from the pattern; -1 when Qt cannot read
// it as the gray image of that size.
int64_t rowsUnlikeThePattern(const std::string& png, int32_t width, int32_t height)
{
    QImage read;
    if (!read.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG")
        || read.format() != QImage::Format_Grayscale8 || read.width() != width || read.height() != height)
        return -1;
    int64_t unlike = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uchar* row = read.constScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            if (row[x] != patternSample(x, y)) {
                ++unlike;
                break;
            }
        }
    }
    return unlike;
}

// Runs work on a thread of its own narrowed to the first `processors` of the caller's processors.
void onProcessors(int32_t processors, const std::function<void()>& work)
{
    std::thread([&] {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
        work();
    }).join();
}

// What a write narrowed to `processors` planned and held: the bands, the most the heap grew by
// while it wrote, measured from the first progress report (once the file's buffer is made) at the
// reports after each wave, and the file.
struct Narrowed
{
    PngBands plan;
    std::size_t grown = 0;
    bool written = false;
    std::string png;
};

Narrowed writeOn(int32_t processors, const DemoImage& image)
{
    Narrowed out;
    onProcessors(processors, [&] {
        out.plan = PngBandsFor(std::size_t(image.width));
        char path[] = "/tmp/vemar-png-writer-XXXXXX";
        const int descriptor = ::mkstemp(path);
        ASSERT_GE(descriptor, 0);
        ::unlink(path);
        std::size_t start = 0;
        std::string error;
        out.written = WritePng(
            image, descriptor,
            [&](int32_t done, int32_t) {
                if (done == 0)
                    start = heapBytes();
                const std::size_t now = heapBytes();
                if (done > 0 && now > start)
                    out.grown = std::max(out.grown, now - start);
            },
            error);
        const off_t size = ::lseek(descriptor, 0, SEEK_END);
        out.png.resize(size > 0 ? std::size_t(size) : 0);
        if (::pread(descriptor, out.png.data(), out.png.size(), 0) != ssize_t(out.png.size()))
            out.png.clear();
        ::close(descriptor);
    });
    return out;
}

// The processors the calling thread may use when narrowed to `processors`.
int32_t usableOf(int32_t processors)
{
    const int32_t quota = quotaProcessors();
    return quota > 0 ? std::min(processors, quota) : processors;
}

TEST(PngWriter, TheBandsFollowTheUsableProcessorsAndTheirBuffersFitTheShare)
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    const int32_t available = CPU_COUNT(&mine);
    // Rows of 3000 bytes: eight bands fit the share, whose rows lie across the tile rows; the image
    // is high enough to fill the first wave of each.
    constexpr int32_t kWidth = 3000;
    constexpr int32_t kHeight = 6000;
    const DemoImage image = patternImage(kWidth, kHeight);
    for (const int32_t processors : {1, 2, 3, 5}) {
        if (processors > available)
            break;
        SCOPED_TRACE(std::to_string(processors) + " processors");
        const Narrowed run = writeOn(processors, image);
        ASSERT_TRUE(run.written);
        const int32_t expected = usableOf(processors);
        EXPECT_EQ(run.plan.bands, expected);
        EXPECT_LE(std::size_t(run.plan.bands) * run.plan.bandBytes, kPngWriterMemory);
        // The buffers of as many bands as were planned, no more (a band keeps its buffers and its
        // zlib stream from wave to wave), a sixty-fourth allowed for the allocator's rounding.
        const std::size_t planned = std::size_t(expected) * run.plan.bandBytes;
        EXPECT_GT(run.grown, planned - run.plan.bandBytes);
        EXPECT_LE(run.grown, planned + planned / 64);
        EXPECT_EQ(rowsUnlikeThePattern(run.png, kWidth, kHeight), 0);
    }
}

// However wide the rows and however many the processors, the bands at once hold no more than the
// writer's share: as many bands as the processors, each of as many rows as its part of the share
// holds (up to 4 MiB of them, the bands of a writer on one processor); fewer bands, of one row,
// where the rows are so wide; one band at least.
TEST(PngWriter, WideRowsTakeFewerRowsAndFewerBandsAtOnce)
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    const int32_t available = CPU_COUNT(&mine);
    const std::size_t widths[] = {
        4096, // 8-bit gray
        24000 * 3 * 2, // a 16-bit RGB photograph
        2 * MiB, // bands of one row, still a few at once
        8 * MiB, // a band of one row is past the share
        64 * MiB,
    };
    for (const int32_t processors : {1, 2, kPngMaxBands}) {
        const int32_t narrowed = std::min(processors, available);
        const auto usable = std::size_t(std::min(usableOf(narrowed), kPngMaxBands));
        for (const std::size_t rowBytes : widths) {
            SCOPED_TRACE(std::to_string(narrowed) + " processors, " + std::to_string(rowBytes) + " bytes a row");
            PngBands plan;
            onProcessors(narrowed, [&] { plan = PngBandsFor(rowBytes); });
            const auto most = int32_t(std::max<std::size_t>(1, (std::size_t(4) << 20) / (rowBytes + 1)));
            ASSERT_GE(plan.rows, 1);
            EXPECT_LE(plan.rows, most);
            EXPECT_EQ(plan.bandBytes, PngBandBytes(rowBytes, plan.rows));
            EXPECT_GE(plan.bandBytes, 2 * std::size_t(plan.rows) * rowBytes); // the filtered rows, deflated
            ASSERT_GE(plan.bands, 1);
            EXPECT_LE(std::size_t(plan.bands), usable);
            const std::size_t held = std::size_t(plan.bands) * plan.bandBytes;
            if (plan.bandBytes <= kPngWriterMemory) {
                EXPECT_LE(held, kPngWriterMemory);
            } else {
                EXPECT_EQ(plan.rows, 1);
                EXPECT_EQ(plan.bands, 1);
            }
            // Nothing of the share left that one more row a band, or one more band, would fit in.
            if (plan.rows < most) {
                EXPECT_GT(usable * PngBandBytes(rowBytes, plan.rows + 1), kPngWriterMemory);
            }
            if (std::size_t(plan.bands) < usable) {
                EXPECT_EQ(plan.rows, 1);
                EXPECT_GT(held + plan.bandBytes, kPngWriterMemory);
            }
        }
    }
    // One processor: the 4 MiB bands; rows of 8 MiB: one band of one row on any number.
    PngBands narrowOnOne;
    onProcessors(1, [&] { narrowOnOne = PngBandsFor(4096); });
    EXPECT_EQ(narrowOnOne.rows, 1023);
    EXPECT_EQ(narrowOnOne.bands, 1);
    const PngBands wide = PngBandsFor(8 * MiB);
    EXPECT_EQ(wide.rows, 1);
    EXPECT_EQ(wide.bands, 1);
}

// A group of the pids controller of the test's own, below the process's group, in which no task
// starts while it holds one: a thread cannot be had there, as where the system has no room for one
// more thread's stack. Made only where the system lets the test (root, a writable hierarchy with
// the controller); else whyNot() says why. Removed with the object once its task has ended.
class NoNewTask
{
public:
    NoNewTask()
    {
        for (const Vemar::Platform::ControlGroupFolder& folder : Vemar::Platform::controlGroupFolders(
                 readText("/proc/self/mountinfo"), readText("/proc/self/cgroup"), "pids")) {
            const std::string path = folder.path + "/vemar-png-writer-test-" + std::to_string(::getpid());
            if (folder.v2 && readText(folder.path + "/cgroup.controllers").find("pids") == std::string::npos)
                continue;
            if (folder.v2)
                std::ofstream(folder.path + "/cgroup.subtree_control") << "+pids";
            if (::mkdir(path.c_str(), 0755) != 0)
                continue;
            path_ = path;
            std::ofstream(path + "/pids.max") << "1";
            if (readText(path + "/pids.max") != "1\n")
                why_ = "cannot set the task limit of " + path;
            return;
        }
        why_ = "no pids controller in the process's control groups that takes a group of the test's";
    }
    ~NoNewTask()
    {
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    NoNewTask(const NoNewTask&) = delete;
    NoNewTask& operator=(const NoNewTask&) = delete;

    const std::string& whyNot() const { return why_; }
    // Moves the calling process, of one thread, into the group.
    bool join() const
    {
        std::ofstream procs(path_ + "/cgroup.procs");
        procs << ::getpid();
        procs.flush();
        return bool(procs);
    }

private:
    std::string path_;
    std::string why_;
};

// Bands that find no thread to be packed on are packed on the writing thread: the file is whole,
// and nothing ends the process. In a child of one thread that may start no other.
TEST(PngWriter, BandsThatFindNoThreadArePackedOnTheWritingThread)
{
    constexpr int32_t kWidth = 3000;
    constexpr int32_t kHeight = 6000;
    if (PngBandsFor(kWidth).bands < 2)
        GTEST_SKIP() << "one band at a time here: the writer starts no thread";
    const NoNewTask group;
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const DemoImage image = patternImage(kWidth, kHeight);
    char path[] = "/tmp/vemar-png-writer-XXXXXX";
    const int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ::unlink(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the child goes back into the test's own frames: it ends here whatever happens.
        int code = 3; // it could not be kept from starting threads
        try {
            bool noThread = false;
            if (group.join()) {
                try {
                    std::thread([] {}).join();
                } catch (const std::system_error&) {
                    noThread = true;
                }
            }
            std::string error;
            if (noThread)
                code = WritePng(image, descriptor, {}, error) ? 0 : 1;
        } catch (...) {
            code = 4; // an exception left the writer
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not be kept from starting threads";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not written; 4: an exception left the writer";
    std::string png(std::size_t(std::max<off_t>(0, ::lseek(descriptor, 0, SEEK_END))), '\0');
    EXPECT_EQ(::pread(descriptor, png.data(), png.size(), 0), ssize_t(png.size()));
    ::close(descriptor);
    EXPECT_EQ(rowsUnlikeThePattern(png, kWidth, kHeight), 0);
}

} // namespace
