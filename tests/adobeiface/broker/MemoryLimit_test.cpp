// Tendril end to end when memory runs out: an address-space limit put on the real Tendril process
// once it has started (on top of what it has mapped by then, so that the sanitizers' own
// reservations, made at start-up, do not count), then a document whose tiles need more than the
// limit leaves. Memory that runs out must either go to the swap file and the run end with the
// right result, or end the run with an error Tessaly sees (Tendril's exit code) and a line in the
// log: never a silent end, also when the plug-in meets it through a channel port and ignores the
// error it gets. And the memory Tendril takes follows the pixels that came, not the size a
// document claims.

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "app/ProgramMain.h"
#include "platform/ProcessTable.h"
#include "support/MappedBytes.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr int kExitBound = 120000; // guard against a hang, not a measurement

// A process's peak resident size in bytes, -1 when it has none.
int64_t peakResidentBytes(int64_t pid)
{
    return Platform::processPeakResidentBytes(pid).value_or(-1);
}

struct Outcome
{
    bool documentSent = false;
    // What the result message said, when it came.
    std::optional<int32_t> announced;
    // The swap file's size when the run's result arrived (Tendril waits for the answer then).
    int64_t swapBytes = 0;
    std::optional<TessalyPeer::RunResult> result;
    std::optional<int> exitCode;
};

class MemoryLimitTest : public Testing::TendrilTest
{
protected:
    void SetUp() override
    {
        Testing::TendrilTest::SetUp();
        // AddressSanitizer maps memory of its own that the limit would refuse, and then ends the
        // process itself: a fake stack for every new thread, freed large blocks it holds back
        // for a while, and the leak check's thread at exit. Those are not what this test is about.
        setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0:quarantine_size_mb=4", 1);
    }

    // A second limit, what Tendril has mapped at a moment of the run plus room: when the result
    // message has come, or when the plug-in has reported its progress done.
    struct LaterLimit
    {
        bool atResult = true;
        int64_t room = 0;
    };

    // Starts Tendril (on one processor when asked: then it starts no helper threads), loads the
    // plug-in module (the filter plug-ins unless told), limits Tendril's address space to what it
    // has mapped plus budget, and runs the document through entry; the later limit replaces the
    // first when its moment comes. With sink, the result's blocks go there.
    Outcome run(const PeerDocument& doc, const char* entry, int64_t budget, bool oneProcessor,
        const char* module = VEMAR_FILTER_PLUGINS_PATH, int64_t fileSizeLimit = 0,
        std::optional<LaterLimit> later = std::nullopt, const TessalyPeer::ResultSink& sink = {})
    {
        Outcome outcome;
        TessalyPeer peer;
        peer.writeHandshake();
        {
            const Testing::OneProcessorScope scope(oneProcessor);
            peer.startTendril(VEMAR_TENDRIL_PATH);
        }
        if (!peer.waitForTendril() || peer.header().code != kMsgHandshakeReply)
            return outcome;
        peer.writeLoad(entry, module);
        peer.post();
        if (!peer.waitForTendril() || peer.header().code != kMsgLoadReply)
            return outcome;
        const int64_t mapped = Vemar::Testing::mappedBytes(peer.tendrilPid());
        EXPECT_GT(mapped, 0);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(mapped + budget);
        EXPECT_EQ(::prlimit(pid_t(peer.tendrilPid()), RLIMIT_AS, &limit, nullptr), 0);
        if (fileSizeLimit > 0) {
            rlimit fileSize{};
            fileSize.rlim_cur = fileSize.rlim_max = rlim_t(fileSizeLimit);
            EXPECT_EQ(::prlimit(pid_t(peer.tendrilPid()), RLIMIT_FSIZE, &fileSize, nullptr), 0);
        }

        outcome.documentSent = peer.sendDocument(doc.blocks());
        if (outcome.documentSent) {
            peer.writeMessage(kMsgRunFilter, 0, 0);
            peer.post();
            // Lowered while Tendril waits for the answer to what it sent.
            const auto lowerLimit = [&] {
                const auto lower = rlim_t(Vemar::Testing::mappedBytes(peer.tendrilPid()) + later->room);
                limit.rlim_cur = limit.rlim_max = std::min(limit.rlim_max, lower);
                EXPECT_EQ(::prlimit(pid_t(peer.tendrilPid()), RLIMIT_AS, &limit, nullptr), 0);
            };
            if (peer.waitForTendril(kExitBound)) {
                bool served = true;
                while (served && peer.header().request == 1) {
                    int32_t progress[2] = {};
                    std::memcpy(progress, peer.payload(), sizeof progress);
                    if (later && !later->atResult && peer.header().code == kMsgProgress && progress[0] == progress[1])
                        lowerLimit();
                    served = peer.serveRequest();
                }
                outcome.swapBytes = swapFileBytes();
                if (served && peer.header().code == kMsgResult) {
                    int32_t announced = 0;
                    std::memcpy(&announced, peer.payload(), 4);
                    outcome.announced = announced;
                    if (later && later->atResult)
                        lowerLimit();
                }
                if (served)
                    outcome.result = peer.receiveRunResult(sink);
            }
        }
        outcome.exitCode = peer.waitTendrilExit(kExitBound);
        return outcome;
    }

