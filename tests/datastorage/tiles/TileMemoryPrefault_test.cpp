#include "datastorage/tiles/TileMemoryPrefault.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "platform/PageMemory.h"
#include "support/PageFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <vector>

// Each case runs in a process of its own: the resident size and the thread count below are the
// process's.

using namespace Vemar::DataStorage;
using Vemar::Testing::minorFaultsBesideThisThread;
using Vemar::Testing::rollupKiB;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

// A field of /proc/self/status ("VmRSS", "VmSize" in kB, "Threads" as a count).
int64_t statusField(const char* name)
{
    const std::string key = std::string(name) + ":";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    return -1;
}

bool populatingWorks()
{
    Vemar::Platform::PageRegion probe(4096);
    return Vemar::Platform::populatePages(probe.data(), 4096);
}

// Whether the memory behind the page at `page` (4096-aligned) is present.
bool present(const uint8_t* page)
{
    unsigned char state = 0;
    return ::mincore(const_cast<uint8_t*>(page), 4096, &state) == 0 && (state & 1) != 0;
}

// Whether the first and the last page of a piece are present.
bool piecePresent(const uint8_t* piece)
{
    return present(piece) && present(piece + TileBlockMemory::PieceBytes - 4096);
}

// Stores that waited on new memory: the prefault makes memory present from now on.
void storesWereSlow(TileMemoryPrefault& prefault)
{
    for (int32_t i = 0; i < TileMemoryPrefault::SlowStores; ++i)
        prefault.storeTook(TileBlockMemory::PieceBytes, std::chrono::milliseconds(20));
}

// The pieces helpers make present for a window that ends before piece `end`, from where they begin
// after `cut` pieces are cut: past the large page the store fills or enters next, each helper
// taking the pieces of a large page together, so that the last large page comes whole.
uint64_t madeUpTo(uint64_t cut, uint64_t end)
{
    const uint64_t first = TileBlockMemory::firstPieceAhead(cut);
    return end > first ? TileBlockMemory::largePageEnd(end - 1) - first : 0;
}

// A store's cut: the piece taken and written, as a store writes its tiles.
uint8_t* storeCuts()
{
    uint8_t* piece = TileBlockMemory::take();
    std::memset(piece, 0x5A, TileBlockMemory::PieceBytes);
    return piece;
}

bool allZero(const uint8_t* piece)
{
    return std::all_of(piece, piece + TileBlockMemory::PieceBytes, [](uint8_t b) { return b == 0; });
}

TEST(TileMemoryPrefault, PiecesCoverTheTilesOfARectangle)
{
    const struct
    {
        DataRect rect;
        int32_t elementSize;
        std::size_t pieces;
    } cases[] = {
        {DataRect(0, 0, 8192, 8192), 1, 64}, // 16384 tiles, 256 a piece
        {DataRect(0, 0, 8192, 8192), 2, 128},
        {DataRect(0, 0, 8192, 8192), 3, 193}, // 85 tiles a piece
        {DataRect(0, 0, 8192, 8192), 4, 256},
        {DataRect(0, 0, 8192, 8192), 8, 512},
        {DataRect(0, 0, 1, 1), 1, 1},
        {DataRect(63, 63, 65, 65), 1, 1}, // four tiles
        {DataRect(-64, -1, 64, 64), 1, 1}, // four tiles, across the origin
        {DataRect(0, 0, 64 * 257, 64), 1, 2},
        {DataRect(0, 0, 0, 64), 1, 0},
        {DataRect(10, 10, 5, 20), 1, 0},
        {DataRect(0, 0, 64, 64), 0, 0},
        {DataRect(0, 0, 64, 64), 257, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileMemoryPrefault::piecesFor(c.rect, c.elementSize), c.pieces)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom << " size "
            << c.elementSize;
}

// The pieces ahead() allows are made present, and the next blocks take exactly those: they are
// present before anything touches them, and hand out zeros, writable whole.
TEST(TileMemoryPrefault, MakesTheNextPiecesPresent)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    constexpr std::size_t Pieces = 6;
    TileMemoryPrefault prefault(3);
    ASSERT_EQ(prefault.helperCount(), 3);
    storesWereSlow(prefault);
    // A store that cuts the tiles of the pixels stored.
    storeCuts();
    const uint64_t next = TileBlockMemory::cutCount();
    EXPECT_FALSE(piecePresent(TileBlockMemory::pieceAhead(TileBlockMemory::firstPieceAhead(next))));
    prefault.ahead(Pieces, 1);
    EXPECT_TRUE(prefault.leading());
    EXPECT_EQ(prefault.settle(), madeUpTo(next, next + Pieces));
    // (The first may lie on the large page the store fills, present with it.)
    for (std::size_t i = 0; i < Pieces; ++i) {
        uint8_t* piece = TileBlockMemory::take();
        ASSERT_TRUE(piecePresent(piece)) << "piece " << i << " was not made present";
        ASSERT_TRUE(allZero(piece)) << "piece " << i;
        std::memset(piece, 0x77, TileBlockMemory::PieceBytes);
        EXPECT_EQ(piece[TileBlockMemory::PieceBytes - 1], 0x77);
    }
}

