/*
 * Checks a file that stores tile data in 4096-byte slots, and the life of that file on disk. An
 * item takes a chain of slots linked through a slot table, its handle is the first slot, and 0
 * stands for no chain; released slots wait on a free list. The later tests cover creation, private
 * access, removal, names already taken, and the purge of files whose owner has gone. They share
 * one scratch folder and the process-wide instance, so a test that expects an exact purge count
 * relies on the others leaving no stale file behind.
 */
#include "datastorage/tiles/SwapFile.h"

#include "datastorage/ScratchTempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::DataStorage::Testing::scratchFolder;

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target does not. The test with a
// planted link to a file that is not there depends on this.
bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

std::string pathIn(const std::string& name)
{
    return scratchFolder() + "/" + name;
}

// The term i * 7 repeats every 256 bytes, so on its own it would make all 4096-byte blocks alike.
// The shift adds the block number: byte 0 is seed and byte 4096 is seed + 1, so slots read back in
// the wrong order show up.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(seed + i * 7 + (i >> 12));
    return data;
}

class SwapFileTest : public ::testing::Test
{
protected:
    // Built anew for each test and destroyed after it, which removes the file, so every test
    // starts with an empty slot table and its first chain at slot 1.
    SwapFile swap{pathIn("unit.swap")};
};

} // namespace

TEST_F(SwapFileTest, FirstChainsStartAtSlotOneAndTakeOneSlotPerElementByte)
{
    ASSERT_TRUE(swap.isOpen());
    const auto eightBit = pattern(4096, 1);
    const auto sixteenBit = pattern(2 * 4096, 2);
    const auto doubles = pattern(8 * 4096, 3);
    EXPECT_EQ(swap.saveNewItem(eightBit.data(), 4096), 1);
    const int32_t second = swap.saveNewItem(sixteenBit.data(), 2 * 4096);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(swap.chainLength(second), 2);
    const int32_t third = swap.saveNewItem(doubles.data(), 8 * 4096);
    EXPECT_EQ(swap.chainLength(third), 8);

    std::vector<uint8_t> back(8 * 4096);
    ASSERT_TRUE(swap.loadItem(third, back.data(), 8 * 4096));
    EXPECT_EQ(back, doubles);
    ASSERT_TRUE(swap.loadItem(second, back.data(), 2 * 4096));
    // The buffer still has room for the eight-slot item, so only the two slots just loaded are
    // compared.
    EXPECT_TRUE(std::equal(sixteenBit.begin(), sixteenBit.end(), back.begin()));
}

TEST_F(SwapFileTest, ReleasedChainGoesToTheFreeListInAscendingOrder)
{
    // Empty the free list, then build the chain 9 -> 4 -> 7 out of released slots.
    for (int i = 0; i < 16; ++i)
        swap.popFreeSlot();
    ASSERT_EQ(swap.freeListHead(), -1);
    // Slots released one by one go to the front of the list whatever their number, which gives 9,
    // 4, 7. Only the slots within one released chain are put in ascending order, as the second
    // half shows.
    for (int32_t slot : {7, 4, 9})
        swap.releaseChain(slot, 4096);
    const int32_t chain = swap.allocateChain(3 * 4096);
    ASSERT_EQ(chain, 9);
    ASSERT_EQ(swap.nextSlot(9), 4);
    ASSERT_EQ(swap.nextSlot(4), 7);
    ASSERT_EQ(swap.freeListHead(), -1);

    swap.releaseChain(chain, 3 * 4096);
    EXPECT_EQ(swap.freeListHead(), 4);
    EXPECT_EQ(swap.nextSlot(4), 7);
    EXPECT_EQ(swap.nextSlot(7), 9);
    EXPECT_EQ(swap.nextSlot(9), -1);
}