    // The run either ended with every pixel inverted, or with the out-of-memory exit code and the
    // log line that says why.
    void expectSwappedOrReported(const PeerDocument& doc, const Outcome& outcome)
    {
        const std::string log = readFile(logPath());
        if (outcome.result && outcome.result->result == 0) {
            ASSERT_EQ(outcome.result->blocks.size(), doc.channels.size() + 1);
            Testing::expectChannelsCameBack(
                doc, *outcome.result, [](std::size_t, uint8_t in) { return uint8_t(255 - in); });
            EXPECT_EQ(outcome.exitCode, std::optional<int>(0));
        } else {
            EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
            EXPECT_NE(log.find("memory ran out"), std::string::npos) << log;
        }
    }

    // Tendril runs without a swap file while it lives (its temporary folder is missing), so that
    // tiles cannot leave the memory; Qt's runtime folder, which would be made in the missing
    // one's place, is one of the test's own, and must be left empty.
    class WithoutSwapFile
    {
    public:
        explicit WithoutSwapFile(const MemoryLimitTest& test)
            : runtimePath_(test.folder() + "/runtime")
        {
            setenv("TMPDIR", (test.tempPath() + "/missing").c_str(), 1);
            EXPECT_EQ(::mkdir(runtimePath_.c_str(), 0700), 0);
            setenv("XDG_RUNTIME_DIR", runtimePath_.c_str(), 1);
        }
        ~WithoutSwapFile()
        {
            EXPECT_EQ(::rmdir(runtimePath_.c_str()), 0) << "something was left in the runtime folder";
        }
        WithoutSwapFile(const WithoutSwapFile&) = delete;
        WithoutSwapFile& operator=(const WithoutSwapFile&) = delete;

    private:
        const Testing::SavedVariable temp_{"TMPDIR"};
        const Testing::SavedVariable runtime_{"XDG_RUNTIME_DIR"};
        const std::string runtimePath_;
    };

private:
    const Testing::SavedVariable asanOptions_{"ASAN_OPTIONS"};
};

// Room for one region of tile blocks, not for a second: the rest of the tiles (the document's and
// the filter's output) go through the swap file, and the result is right. On one processor, so that
// no helper thread takes address space of its own and the room is the same on every machine.
TEST_F(MemoryLimitTest, TilesBeyondTheLimitGoToTheSwapFile)
{
    // 48 MiB of input tiles and as many of output; the budget leaves room for one region of 63.
    const PeerDocument doc = Testing::patternRgb8Document(4096, 4096);
    const Outcome outcome = run(doc, "InvertWithProgress", 100 * MiB, true);
    ASSERT_TRUE(outcome.documentSent);
    ASSERT_TRUE(outcome.result.has_value()) << readFile(logPath());
    EXPECT_EQ(outcome.result->result, 0);
    EXPECT_GT(outcome.swapBytes, 24 * MiB) << "the tiles never went to the swap file";
    expectSwappedOrReported(doc, outcome);
}