// Nothing before the store cuts a piece, never more than the window past the next cut however much
// is asked for, the window moving on with the pieces cut, and nothing while the pixels stored cut
// none (their tiles turned out uniform).
TEST(TileMemoryPrefault, FollowsTheCutWithinTheWindow)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    constexpr uint64_t Window = TileMemoryPrefault::Window;
    TileMemoryPrefault prefault(2);
    storesWereSlow(prefault);
    prefault.ahead(1000, 0);
    EXPECT_EQ(prefault.settle(), 0u);
    EXPECT_FALSE(prefault.leading());
    storeCuts();
    uint64_t next = TileBlockMemory::cutCount();
    const uint64_t first = next;
    prefault.ahead(1000, 1);
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + Window));
    EXPECT_TRUE(piecePresent(TileBlockMemory::pieceAhead(next + Window - 1)));
    // (A large page holding the window's last piece may reach into the piece after it.)
    EXPECT_FALSE(present(TileBlockMemory::pieceAhead(next + Window + 1) + TileBlockMemory::PieceBytes - 4096))
        << "a piece past the window was made present";
    // Told again without a cut: nothing more.
    prefault.ahead(1000, 1);
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + Window));
    // Three pieces cut: three more may be present.
    for (int i = 0; i < 3; ++i)
        TileBlockMemory::take();
    next += 3;
    prefault.ahead(1000, 4);
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + Window));
    EXPECT_TRUE(piecePresent(TileBlockMemory::pieceAhead(next + Window - 1)));
    // Fewer asked for than are present already: nothing.
    prefault.ahead(2, 4);
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + Window));
    // Pixels stored that called for pieces the store did not cut: no more, even after cuts of
    // pieces already present.
    prefault.ahead(1000, 4 + TileMemoryPrefault::FlatPieces);
    EXPECT_FALSE(prefault.leading());
    TileBlockMemory::take();
    prefault.ahead(1000, 4 + TileMemoryPrefault::FlatPieces);
    EXPECT_TRUE(prefault.leading()) << "a cut again";
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + 1 + Window));
    prefault.ahead(1000, 5 + 2 * TileMemoryPrefault::FlatPieces);
    for (int i = 0; i < 3; ++i)
        TileBlockMemory::take();
    EXPECT_EQ(prefault.settle(), madeUpTo(first, next + 1 + Window)) << "made present while the store cut nothing";
}

