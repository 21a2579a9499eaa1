#include "adobeiface/filterrun/OutputMemoryAhead.h"
#include "adobeiface/filterrun/OutputTiles.h"
#include "adobeiface/filterrun/PluginBuffers.h"
#include "adobeiface/filterrun/RunDocumentTesting.h"
#include "adobeiface/ports/PortPixels.h"

#include "datastorage/tiles/TileBlockMemory.h"
#include "platform/PageMemory.h"
#include "support/PageFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Each case runs in a process of its own: the pieces the tile memory cuts next are this process's.

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

using Vemar::AdobeIFace::Testing::OutputTiles;
constexpr std::size_t TilesPerPiece = OutputTiles::TilesPerPiece;

bool populatingWorks()
{
    Vemar::Platform::PageRegion probe(4096);
    return Vemar::Platform::touchPages(probe.data(), 4096);
}

// Whether every page of a piece is present (or, with present false, none is). A system that cannot
// tell fails the test: a check that pages are not present would otherwise pass unchecked.
bool everyPage(uint8_t* piece, bool present)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(TileBlockMemory::PieceBytes / page);
    if (::mincore(piece, TileBlockMemory::PieceBytes, resident.data()) != 0) {
        ADD_FAILURE() << "mincore cannot tell which pages are present: " << std::strerror(errno);
        return false;
    }
    for (unsigned char r : resident)
        if (((r & 1) != 0) != present)
            return false;
    return true;
}

// Whether every page of the `count` pieces the tile memory will cut after the next `skip` ones is
// present (a piece cut meanwhile is the store's own, and so are the pieces of the large page the
// store fills or enters next, which its writes make present).
bool piecesPresent(std::size_t skip, std::size_t count)
{
    const uint64_t cut = TileBlockMemory::cutCount();
    const uint64_t first = std::max(cut + skip, TileBlockMemory::firstPieceAhead(cut));
    for (uint64_t sequence = first; sequence < cut + skip + count; ++sequence) {
        uint8_t* piece = TileBlockMemory::pieceAhead(sequence);
        if (piece != nullptr && !everyPage(piece, true))
            return false;
    }
    return true;
}

TEST(OutputMemoryAhead, PiecesForTheTilesOfEachElementSize)
{
    const struct
    {
        std::size_t tiles;
        int32_t elementSize;
        std::size_t pieces;
    } cases[] = {
        {16384, 1, 64},
        {16384, 2, 128},
        {16384, 3, 193}, // 85 tiles a piece
        {16384, 4, 256},
        {16384, 8, 512},
        {1, 1, 1},
        {257, 1, 2},
        {0, 1, 0},
        {64, 0, 0},
        {64, 257, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputMemoryAhead::piecesFor(c.tiles, c.elementSize), c.pieces)
            << c.tiles << " tiles of size " << c.elementSize;
}

// After the first store a small window ahead of the cut is present, nothing far beyond it; as the
// output takes more pieces the window grows with them.
TEST(OutputMemoryAhead, TheWindowAheadOfTheStoresIsMadePresent)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    OutputTiles output;
    OutputMemoryAhead ahead(64, 2);
    output.write(TilesPerPiece / 2);
    ahead.stored();
    ahead.finish();
    EXPECT_TRUE(piecesPresent(0, OutputMemoryAhead::FirstWindow - 1));
    // A large page past the window's end may be present with it, not two.
    EXPECT_FALSE(piecesPresent(OutputMemoryAhead::FirstWindow + 4, 1)) << "beyond the first window";

    for (int piece = 0; piece < 8; ++piece) {
        output.write(TilesPerPiece);
        ahead.stored();
    }
    ahead.finish();
    // Eight pieces taken: sixteen ahead.
    EXPECT_TRUE(piecesPresent(0, 15));
    EXPECT_FALSE(piecesPresent(16 + 4, 1)) << "beyond the grown window";
}

// A large page is made present by one helper: two helpers that touch one at once each clear a
// large page for it, and the system throws one of them away (two faults where one does).
TEST(OutputMemoryAhead, EachLargePageIsTouchedByOneHelper)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    const std::size_t large = Vemar::Platform::largePageBytes();
    if (TileBlockMemory::largePageEnd(0) == 1 || large == 0)
        GTEST_SKIP() << "tile pieces share no large pages here";
    constexpr std::size_t Window = OutputMemoryAhead::MaxWindow;
    constexpr int32_t Helpers = 4;
    OutputTiles output;
    OutputMemoryAhead ahead(512, Helpers);
    // A whole window first, so that the helpers' and the jobs' own first steps are behind them;
    // then the stores take it.
    output.write(Window / 4 * TilesPerPiece);
    ahead.stored();
    ahead.finish();
    output.write(Window / 2 * TilesPerPiece);
    // The large page the store writes in is present already.
    const uint64_t first = TileBlockMemory::largePageEnd(TileBlockMemory::cutCount() - 1);
    const int64_t hugeBefore = Vemar::Testing::rollupKiB("AnonHugePages");
    const long before = Vemar::Testing::minorFaultsBesideThisThread();
    ahead.stored();
    ahead.finish();
    const long faults = Vemar::Testing::minorFaultsBesideThisThread() - before;
    ASSERT_TRUE(piecesPresent(0, Window)) << "the grown window";
    uint64_t largePages = 0;
    for (uint64_t piece = first; piece < TileBlockMemory::cutCount() + Window;
         piece = TileBlockMemory::largePageEnd(piece))
        ++largePages;
    // A large page the system had none free for comes as small pages, a fault each.
    const int64_t largeKiB = int64_t(large / 1024);
    const int64_t whole = (Vemar::Testing::rollupKiB("AnonHugePages") - hugeBefore) / largeKiB;
    if (whole <= 0)
        GTEST_SKIP() << "the system had no large page free";
    const int64_t expected = whole + (int64_t(largePages) - whole) * largeKiB / 4;
    // Beside them a helper's own first steps that the first window left to it, under load: its
    // heap and a deeper stack, a fault or two.
    EXPECT_LE(faults, expected + 2 * Helpers)
        << largePages << " large pages made present, " << whole << " of them whole";
}