// Room for no region of tile blocks at all: no block can be made or evicted, and the run ends
// with the error and the log line (the tile memory's own line too).
TEST_F(MemoryLimitTest, NoRoomForAnyTileEndsTheRunSaying)
{
    const PeerDocument doc = Testing::patternRgb8Document(1024, 512);
    const Outcome outcome = run(doc, "InvertWithProgress", 24 * MiB, true);
    EXPECT_FALSE(outcome.result.has_value());
    expectSwappedOrReported(doc, outcome);
    EXPECT_NE(readFile(logPath()).find("findPrey() failed"), std::string::npos);
}

// A description that claims 65535 x 65535 RGB, then the first 3 MiB of pixels: what Tendril holds
// follows the pixels that came, not the size claimed (4 GiB a channel).
TEST_F(MemoryLimitTest, ADocumentThatOnlyClaimsToBeLargeCostsNoMoreThanItsPixels)
{
    const PeerDocument doc = Testing::rgb8Document(65535, 65535);
    TessalyPeer peer;
    peer.writeHandshake();
    peer.startTendril(VEMAR_TENDRIL_PATH);
    ASSERT_TRUE(peer.waitForTendril());
    peer.writeLoad("InvertFilter", VEMAR_FILTER_PLUGINS_PATH);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgLoadReply);
    const int64_t before = peakResidentBytes(peer.tendrilPid());
    std::vector<uint8_t> description;
    doc.info.serialize(description);
    peer.writeMessage(kMsgDocument, 0, 0);
    peer.post();
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgNextBlock);
    ASSERT_TRUE(peer.sendBlock(description));
    ASSERT_TRUE(peer.waitForTendril());
    ASSERT_EQ(peer.header().code, kMsgNextBlock);
    // The first channel's block: its full size announced, three chunks sent.
    uint64_t remaining = uint64_t(65535) * 65535;
    for (int i = 0; i < 3; ++i) {
        char header[kChunkHeaderSize];
        const int64_t chunk = kMaxChunkSize;
        const auto left = int64_t(remaining);
        std::memcpy(header, &chunk, 8);
        std::memcpy(header + 8, &left, 8);
        peer.writeMessage(kMsgChunk, 0, kChunkPayloadLength, header, sizeof header);
        for (uint32_t k = 0; k < kMaxChunkSize; ++k)
            peer.payload()[kChunkHeaderSize + k] = char((k * 2654435761u) >> 13);
        peer.post();
        ASSERT_TRUE(peer.waitForTendril());
        ASSERT_EQ(peer.header().code, kMsgChunkAck);
        remaining -= kMaxChunkSize;
    }
    // Time for helpers that ran ahead of the pixels to show (a guard, not a measurement).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t grown = peakResidentBytes(peer.tendrilPid()) - before;
    EXPECT_LT(grown, 200 * MiB) << "Tendril took memory for pixels that never came";
}