// Stores that do not wait on new memory are left to touch it themselves: nothing is made present
// until SlowStores slow ones in a row, each taken with the one before (a single slow store among
// fast ones is not enough); small stores do not count. Then it stays so.
TEST(TileMemoryPrefault, OnlyAfterSlowStores)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    using std::chrono::nanoseconds;
    constexpr std::size_t MiB1 = TileBlockMemory::PieceBytes;
    const nanoseconds slow(3 * TileMemoryPrefault::SlowStoreNanosPerMiB);
    const nanoseconds fast(TileMemoryPrefault::SlowStoreNanosPerMiB / 3);
    TileMemoryPrefault prefault(2);
    TileBlockMemory::take();
    const uint64_t next = TileBlockMemory::cutCount();
    for (int32_t i = 0; i < 10; ++i)
        prefault.storeTook(MiB1, fast);
    prefault.storeTook(MiB1, slow);
    prefault.storeTook(MiB1, fast);
    prefault.storeTook(MiB1, fast);
    for (int32_t i = 0; i < 10; ++i)
        prefault.storeTook(MiB1 / 8, slow); // small stores: not counted
    prefault.ahead(4, 1);
    EXPECT_FALSE(prefault.leading());
    EXPECT_EQ(prefault.settle(), 0u);
    // Every other store waiting for a large page; half a MiB counts at its rate per MiB.
    for (int32_t i = 0; i < 2; ++i) {
        prefault.storeTook(MiB1 / 2, slow / 2);
        prefault.storeTook(MiB1 / 2, fast / 2);
    }
    prefault.ahead(4, 1);
    EXPECT_TRUE(prefault.leading());
    EXPECT_EQ(prefault.settle(), madeUpTo(next, next + 4));
    prefault.storeTook(MiB1, fast);
    EXPECT_TRUE(prefault.leading()) << "fast stores later change nothing";
}

// Told to lead at once (a store on a thread of its own), it needs no slow stores, but still waits
// for the store's first cut and stays within what the pixels waiting call for.
TEST(TileMemoryPrefault, LeadingAtOnceStillFollowsTheCut)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    TileMemoryPrefault prefault(2);
    prefault.leadAtOnce();
    prefault.ahead(4, 0);
    EXPECT_FALSE(prefault.leading()) << "nothing cut yet";
    EXPECT_EQ(prefault.settle(), 0u);
    TileBlockMemory::take();
    const uint64_t next = TileBlockMemory::cutCount();
    prefault.ahead(3, 1);
    EXPECT_TRUE(prefault.leading());
    EXPECT_EQ(prefault.settle(), madeUpTo(next, next + 3));
}

// The minor faults of every thread of this process: the store's (this thread) and the helpers'.
long processMinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Whether a touch of one byte of new memory makes a whole large page present here.
bool largePagesComeWhole()
{
    const std::size_t large = Vemar::Platform::largePageBytes();
    if (large == 0)
        return false;
    Vemar::Platform::PageRegion probe(large);
    probe.data()[0] = 1;
    return present(probe.data() + large - 4096);
}

// A large page is made present by one helper: two helpers that touch one at once each clear a
// large page for it, and the system throws one of them away (two faults where one does, and twice
// the memory cleared). Several helpers over a window of pieces take one fault per large page.
TEST(TileMemoryPrefault, EachLargePageIsTouchedByOneHelper)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    if (TileBlockMemory::largePageEnd(0) == 1 || !largePagesComeWhole())
        GTEST_SKIP() << "tile pieces share no large pages here";
    constexpr uint64_t Window = TileMemoryPrefault::Window;
    constexpr int32_t Helpers = 4;
    TileMemoryPrefault prefault(Helpers);
    storesWereSlow(prefault);
    // A first window, so that the helpers' own first steps (their stacks) are behind them.
    TileBlockMemory::take();
    prefault.ahead(Window, 1);
    prefault.settle();
    while (TileBlockMemory::cutCount() < TileBlockMemory::largePageEnd(1 + Window))
        TileBlockMemory::take();
    const uint64_t next = TileBlockMemory::cutCount();
    uint64_t largePages = 0;
    for (uint64_t piece = TileBlockMemory::firstPieceAhead(next); piece < next + Window;
         piece = TileBlockMemory::largePageEnd(piece))
        ++largePages;
    const int64_t hugeBefore = rollupKiB("AnonHugePages");
    const long before = minorFaultsBesideThisThread();
    prefault.ahead(Window, 2 + Window);
    prefault.settle();
    const long faults = minorFaultsBesideThisThread() - before;
    ASSERT_TRUE(piecePresent(TileBlockMemory::pieceAhead(next + Window - 1)));
    // A large page the system had none free for comes as small pages, a fault each.
    const int64_t largeKiB = int64_t(Vemar::Platform::largePageBytes() / 1024);
    const int64_t whole = (rollupKiB("AnonHugePages") - hugeBefore) / largeKiB;
    if (whole <= 0)
        GTEST_SKIP() << "the system had no large page free";
    const int64_t expected = whole + (int64_t(largePages) - whole) * largeKiB / 4;
    // Beside them a helper's own first steps that the first window left to it, under load: a
    // deeper stack, a fault at most.
    EXPECT_LE(faults, expected + Helpers) << largePages << " large pages made present, " << whole << " of them whole";
}

