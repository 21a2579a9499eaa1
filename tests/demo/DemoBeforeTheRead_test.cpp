// What the demo can tell without the image's pixels it tells before it reads them: a result folder
// that takes no new file, and a swap files' folder without room for the tiles the image's header
// claims. The input here is a small PNG whose header claims 40000 x 40000 RGB pixels that its few
// bytes of data cannot hold: had the demo read it, its reader would have refused it as damaged, so
// a refusal that names the folder or the room came before the read. The demo runs in a mount
// namespace of its own, where the images' folder is mounted read-only or the temporary folder is a
// small tmpfs, or one larger than the system's memory (skipped with the reason where the system
// lets the test make none), or in a memory group whose temporary folder is a tmpfs with gigabytes
// free.

#include "demo/DemoRun.h"
#include "demo/MemoryGroup.h"

#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::FixtureBytes;

namespace {

// The child's exit code when it could not make its mounts.
constexpr int kNoMounts = 125;

std::string bigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// An 8-bit RGB PNG whose header claims width x height pixels, with a few bytes of data.
std::string claimingPng(uint32_t width, uint32_t height)
{
    const std::string header = bigEndian32(width) + bigEndian32(height) + std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header)
        + PngChunk("IDAT", std::string("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11)) + PngChunk("IEND", "");
}

enum class Mount
{
    ReadOnlyImages, // the images' folder, mounted again read-only over itself
    SmallTemporaryFolder, // a tmpfs of 4 MiB over the temporary folder, where the swap files go
    LargeTemporaryFolder, // a tmpfs of the size given over the temporary folder
};

class DemoBeforeTheRead : public DemoRun
{
protected:
    void SetUp() override
    {
        DemoRun::SetUp();
        // As another test running meanwhile may leave one: the demos here remove it and say so,
        // which is no part of what they tell before the read.
        left_.emplace();
        ASSERT_FALSE(left_->name().empty());
    }
    void TearDown() override
    {
        left_.reset();
        DemoRun::TearDown();
    }

    // Runs the demo on the image in a mount namespace of its own with the mount made (a large
    // temporary folder of tmpfsBytes); its exit code and what it printed, kNoMounts when the mounts
    // could not be made (why in output).
    int runMounted(Mount mount, const std::string& image, std::string& output, uint64_t tmpfsBytes = 0)
    {
        const std::string printedPath = folder() + "/mounted-output.txt";
        const std::string target = mount == Mount::ReadOnlyImages ? images() : tempPath();
        // Prepared before the fork: the child calls nothing but the system between it and exec.
        const std::string program = VEMAR_DEMO_PROGRAM;
        const std::string buildFolder = build();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(buildFolder.c_str()),
            const_cast<char*>(image.c_str()), nullptr};
        const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
        const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
        const bool superuser = ::geteuid() == 0;
        const std::string tmpfsOptions
            = (mount == Mount::LargeTemporaryFolder ? "size=" + std::to_string(tmpfsBytes) : "size=4m") + ",mode=0700";
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            const int out = ::open(printedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
                ::_exit(kNoMounts);
            const auto say = [](const char* what) {
                const int error = errno;
                (void)!::write(2, what, std::strlen(what));
                (void)!::write(2, ": ", 2);
                (void)!::write(2, std::strerror(error), std::strlen(std::strerror(error)));
                (void)!::write(2, "\n", 1);
                ::_exit(kNoMounts);
            };
            // The superuser's own namespace, else one inside a user namespace of its own.
            if (superuser ? ::unshare(CLONE_NEWNS) != 0 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                say("unshare");
            if (!superuser) {
                const auto put = [&](const char* file, const std::string& text) {
                    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
                    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
                        say(file);
                    ::close(fd);
                };
                put("/proc/self/setgroups", "deny");
                put("/proc/self/uid_map", uidMap);
                put("/proc/self/gid_map", gidMap);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                say("mount --make-rprivate /");
            if (mount == Mount::ReadOnlyImages) {
                if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0
                    || ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                    say("a read-only mount of the images' folder");
            } else if (::mount("tmpfs", target.c_str(), "tmpfs", 0, tmpfsOptions.c_str()) != 0) {
                say("a tmpfs over the temporary folder");
            }
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        int status = 0;
        const auto code = Vemar::Platform::waitForExit(child, 240000);
        if (!code) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        startedElsewhere(child);
        output = ownPart(readFile(printedPath));
        std::remove(printedPath.c_str());
        return code ? *code : -1;
    }

private:
    std::optional<Vemar::Testing::AbandonedExchange> left_;
};

TEST_F(DemoBeforeTheRead, AReadOnlyResultFolderIsFoundBeforeTheImageIsRead)
{
    const std::string input = path("claim.png");
    ASSERT_TRUE(WriteBytes(input, claimingPng(40000, 40000)));
    std::string output;
    const int code = runMounted(Mount::ReadOnlyImages, input, output);
    if (code == kNoMounts)
        GTEST_SKIP() << "no mount namespace with a read-only mount here: " << output;
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(output,
        "demo failed: " + path("claim-filtered.png") + ": the result cannot be written there: the folder " + images()
            + " takes no new file: Read-only file system\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"claim.png"}));
}

TEST_F(DemoBeforeTheRead, ASwapFolderWithoutRoomForTheClaimedTilesIsFoundBeforeTheImageIsRead)
{
    const struct
    {
        const char* name;
        std::string bytes;
        int code;
        const char* printed; // the line the demo ends with, its start and its end ("..." between)
    } cases[] = {
        // 40000 x 40000 RGB: 4578 MiB of tiles, more than either store keeps in memory: the
        // folder would take them at least once.
        {"claim.png", claimingPng(40000, 40000), 1,
            "demo failed: <image>: no room for the swap files in <temp>: ... MiB needed (Tendril's ..., 64 MiB to "
            "spare), 4 MiB free\n"},
        // An image whose tiles stay in memory needs no swap room at all.
        {"palette.png", FixtureBytes("palette.png"), 0, "Tendril ended with exit code 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = path(c.name);
        ASSERT_TRUE(WriteBytes(input, c.bytes));
        std::string output;
        const int code = runMounted(Mount::SmallTemporaryFolder, input, output);
        if (code == kNoMounts)
            GTEST_SKIP() << "no mount namespace with a tmpfs here: " << output;
        EXPECT_EQ(code, c.code) << output;
        std::string printed = c.printed;
        for (const auto& [mark, text] : {std::pair<std::string, std::string>{"<image>", input}, {"<temp>", tempPath()}})
            if (const std::size_t at = printed.find(mark); at != std::string::npos)
                printed.replace(at, mark.size(), text);
        // The figures between follow the stores' memory, which the machine decides.
        const std::size_t figures = printed.find(" ... MiB needed (Tendril's ...");
        const std::string start = printed.substr(0, figures);
        const std::string end = figures == std::string::npos ? "" : printed.substr(printed.find(", 64 MiB to spare"));
        ASSERT_GE(output.size(), 2u);
        const std::size_t line = output.rfind('\n', output.size() - 2) + 1; // 0 for the first
        EXPECT_EQ(output.compare(line, start.size(), start), 0) << output;
        EXPECT_EQ(output.compare(output.size() - end.size(), end.size(), end), 0) << output;
        if (c.code != 0) {
            EXPECT_EQ(line, 0u) << "the demo went on before it refused:\n" << output;
        }
    }
}

// A swap folder on a tmpfs keeps its files in the memory of the group that writes them: in a group
// of 512 MiB, the 2 GiB a tmpfs has free are not room for swap files. The demo says so before the
// read, naming the folder, the memory file system and the group's limit. Skipped where no group
// can be made or /dev/shm is no tmpfs.
TEST_F(DemoBeforeTheRead, ASwapFolderInTheGroupsMemoryIsCountedInTheGroupsRoomBeforeTheImageIsRead)
{
    const Vemar::Testing::MemoryGroup group(int64_t(512) << 20);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const Vemar::Testing::SwapFolderInMemory swap("vemar-demo-swap");
    if (!swap.whyNot().empty())
        GTEST_SKIP() << swap.whyNot();
    const std::string& swapFolder = swap.path();
    // 12000 x 12000 RGB: 412 MiB of tiles, past the demo's memory in the group.
    const std::string input = path("claim.png");
    ASSERT_TRUE(WriteBytes(input, claimingPng(12000, 12000)));
    const int code = finish(start(input, group.through()));
    const std::string output = printed();
    EXPECT_EQ(code, 1) << output;
    ASSERT_GE(output.size(), 2u);
    const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
    EXPECT_EQ(last.rfind("demo failed: " + input + ": no room for the swap files in " + swapFolder + ": ", 0), 0u)
        << output;
    EXPECT_NE(last.find(" MiB free, but the folder is a memory file system (tmpfs), whose files count against the "
                        "memory limit of control group "),
        std::string::npos)
        << output;
    EXPECT_NE(last.find(", 512 MiB, which leaves them "), std::string::npos) << output;
}

// The count before the read is the one after it. Once the image is read, the demo holds its tiles
// in memory, and Tendril starts in the room they leave: it may keep fewer tiles in memory than the
// room before the read would let it, and send the rest to its swap file, which on a tmpfs takes the
// group's memory. An image whose tiles fit in the demo's memory, and in Tendril's as the room stands
// before the read but not once the demo holds them, is refused before the read, with the same line.
// The claim is sized from the room the demo finds in the group (its tile memory's line: it keeps a
// third of it less 128 MiB, Tendril half of what it finds), between a fifth and a quarter of that
// room less 128 MiB. Skipped where no group can be made or /dev/shm is no tmpfs.
TEST_F(DemoBeforeTheRead, TendrilsMemoryIsCountedInTheRoomTheImagesTilesWillLeave)
{
    const Vemar::Testing::MemoryGroup group(int64_t(1) << 30);
    if (!group.whyNot().empty())
        GTEST_SKIP() << group.whyNot();
    const Vemar::Testing::SwapFolderInMemory swap("vemar-demo-swap");
    if (!swap.whyNot().empty())
        GTEST_SKIP() << swap.whyNot();
    const std::string& swapFolder = swap.path();
    // "Tile memory: up to N MiB in memory, the rest in the swap file (a third of the R MiB this
    // process may still take, ...": R.
    EXPECT_EQ(finish(start(fixture("palette.png"), group.through())), 0) << printed();
    const std::string mark = "a third of the ";
    const std::string quiet = printed();
    const std::size_t at = quiet.find(mark);
    const long long room = at == std::string::npos ? 0 : std::atoll(quiet.c_str() + at + mark.size());
    const uint64_t claim = uint64_t(std::max(0ll, room - 128)) * 9 / 40 << 20;
    const auto side = uint32_t(std::sqrt(double(claim) / 3));
    const std::string input = path("claim.png");
    ASSERT_TRUE(WriteBytes(input, claimingPng(side, side)));
    const int code = finish(start(input, group.through()));
    const std::string output = printed();
    ASSERT_GT(room, 256) << quiet;
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(output.find("Reading "), std::string::npos) << "the demo read the image before it refused:\n" << output;
    ASSERT_GE(output.size(), 2u);
    const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
    EXPECT_EQ(last.rfind("demo failed: " + input + ": no room for the swap files in " + swapFolder + ": ", 0), 0u)
        << output;
    EXPECT_NE(last.find(" MiB needed (Tendril's "), std::string::npos) << output;
    EXPECT_NE(last.find(" (the demo keeps its tiles in memory), 64 MiB to spare), "), std::string::npos) << output;
}

// Without a memory group's limit, as on a desktop whose /tmp is a tmpfs, the swap files on a tmpfs
// take the system's free memory, whatever the tmpfs's own size: an image whose tiles in both swap
// files pass that memory is refused before the read, though the tmpfs, here many times larger than
// the system's memory, would take them. Skipped where a group's limit bounds the process (the case
// above) or the system has more memory free than the tiles of an image the exchange carries.
TEST_F(DemoBeforeTheRead, ASwapFolderInMemoryWithoutAGroupLimitIsCountedInTheSystemsFreeMemory)
{
    const std::optional<Vemar::Platform::MemoryRoom> room = Vemar::Platform::memoryRoom();
    ASSERT_TRUE(room.has_value());
    if (room->groupLimitBytes > 0)
        GTEST_SKIP() << "the process's memory is bound by " << room->boundBy;
    // The demo's swap file may take every tile and Tendril's two copies of them: a third of the free
    // memory each, and a margin that the system's use between two readings does not make up.
    const uint64_t tiles = uint64_t(room->bytes) / 3 + (uint64_t(512) << 20);
    const auto side = uint64_t(std::sqrt(double(tiles) / 3)) + 1; // 8-bit RGB
    if (side * side >= (uint64_t(1) << 32))
        GTEST_SKIP() << "the system has more memory free than the tiles of an image the exchange carries";
    const std::string input = path("claim.png");
    ASSERT_TRUE(WriteBytes(input, claimingPng(uint32_t(side), uint32_t(side))));
    std::string output;
    const int code = runMounted(Mount::LargeTemporaryFolder, input, output, 8 * tiles);
    if (code == kNoMounts)
        GTEST_SKIP() << "no mount namespace with a tmpfs here: " << output;
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(output.rfind("demo failed: " + input + ": no room for the swap files in " + tempPath() + ": ", 0), 0u)
        << "the demo went on before it refused:\n"
        << output;
    EXPECT_NE(output.find(" MiB free, but the folder is a memory file system (tmpfs), whose files count against the "
                          "system's free memory (MemAvailable), "),
        std::string::npos)
        << output;
}

} // namespace