TEST_F(SwapFileTest, NewChainsReuseTheLowestReleasedSlotsFirst)
{
    const auto data = pattern(4 * 4096, 5);
    const int32_t a = swap.saveNewItem(data.data(), 4 * 4096); // 1..4
    const int32_t b = swap.saveNewItem(data.data(), 4 * 4096); // 5..8
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 5);
    // The order matters: a goes back last, so its slots stand in front of those of b and the next
    // chain starts at 1. The list is not sorted as a whole.
    swap.releaseChain(b, 4 * 4096);
    swap.releaseChain(a, 4 * 4096);
    const int32_t c = swap.saveNewItem(data.data(), 2 * 4096);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(swap.nextSlot(c), 2);
    EXPECT_EQ(swap.slotTableSize(), 17); // nothing grew: slot 0 plus one step of 16
}

TEST_F(SwapFileTest, RewritingAChainKeepsItsSlots)
{
    const auto first = pattern(2 * 4096, 11);
    const auto second = pattern(2 * 4096, 99);
    const int32_t chain = swap.saveNewItem(first.data(), 2 * 4096);
    ASSERT_TRUE(swap.saveItem(chain, second.data(), 2 * 4096));
    std::vector<uint8_t> back(2 * 4096);
    ASSERT_TRUE(swap.loadItem(chain, back.data(), 2 * 4096));
    EXPECT_EQ(back, second);
    EXPECT_EQ(swap.chainLength(chain), 2);
}

TEST_F(SwapFileTest, EmptyItemTakesNoSlot)
{
    EXPECT_EQ(swap.saveNewItem(nullptr, 0), 0);
    // Only slot 0 exists until the first slot is needed.
    EXPECT_EQ(swap.slotTableSize(), 1);
    EXPECT_EQ(swap.slotsWritten(), 0);
    swap.releaseChain(0, 4096); // handle 0 is "no chain": nothing to give back
    EXPECT_EQ(swap.freeListHead(), -1);
}

TEST_F(SwapFileTest, SlotZeroIsNeverWritten)
{
    const auto data = pattern(4096, 42);
    const int32_t chain = swap.saveNewItem(data.data(), 4096);
    ASSERT_EQ(chain, 1);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(swap.path().c_str(), &info), 0);
    // Slot 1 starts at offset 4096, so one saved slot gives a file of 8192 bytes. Slot 0 is a hole
    // that reads as zeros; the buffer below starts as 0xEE so that the zeros must come from the
    // file.
    EXPECT_EQ(info.st_size, 2 * 4096);
    std::vector<uint8_t> head(4096, 0xEE);
    const int fd = ::open(swap.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, head.data(), 4096, 0), 4096);
    ::close(fd);
    EXPECT_EQ(head, std::vector<uint8_t>(4096, 0));
}

TEST(SwapFileDeathTest, ShortReadEndsTheProcessWithOffsetAndCount)
{
    // The statement runs in a child process, so the test program survives. Slot 5 lies at 5 * 4096
    // = 20480, past the end of the new file, and the read comes up short.
    EXPECT_DEATH(
        {
            SwapFile swap(pathIn("short.swap"));
            std::vector<uint8_t> buffer(4096);
            swap.loadBlock(5, buffer.data(), 4096);
        },
        "SwapFile::loadBlock, error loading 4096 bytes at offset 20480: error = ");
}

// A file that is not open cannot have failed for room: its write is fatal.
TEST(SwapFileDeathTest, FailedWriteEndsTheProcessWithCountOffsetAndReason)
{
    // The folder does not exist, so the file never opens. Writing a block directly is then fatal,
    // while saveNewItem on an unopened file just returns 0.
    EXPECT_DEATH(
        {
            SwapFile swap(pathIn("no-such-folder/fatal.swap"));
            std::vector<uint8_t> buffer(4096, 1);
            swap.saveBlock(5, buffer.data(), 4096);
        },
        "SwapFile::saveBlock, error saving 4096 bytes at offset 20480: error = not open");
}