// A store that cuts and writes piece after piece while the helpers make the next ones present: the
// large page the store fills or enters next is left to it, so that every large page is faulted
// once, by the store or by a helper.
TEST(TileMemoryPrefault, TheLargePageTheStoreEntersIsLeftToIt)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    if (TileBlockMemory::largePageEnd(0) == 1 || !largePagesComeWhole())
        GTEST_SKIP() << "tile pieces share no large pages here";
    // A window of a large page or two, which the store keeps catching up with.
    constexpr std::size_t Ahead = 3;
    constexpr std::size_t Cuts = 96;
    TileMemoryPrefault prefault(4);
    prefault.leadAtOnce();
    // A first window, so that the helpers' own first steps (their stacks) are behind them.
    storeCuts();
    prefault.ahead(Ahead, 1);
    // Pieces up to here are present: the store's first large page and the helpers' window.
    const uint64_t present = TileBlockMemory::firstPieceAhead(1) + prefault.settle();
    const int64_t hugeBefore = rollupKiB("AnonHugePages");
    const long before = processMinorFaults();
    for (std::size_t i = 0; i < Cuts; ++i) {
        storeCuts();
        prefault.ahead(Ahead, i + 2);
    }
    prefault.settle();
    const long faults = processMinorFaults() - before;
    const uint64_t end = TileBlockMemory::largePageEnd(TileBlockMemory::cutCount() + Ahead - 1);
    const auto largePages = int64_t((end - present) / TileBlockMemory::largePageEnd(0));
    const int64_t largeKiB = int64_t(Vemar::Platform::largePageBytes() / 1024);
    const int64_t whole = (rollupKiB("AnonHugePages") - hugeBefore) / largeKiB;
    if (whole <= 0)
        GTEST_SKIP() << "the system had no large page free";
    // A large page the system had none free for came as small pages, a fault each.
    const int64_t expected = whole + (largePages - whole) * largeKiB / 4;
    // A few faults of the store's own (this thread's) beside the large pages'.
    EXPECT_LE(faults, expected + 3) << largePages << " large pages filled or made present, " << whole
                                    << " of them whole";
}

// When it ends, pieces it made present that no block took give their memory back; the piece a
// block took keeps its bytes.
TEST(TileMemoryPrefault, PiecesNotTakenGiveTheirMemoryBack)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    uint64_t next = 0;
    uint8_t* taken = nullptr;
    {
        TileMemoryPrefault prefault(2);
        storesWereSlow(prefault);
        TileBlockMemory::take();
        next = TileBlockMemory::cutCount();
        prefault.ahead(TileMemoryPrefault::Window, 1);
        ASSERT_EQ(prefault.settle(), madeUpTo(next, next + TileMemoryPrefault::Window));
        ASSERT_TRUE(piecePresent(TileBlockMemory::pieceAhead(next + 4)));
        taken = TileBlockMemory::take();
        std::memset(taken, 0x3C, TileBlockMemory::PieceBytes);
    }
    EXPECT_EQ(taken[0], 0x3C);
    EXPECT_EQ(taken[TileBlockMemory::PieceBytes - 1], 0x3C) << "a piece taken lost its bytes";
    for (uint64_t i = 2; i < TileMemoryPrefault::Window; ++i)
        EXPECT_FALSE(present(TileBlockMemory::pieceAhead(next + i) + TileBlockMemory::PieceBytes / 2))
            << "piece " << i << " kept its memory";
    for (std::size_t i = 1; i < TileMemoryPrefault::Window; ++i)
        EXPECT_TRUE(allZero(TileBlockMemory::take())) << "piece " << i;
}