// Tiles beyond the memory, and a swap file that may not grow past 8 MiB (a file-size limit here; a
// full folder or quota fails the write the same way): a full swap folder is no crash. The run ends
// as when memory runs out, the log line naming the folder and what is short, and no crash report.
// On one processor, as above, so that the room runs out before the address space does.
TEST_F(MemoryLimitTest, ASwapFolderWithoutRoomEndsTheRunAsMemoryThatRunsOut)
{
    const PeerDocument doc = Testing::patternRgb8Document(4096, 4096);
    const Outcome outcome = run(doc, "InvertWithProgress", 100 * MiB, true, VEMAR_FILTER_PLUGINS_PATH, 8 * MiB);
    const std::string log = readFile(logPath());
    EXPECT_FALSE(outcome.result.has_value()) << log;
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("StubBroker: memory ran out (no room for the swap file in " + tempPath() + ": File too large"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(" MiB free)"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    EXPECT_EQ(swapFileBytes(), 0) << "the swap file was left behind";
}

// Budgets between the two, with and without helper threads: whatever runs out first, never a
// silent end.
TEST_F(MemoryLimitTest, NeverASilentEnd)
{
    const PeerDocument doc = Testing::patternRgb8Document(2048, 2048);
    for (int64_t budget : {8 * MiB, 40 * MiB, 72 * MiB, 100 * MiB}) {
        for (bool oneProcessor : {true, false}) {
            SCOPED_TRACE("budget " + std::to_string(budget / MiB) + " MiB" + (oneProcessor ? ", one processor" : ""));
            std::remove(logPath().c_str());
            expectSwappedOrReported(doc, run(doc, "InvertWithProgress", budget, oneProcessor));
        }
    }
}

// Gives the document a 16-bit transparency of noise (its bytes a hash of their place, shifted
// right by shift), of the document's size.
void addNoiseTransparency16(PeerDocument& doc, int shift)
{
    const QSize size = doc.info.documentSize;
    doc.info.hasTransparency = true;
    doc.info.transparencyType = ChannelType_u16;
    doc.info.transparencySize = size;
    doc.transparency.resize(std::size_t(size.width()) * std::size_t(size.height()) * 2);
    for (std::size_t i = 0; i < doc.transparency.size(); ++i)
        doc.transparency[i] = uint8_t((i * 2654435761u) >> shift);
}

// A document of one value: its tiles are uniform and hold no tile memory once they have arrived.
PeerDocument uniformDocument(int32_t width, int32_t height)
{
    PeerDocument doc;
    doc.info.elementType = ChannelType_u8;
    doc.info.imageChannels = ChannelSet(1, ChannelId_Gray);
    doc.info.documentChannels = doc.info.imageChannels;
    doc.info.documentSize = doc.info.layerSize = QSize(width, height);
    doc.info.targetArea = DataRect(0, 0, width, height);
    doc.channels.emplace_back(std::size_t(width) * std::size_t(height), uint8_t(0));
    return doc;
}

// Memory that runs out under a channel port: the port's own write, and a port call after the
// store of an output handed back through advance-state failed (the port call waits for that
// store, which fails only once it has filled the tile memory); memory that runs out storing an
// output handed back in finish, which nothing of the plug-in's waits for; and a thread of the
// plug-in's, left running by the failed run, or whose port write or scaled read runs out of memory
// after the plug-in's last call has returned. The plug-ins ignore the -1 they get and end with
// success; the run must end all the same with the out-of-memory exit code and the log line, never
// as a success that lost a write, nor as a crash. Tendril runs without a swap file (its temporary folder is
// missing), so that tiles cannot leave the memory: the budget leaves room for one region of tile
// blocks and the run's output buffer, not for 64 MiB of tiles.
TEST_F(MemoryLimitTest, MemoryThatRunsOutUnderAPortEndsTheRun)
{
    struct Case
    {
        const char* entry;
        int64_t budget;
        const char* reported;
        const char* module = VEMAR_HOST_SERVICES_PLUGINS_PATH;
    };
    const Case cases[] = {
        {"PortWriteIgnoringFailure", 100 * MiB, "port writes failed"},
        {"OutputNoiseThenPort", 160 * MiB, "corner written -1"},
        {"NoiseInFinish", 160 * MiB, "finish handed back"},
        // A thread the plug-in started in start, to be joined in finish, which the failed run never
        // calls: it goes on calling a port after the run.
        {"LeftoverAfterFailure", 160 * MiB, "worker started", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
        // A port write of the plug-in's own thread that runs out of memory after the plug-in's last
        // call has returned (its noise takes 64 MiB of the budget).
        {"WriteAcrossTheEnd", 160 * MiB, "worker writing", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
        // The same for a call that takes no lock: a scaled read whose staging channel runs out of
        // memory after the plug-in's last call has returned (its port's noise fills most of the one
        // region of tile blocks the budget leaves room for).
        {"ScaledReadAcrossTheEnd", 100 * MiB, "worker reading", VEMAR_LEFTOVER_THREAD_PLUGINS_PATH},
    };
    const PeerDocument doc = uniformDocument(8192, 8192);
    const WithoutSwapFile noSwap(*this);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::remove(logPath().c_str());
        std::remove(reportPath().c_str());
        const Outcome outcome = run(doc, c.entry, c.budget, true, c.module);
        ASSERT_TRUE(outcome.documentSent);
        const std::string log = readFile(logPath());
        EXPECT_FALSE(outcome.result.has_value()) << log;
        EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
        EXPECT_NE(log.find("memory ran out"), std::string::npos) << log;
        const std::string report = readFile(reportPath());
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        EXPECT_EQ(report.find("port writes failed 0 "), std::string::npos) << report;
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    }
}

// A result that cannot be made whole fails the run: Tessaly is told so by the result message, no
// block follows, and the end says that memory ran out; never a success cut off after some of its
// blocks. The document's transparency comes in 16 bits and goes back in them, converted from the
// document's 8 bits once the plug-in has written it: the two 8-bit transparencies (the input's and
// the plug-in's) and the 16-bit one do not fit in the one region of tile blocks the budget leaves
// room for, which the 16-bit one and its 8-bit conversion did as the document arrived. Without a
// swap file, as above; the image's channel is of one value and holds no tile memory.
TEST_F(MemoryLimitTest, AResultWithoutRoomToBeMadeFailsTheRunBeforeItIsAnnounced)
{
    constexpr int32_t kWidth = 4096;
    constexpr int32_t kHeight = 4608;
    PeerDocument doc = uniformDocument(kWidth, kHeight);
    addNoiseTransparency16(doc, 13);
    const WithoutSwapFile noSwap(*this);
    const Outcome outcome = run(doc, "TransparencyFilter", 100 * MiB, true);
    ASSERT_TRUE(outcome.documentSent);
    const std::string log = readFile(logPath());
    ASSERT_TRUE(outcome.result.has_value()) << "no whole answer; " << log;
    EXPECT_EQ(outcome.result->result, kResultMemFullErr) << log;
    EXPECT_TRUE(outcome.result->blocks.empty());
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("StubBroker: memory ran out ("), std::string::npos) << log;
    EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
}

// Without room for what sending the result takes, the run fails before the result message, which
// says so: no block follows, and the end says that memory ran out. Once the plug-in has reported its
// progress done, the limit leaves Tendril no more address space than it has: its last band's output
// still fits in the region of tile blocks it has, the buffers for sending the result do not. On one
// processor, so that no helper takes address space meanwhile.
TEST_F(MemoryLimitTest, WithoutRoomToSendTheResultTheRunFailsBeforeItIsAnnounced)
{
    const PeerDocument doc = Testing::patternRgb8Document(2048, 2048);
    const Outcome outcome
        = run(doc, "InvertWithProgress", 100 * MiB, true, VEMAR_FILTER_PLUGINS_PATH, 0, LaterLimit{false, 0});
    const std::string log = readFile(logPath());
    ASSERT_TRUE(outcome.documentSent) << log;
    ASSERT_TRUE(outcome.announced.has_value()) << log;
    EXPECT_EQ(*outcome.announced, kResultMemFullErr) << log;
    ASSERT_TRUE(outcome.result.has_value()) << "no whole answer; " << log;
    EXPECT_TRUE(outcome.result->blocks.empty());
    EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
    EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
    EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
}

// A result announced as a success goes out whole: what sending its blocks takes (each channel's
// snapshot, the band buffer its stream is read through, the chunk read ahead, the swap file's room
// for the tiles that make way for those read back) is taken before the result message, where
// memory that runs out fails the run. An RGB document of noise with a transparency of noise in 16
// bits, 8192 x 8192, inverted through the channel ports, under two limits as above; once the
// message has come, the limit leaves Tendril 256 KiB more than it has mapped then, room for what
// the exchange itself may ask for and for none of the result's buffers. With the first limit alone,
// whether memory runs out while the result goes out depends on where the tile regions happen to
// end. On one processor and on all.
TEST_F(MemoryLimitTest, AResultAnnouncedAsASuccessGoesOutWhole)
{
    constexpr int32_t kSide = 8192;
    PeerDocument doc = Testing::patternRgb8Document(kSide, kSide);
    addNoiseTransparency16(doc, 11);
    const std::size_t samples = std::size_t(kSide) * std::size_t(kSide);
    // What comes back is checked as it comes: the colour channels inverted, the transparency
    // through the document's 8 bits and back.
    std::vector<std::size_t> wrong;
    const TessalyPeer::ResultSink sink = [&](std::size_t block, uint64_t size) -> TessalyPeer::BlockTake {
        const bool colour = block < doc.channels.size();
        const bool transparency = block == doc.channels.size();
        if (!colour && !transparency)
            return {};
        wrong[block] = size == (colour ? samples : 2 * samples) ? 0 : 1;
        const uint8_t* sent = colour ? doc.channels[block].data() : doc.transparency.data();
        const std::size_t end = colour ? samples : 2 * samples;
        return [sent, end, colour, &mismatches = wrong[block], at = std::size_t(0)](
                   const char* data, std::size_t count) mutable {
            if (count > end - at)
                return false;
            const auto* got = reinterpret_cast<const uint8_t*>(data);
            std::size_t mismatched = 0;
            if (colour) {
                for (std::size_t i = 0; i < count; ++i)
                    mismatched += uint8_t(got[i] + sent[at + i]) != 255 ? 1 : 0;
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t byte = at + i;
                    const uint32_t sample = sent[byte & ~std::size_t(1)] | uint32_t(sent[byte | 1]) << 8;
                    const uint32_t back = (sample + 127) / 257 * 257;
                    mismatched += got[i] != uint8_t(byte % 2 == 0 ? back : back >> 8) ? 1 : 0;
                }
            }
            mismatches += mismatched;
            at += count;
            return true;
        };
    };
    constexpr int64_t kRoomAfterResult = 256 * 1024;
    struct Case
    {
        int64_t budget;
        bool oneProcessor;
    };
    for (const Case& c : {Case{320 * MiB, true}, Case{512 * MiB, false}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget / MiB) + " MiB" + (c.oneProcessor ? ", one processor" : ""));
        std::remove(logPath().c_str());
        wrong.assign(doc.channels.size() + 1, 0);
        const Outcome outcome = run(doc, "InvertThroughPorts", c.budget, c.oneProcessor,
            VEMAR_HOST_SERVICES_PLUGINS_PATH, 0, LaterLimit{true, kRoomAfterResult}, sink);
        const std::string log = readFile(logPath());
        ASSERT_TRUE(outcome.documentSent) << log;
        ASSERT_TRUE(outcome.announced.has_value()) << log;
        if (*outcome.announced == 0) {
            ASSERT_TRUE(outcome.result.has_value()) << "a success cut off; " << log;
            EXPECT_EQ(outcome.result->blockSizes.size(), doc.channels.size() + 2) << log;
            EXPECT_EQ(wrong, std::vector<std::size_t>(doc.channels.size() + 1, 0));
            EXPECT_EQ(outcome.exitCode, std::optional<int>(0)) << log;
        } else {
            // Memory that ran out before the message fails the run there, and nothing follows.
            EXPECT_EQ(*outcome.announced, kResultMemFullErr) << log;
            ASSERT_TRUE(outcome.result.has_value()) << log;
            EXPECT_TRUE(outcome.result->blockSizes.empty());
            EXPECT_EQ(outcome.exitCode, std::optional<int>(kExitOutOfMemory)) << log;
            EXPECT_NE(log.find("while making the result; the run fails with -108"), std::string::npos) << log;
        }
        EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
    }
}

} // namespace