// A file-size limit below slot 5 makes the write fail (EFBIG, as a full folder gives ENOSPC): no
// fault of the process, so the write reports it and the file says what is short. A later write
// that fits clears it.
TEST(SwapFile, WriteWithoutRoomFailsSayingWhereAndWhy)
{
    SwapFile swap(pathIn("full.swap"));
    ASSERT_TRUE(swap.isOpen());
    // Must come before the limit is lowered: by default, a write past it raises SIGXFSZ, which
    // ends the process before any error can be returned.
    Vemar::Platform::reportFileSizeLimitAsError();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered, so it can be raised again without privileges. It applies to
    // the whole process and is restored before the checks, so that their output is not cut off by
    // it.
    rlimit limit = before;
    // Room for slots 0 and 1 only. Slot 5 at 20480 is beyond it, while the write to slot 1 at the
    // end of the test fits.
    limit.rlim_cur = 2 * 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<uint8_t> buffer(4096, 1);
    const bool saved = swap.saveBlock(5, buffer.data(), 4096);
    const int32_t chain = swap.saveNewItem(buffer.data(), 4 * 4096);
    ::setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_FALSE(saved);
    EXPECT_EQ(chain, 0) << "a chain that could not be written is no chain";
    EXPECT_EQ(swap.slotsInUse(), 0) << "its slots went back";
    // One for the single block and one for the chain.
    EXPECT_EQ(swap.roomFailures(), 2);
    const std::string problem = swap.roomProblem();
    // Only the start of the message is compared, since the sizes that follow depend on the
    // machine.
    EXPECT_EQ(
        problem.rfind("no room for the swap file in " + scratchFolder() + ": File too large (the file holds up to ", 0),
        0u)
        << problem;
    EXPECT_NE(problem.find(" MiB free)"), std::string::npos) << problem;
    EXPECT_TRUE(swap.saveBlock(1, buffer.data(), 4096));
    EXPECT_EQ(swap.roomProblem(), "");
}