// No helpers: nothing is ever made present (a prefault with helpers does, above).
TEST(TileMemoryPrefault, WithoutHelpersNothingBecomesPresent)
{
    TileMemoryPrefault none(0);
    EXPECT_EQ(none.helperCount(), 0);
    storesWereSlow(none);
    TileBlockMemory::take();
    const uint64_t next = TileBlockMemory::cutCount();
    none.ahead(TileMemoryPrefault::Window, 1);
    EXPECT_FALSE(none.leading());
    EXPECT_EQ(none.settle(), 0u);
    for (uint64_t i = 0; i < TileMemoryPrefault::Window; ++i)
        EXPECT_FALSE(present(TileBlockMemory::pieceAhead(next + i) + TileBlockMemory::PieceBytes / 2)) << "piece " << i;
    TileMemoryPrefault negative(-3);
    EXPECT_EQ(negative.helperCount(), 0);
}

TEST(TileMemoryPrefault, HelpersAreCapped)
{
    TileMemoryPrefault many(1000);
    EXPECT_EQ(many.helperCount(), TileMemoryPrefault::MaxHelpers);
}

// Stopped while its helpers are at work (a document that ends early, or fails), it waits for
// them: no helper is left running, and the pieces come out zero and writable whole.
TEST(TileMemoryPrefault, StoppingEarlyLeavesThePiecesUsable)
{
    const int64_t threads = statusField("Threads");
    {
        TileMemoryPrefault prefault(4);
        EXPECT_EQ(statusField("Threads"), threads + 4);
        storesWereSlow(prefault);
        TileBlockMemory::take();
        prefault.ahead(TileMemoryPrefault::Window, 1);
    }
    EXPECT_EQ(statusField("Threads"), threads) << "helpers outlived the prefault";
    for (std::size_t i = 0; i < TileMemoryPrefault::Window; ++i) {
        uint8_t* piece = TileBlockMemory::take();
        ASSERT_TRUE(allZero(piece)) << "piece " << i;
        std::memset(piece, 0x11, TileBlockMemory::PieceBytes);
        EXPECT_EQ(piece[TileBlockMemory::PieceBytes / 2], 0x11);
    }
}

// A region that cannot be mapped (an address-space limit) stops the helpers and nothing else: no
// exception leaves them or ahead(), and the tile memory goes on once the limit is gone.
TEST(TileMemoryPrefault, AMappingRefusedEndsNothing)
{
    if (!populatingWorks())
        GTEST_SKIP() << "this system cannot populate pages";
    TileMemoryPrefault prefault(1);
    storesWereSlow(prefault);
    // The helper starts, and makes a large page of the first region present, before the limit.
    TileBlockMemory::take();
    prefault.ahead(3, 1);
    const uint64_t first = prefault.settle();
    ASSERT_EQ(first, madeUpTo(1, 4));
    // Near the end of the first region (of some 63 pieces): the window reaches into a region not
    // mapped yet.
    while (TileBlockMemory::cutCount() < 60)
        TileBlockMemory::take();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(statusField("VmSize") * 1024 + 16 * MiB);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    prefault.ahead(TileMemoryPrefault::Window, 2);
    const uint64_t made = prefault.settle();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_LT(made, first + TileMemoryPrefault::Window) << "a region was mapped past the limit";
    TileBlockMemory::take();
    prefault.ahead(TileMemoryPrefault::Window, 3);
    EXPECT_EQ(prefault.settle(), made) << "the helpers went on after the refusal";
    uint8_t* piece = TileBlockMemory::take();
    std::memset(piece, 1, TileBlockMemory::PieceBytes);
}

} // namespace