// The window never reaches past the pieces the whole output could take.
TEST(OutputMemoryAhead, NothingBeyondWhatTheOutputCouldTake)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    OutputTiles output;
    constexpr std::size_t Budget = 6;
    OutputMemoryAhead ahead(Budget, 2);
    for (std::size_t piece = 0; piece < Budget - 1; ++piece) {
        output.write(TilesPerPiece);
        ahead.stored();
    }
    ahead.finish();
    EXPECT_TRUE(piecesPresent(0, 1)) << "the output's last piece";
    EXPECT_FALSE(piecesPresent(1 + 4, 1)) << "past the output's pieces";
}

// What the output's first store cuts counts against the output's pieces: a first store that takes
// most of them leaves a window of the rest only.
TEST(OutputMemoryAhead, TheFirstStoresPiecesCountAgainstTheOutputs)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    OutputTiles output;
    constexpr std::size_t Budget = 6;
    OutputMemoryAhead ahead(Budget, 2);
    output.write(4 * TilesPerPiece);
    ahead.stored();
    ahead.finish();
    EXPECT_TRUE(piecesPresent(0, 2)) << "the output's last two pieces";
    // Two pieces on: not in a large page with the output's last one.
    EXPECT_FALSE(piecesPresent(3, 1)) << "past the output's pieces";
}

// Whether no page of the piece the tile memory will cut after the next `skip` ones is present.
bool pieceAbsent(std::size_t skip)
{
    uint8_t* piece = TileBlockMemory::pieceAhead(TileBlockMemory::cutCount() + skip);
    return piece != nullptr && everyPage(piece, false);
}

// Pieces made present that no tile took give their memory back when the output is done.
TEST(OutputMemoryAhead, PiecesNoTileTookAreGivenBack)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    OutputTiles output;
    {
        OutputMemoryAhead ahead(64, 2);
        output.write(TilesPerPiece / 2);
        ahead.stored();
        ahead.finish();
        ASSERT_TRUE(piecesPresent(0, OutputMemoryAhead::FirstWindow - 1));
    }
    EXPECT_TRUE(pieceAbsent(0));
    EXPECT_TRUE(pieceAbsent(OutputMemoryAhead::FirstWindow - 2));
}

TEST(OutputMemoryAhead, WithoutHelpersNothingIsPopulated)
{
    OutputTiles output;
    OutputMemoryAhead ahead(64, 0);
    output.write(TilesPerPiece);
    ahead.stored();
    ahead.finish();
    EXPECT_EQ(ahead.piecesQueued(), 0u);
    EXPECT_FALSE(piecesPresent(2, 1));
}

// A channel port's writes fill new tiles on the plug-in's thread: the buffers make the memory its
// next writes take present ahead, as they do for the stores, and give back what no write took
// when the run closes.
TEST(OutputMemoryAhead, PortWritesAreLedAsTheStoresAre)
{
    if (!populatingWorks())
        GTEST_SKIP() << "the system cannot populate pages";
    if (OutputMemoryAhead::usefulHelpers() == 0)
        GTEST_SKIP() << "one processor: no helpers";
    constexpr int32_t width = 4096;
    constexpr int32_t height = 2048;
    RunDocument document;
    Vemar::AdobeIFace::Testing::fillRgbDocument(document, width, height, [](int32_t, int32_t, int32_t) { return 9; });
    // Three channels of 2048 one-byte tiles each.
    ASSERT_EQ(OutputMemoryAhead::outputPieces(document), 24u);
    PluginBuffers buffers{document};
    EXPECT_EQ(buffers.portPiecesAhead(), 0u);

    // A band of 64 rows of red: 64 new tiles, a quarter piece.
    std::vector<uint8_t> band(std::size_t(width) * 64, 200);
    PixelMemoryDesc memory{band.data(), width * 8, 8, 0, 8};
    VRect rect{0, 0, 64, width};
    buffers.portWriting();
    ASSERT_EQ(WritePortBaseLevel(document.outputPyramid, ChannelId_Red, rect, memory), kResultNoError);
    buffers.portWrote();
    EXPECT_GE(buffers.portPiecesAhead(), OutputMemoryAhead::FirstWindow - 1);
    EXPECT_TRUE(piecesPresent(0, OutputMemoryAhead::FirstWindow - 1));

    buffers.closeRun();
    EXPECT_TRUE(pieceAbsent(0));
    EXPECT_EQ(buffers.portPiecesAhead(), 0u);
    uint8_t sample = 0;
    document.outputPyramid.channel(ChannelId_Red)->readRect(DataRect(4000, 63, 4001, 64), &sample, 1);
    EXPECT_EQ(sample, 200);
}

} // namespace