TEST(SwapFileCreation, FileIsPrivateAndRemovedWithItsObject)
{
    const std::string path = pathIn("private.swap");
    {
        SwapFile swap(path);
        ASSERT_TRUE(swap.isOpen());
        struct stat info
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Checked outside the inner block, after the destructor has run.
    EXPECT_FALSE(exists(path));
}

TEST(SwapFileCreation, ExistingFileOrPlantedLinkIsNeverOpened)
{
    const std::string target = pathIn("victim");
    const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string link = pathIn("link.swap");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    SwapFile throughLink(link);
    EXPECT_FALSE(throughLink.isOpen());
    // A swap file that cannot be created must not end the process later: nothing is written.
    EXPECT_EQ(throughLink.saveNewItem(pattern(4096, 1).data(), 4096), 0);

    SwapFile plain(target);
    EXPECT_FALSE(plain.isOpen());
    struct stat info
    {
    };
    // Looks at the link's target, to show that neither attempt wrote to it.
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_TRUE(exists(link));
}

TEST(SwapFileCreation, SecondFileOnTheSamePathFails)
{
    const std::string path = pathIn("twice.swap");
    SwapFile first(path);
    SwapFile second(path);
    EXPECT_TRUE(first.isOpen());
    // Without TakeVariant a taken name is a plain failure, and the first file keeps its path.
    EXPECT_FALSE(second.isOpen());
}

TEST(SwapFileName, NamesTheTempFolderAndTheMainThreadInLowerCaseHex)
{
    char expected[64];
    std::snprintf(expected, sizeof expected, "/Vemar-%x.swap", unsigned(::getpid()));
    EXPECT_EQ(SwapFileName(), scratchFolder() + expected);
}

TEST(SwapFileProcess, InstanceIsCreatedInTheTempFolderUnderItsName)
{
    SwapFile* swap = SwapFile::instance();
    ASSERT_NE(swap, nullptr);
    EXPECT_TRUE(swap->isOpen());
    EXPECT_EQ(swap->path(), SwapFileName());
    EXPECT_TRUE(exists(SwapFileName()));
}

// The swap file makes a write past the file-size limit fail rather than end the process, but a
// program that a child of the process starts (the demo's Tendril, a plug-in's helper) meets the
// limit as its default says: the signal is not ignored in it.
TEST(SwapFileProcess, AChildStartedOnceTheFileExistsHasTheSignalsDefault)
{
    // The instance has to exist first, because creating it is what changes the handling of the
    // signal in this process.
    ASSERT_NE(SwapFile::instance(), nullptr);
    struct sigaction own = {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &own), 0);
    EXPECT_NE(own.sa_handler, SIG_DFL) << "the process's own writes fail instead";
    // An ignored signal stays ignored in a started program, while a caught one returns to its
    // default. The process must therefore catch SIGXFSZ: ignoring it would pass the check above
    // and fail the one below.
    FILE* child = ::popen("grep '^SigIgn:' /proc/self/status", "r");
    ASSERT_NE(child, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    ::pclose(child);
    ASSERT_TRUE(read);
    // The mask is hexadecimal, with signal n at bit n - 1. Where SIGXFSZ is 25, that is bit 24, or
    // 0x1000000.
    const unsigned long long ignored = std::strtoull(line + std::strlen("SigIgn:"), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
}

namespace {

// A second process that creates its own swap file, reports, and holds it until told to go.
struct LiveChild
{
    pid_t pid = -1;
    int toChild = -1;
    std::string path;

    // Returns once the child has its file open, so callers can look for it at once. The assertions
    // only leave this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        int down[2];
        int up[2];
        ASSERT_EQ(::pipe(down), 0);
        ASSERT_EQ(::pipe(up), 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, which skips exit handlers and static destructors
        // inherited from the parent. Its own file therefore sits in an inner block, so that the
        // destructor still runs.
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            {
                // The name is built after the fork and so carries the child's process id, the one
                // the parent uses to work out path below.
                SwapFile own(SwapFileName());
                const char ok = own.isOpen() ? 'y' : 'n';
                (void)!::write(up[1], &ok, 1);
                // Blocks until the parent writes a byte or closes its end, which keeps the file
                // open and owned until then.
                char go = 0;
                (void)!::read(down[0], &go, 1);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        toChild = down[1];
        char ok = 0;
        // Waits for the child's answer; if the child dies first, the read returns 0 and the
        // assertion fails.
        ASSERT_EQ(::read(up[0], &ok, 1), 1);
        ::close(up[0]);
        ASSERT_EQ(ok, 'y');
        char name[64];
        std::snprintf(name, sizeof name, "Vemar-%x.swap", unsigned(pid));
        path = pathIn(name);
    }

    void release()
    {
        const char go = 'g';
        (void)!::write(toChild, &go, 1);
        ::close(toChild);
        // Waiting for the exit means that the child's destructor has removed the file by the time
        // this returns.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    void kill()
    {
        ::kill(pid, SIGKILL);
        // SIGKILL lets no destructor run, so the file stays. Once the wait is over, the child no
        // longer holds it open.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(toChild);
    }
};

} // namespace

TEST(SwapFilePurge, DeletesOnlyFilesWhoseOwnerIsGone)
{
    SwapFile* own = SwapFile::instance();
    ASSERT_TRUE(own != nullptr && own->isOpen());

    LiveChild live;
    ASSERT_NO_FATAL_FAILURE(live.start());
    ASSERT_TRUE(exists(live.path));

    // A file with a matching name that no process holds. The one below differs only in its ending
    // and must be left alone.
    const std::string stale = pathIn("Vemar-2a8.swap");
    const int fd = ::open(stale.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string unrelated = pathIn("Vemar-2a8.swp");
    ::close(::open(unrelated.c_str(), O_CREAT | O_WRONLY, 0600));

    // Exactly one: the process's own file, the child's file and the .swp file are not counted.
    EXPECT_EQ(RemoveStaleSwapFiles(), 1);
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(unrelated));
    EXPECT_TRUE(exists(live.path)) << "a running process's swap file was deleted";
    EXPECT_TRUE(exists(own->path())) << "our own swap file was deleted";

    live.release();
    EXPECT_FALSE(exists(live.path)) << "the child removes its file when it ends";
}

// Tendril started by root purges the temporary folder every user shares: another user's stale swap
// file is theirs to keep.
TEST(SwapFilePurge, AnotherUsersFileStaysWhenRootPurges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file that another user owns";
    constexpr uid_t kOtherUser = 65534; // nobody
    const std::string theirs = pathIn("Vemar-3b9.swap");
    const int fd = ::open(theirs.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, kOtherUser, kOtherUser), 0);
    ::close(fd);
    const std::string mine = pathIn("Vemar-3ba.swap");
    ::close(::open(mine.c_str(), O_CREAT | O_WRONLY, 0600));

    // Only the file still owned by root counts. The other one stays, so the test unlinks it
    // itself.
    EXPECT_EQ(RemoveStaleSwapFiles(), 1);
    EXPECT_TRUE(exists(theirs));
    EXPECT_FALSE(exists(mine));
    ::unlink(theirs.c_str());
}

TEST(SwapFilePurge, FileOfAKilledProcessIsStaleAtTheNextStart)
{
    LiveChild crashed;
    ASSERT_NO_FATAL_FAILURE(crashed.start());
    crashed.kill();
    ASSERT_TRUE(exists(crashed.path));
    EXPECT_EQ(RemoveStaleSwapFiles(), 1);
    EXPECT_FALSE(exists(crashed.path));
}

// Another user's file, a planted link, or a file some process keeps locked at the process's swap
// name must not turn swapping off: the process takes a unique variant that the purge still matches.
TEST(SwapFileCreation, TakenNameGivesAUniqueVariantThePurgeMatches)
{
    const std::string locked = pathIn("Vemar-taken.swap");
    const int holder = ::open(locked.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file, not to the process, so this lock also stands in the way of
    // a second open made by the same test program.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string link = pathIn("Vemar-linked.swap");
    // The link's target is never created, so the name is taken although opening it for reading
    // would fail.
    ASSERT_EQ(::symlink(pathIn("elsewhere").c_str(), link.c_str()), 0);

    for (const std::string& taken : {locked, link}) {
        SCOPED_TRACE(taken);
        // Held by pointer so that the file can be closed in the middle of the loop, after the
        // purge has met it live.
        auto swap = std::make_unique<SwapFile>(taken, SwapFile::WhenNameTaken::TakeVariant);
        ASSERT_TRUE(swap->isOpen());
        const std::string variant = swap->path();
        const std::string name = variant.substr(scratchFolder().size() + 1);
        EXPECT_NE(variant, taken);
        EXPECT_EQ(variant.substr(0, scratchFolder().size() + 1), scratchFolder() + "/");
        EXPECT_EQ(name.compare(0, 6, "Vemar-"), 0) << name;
        EXPECT_EQ(name.compare(name.size() - 5, 5, ".swap"), 0) << name;
        // The variant is a working swap file: its first chain gets slot 1 as usual.
        EXPECT_EQ(swap->saveNewItem(pattern(4096, 9).data(), 4096), 1);
        // Live, so the purge keeps it; the planted name stays as it was.
        RemoveStaleSwapFiles();
        EXPECT_TRUE(exists(variant));
        EXPECT_TRUE(exists(taken));
        swap.reset();
        EXPECT_FALSE(exists(variant));
        // A crashed owner leaves it behind, unlocked: the next start-up's purge matches it.
        ::close(::open(variant.c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_GE(RemoveStaleSwapFiles(), 1);
        EXPECT_FALSE(exists(variant));
    }
    ::close(holder);
    ::unlink(locked.c_str());
    ::unlink(link.c_str());
}

TEST(SwapFileCreation, NameIsOnlyVariedWhenTaken)
{
    const std::string missing = pathIn("no-such-folder/Vemar-1.swap");
    SwapFile inMissingFolder(missing, SwapFile::WhenNameTaken::TakeVariant);
    // A missing folder is not a taken name, so no variant is tried and the file stays closed.
    EXPECT_FALSE(inMissingFolder.isOpen());
    const std::string free = pathIn("Vemar-free.swap");
    SwapFile own(free, SwapFile::WhenNameTaken::TakeVariant);
    EXPECT_EQ(own.path(), free);
    // A hyphen and nine characters go in before the ending, so 16 characters become 26. Only the
    // length is compared; the digits are not.
    EXPECT_EQ(SwapFileVariant("/t/Vemar-1a.swap", 3).size(), std::string("/t/Vemar-1a-000000003.swap").size());
}
