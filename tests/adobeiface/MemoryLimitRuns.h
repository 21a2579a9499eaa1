#pragma once

#include "PeerDocuments.h"
#include "TendrilTestEnvironment.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/interface/PluginTypes.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "app/ProgramMain.h"
#include "support/MappedBytes.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

// The fixture of the tests that run the real Tendril under an address-space limit put on it once
// it has started (on top of what it has mapped by then, so that the sanitizers' own reservations,
// made at start-up, do not count), and the documents they send.

namespace MemoryLimitRuns {

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::AdobeIFace::Tessaly::PeerDocument;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

inline constexpr int64_t MiB = int64_t(1) << 20;
inline constexpr int kExitBound = 120000; // guard against a hang, not a measurement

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
        return run(doc.blocks(), entry, budget, oneProcessor, module, fileSizeLimit, later, sink);
    }

    // The same with the document's blocks as given.
    Outcome run(const std::vector<std::vector<uint8_t>>& blocks, const char* entry, int64_t budget, bool oneProcessor,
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

        outcome.documentSent = peer.sendDocument(blocks);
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
            // Memory the system refused, or a tile block that could not be made, is said with the
            // address-space limit the run set.
            for (const char* bare : {"(the system gave no more memory)", "(findPrey() failed)"})
                EXPECT_EQ(log.find(bare), std::string::npos) << log;
            if (log.find("memory ran out (the system gave no more memory") != std::string::npos
                || log.find("memory ran out (findPrey() failed") != std::string::npos) {
                EXPECT_NE(log.find(": past this process's address-space limit (RLIMIT_AS), "), std::string::npos)
                    << log;
            }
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

// A document of one value: its tiles are uniform and hold no tile memory once they have arrived.
inline PeerDocument uniformDocument(int32_t width, int32_t height)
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

} // namespace MemoryLimitRuns
