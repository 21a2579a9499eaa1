// The real Tendril with a standard error that is a pipe its reader has left full and never empties
// (as Tessaly may, reading it from the event loop that waits for Tendril): every end comes all the
// same, by its own exit code or signal, with its line in the log, and the open file Tendril shares
// with that reader keeps its flags. A crash on a plug-in's own thread tells Tessaly nothing more:
// the run that goes on meanwhile sends no result.

#include "PeerConversation.h"
#include "PeerDocuments.h"
#include "ProcessEndFixture.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/TessalyPeer.h"
#include "app/ProgramMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kExitBound = 60000; // guard against a hang, not a measurement

// A pipe whose write end becomes Tendril's standard error, filled to the brim and never read: the
// open file is shared, so its flags after Tendril's end are what Tendril left them. It is filled
// through an open of its own, whose flags are the test's alone.
class FullPipe
{
public:
    FullPipe()
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            return;
        flagsBefore_ = ::fcntl(ends_[1], F_GETFL);
        const std::string own = "/proc/self/fd/" + std::to_string(ends_[1]);
        const int filler = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const char block[4096] = {};
        while (::write(filler, block, sizeof block) > 0) { }
        while (::write(filler, block, 1) > 0) { }
        ::close(filler);
    }
    ~FullPipe()
    {
        for (const int end : ends_) {
            if (end >= 0)
                ::close(end);
        }
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    int writeEnd() const { return ends_[1]; }
    int flagsBefore() const { return flagsBefore_; }
    int flagsNow() const { return ::fcntl(ends_[1], F_GETFL); }
    // Nothing more fits: Tendril wrote nothing that the pipe took, and nobody read.
    bool full() const
    {
        struct pollfd room = {ends_[1], POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    }

private:
    int ends_[2] = {-1, -1};
    int flagsBefore_ = -1;
};

class FullStandardErrorTest : public Testing::ProcessEndTest
{
protected:
    void TearDown() override
    {
        unsetenv("VEMAR_PROBE_STATUS");
        Testing::ProcessEndTest::TearDown();
    }

    // Starts a run of entry with standard error on the pipe.
    ::testing::AssertionResult startRun(TessalyPeer& peer, const FullPipe& pipe, const char* module, const char* entry)
    {
        std::remove(reportPath().c_str());
        std::remove(logPath().c_str());
        std::remove(crashPath().c_str());
        peer.tendrilOptions.stderrDescriptor = pipe.writeEnd();
        if (auto loaded = Testing::startAndLoad(peer, entry, module); !loaded)
            return loaded;
        if (!peer.sendDocument(Testing::randomRgb8Document(64, 32, 55).blocks()))
            return ::testing::AssertionFailure() << "the document did not go out";
        peer.writeMessage(kMsgRunFilter, 0, 0);
        peer.post();
        return ::testing::AssertionSuccess();
    }

    void expectFlagsKept(const FullPipe& pipe) const
    {
        EXPECT_EQ(pipe.flagsNow(), pipe.flagsBefore()) << "standard error's open file was changed";
        EXPECT_TRUE(pipe.full());
    }
};

struct EndCase
{
    const char* module;
    const char* entry;
    const char* action; // VEMAR_PROBE_ACTION, or null
    bool crash; // ends by the crash, reported; else by exit code 5
    const char* line; // the log's line
};

const EndCase kEnds[] = {
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitInCall", "errx", false,
        "StubBroker: plug-in code ended the process with errx(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitInCall", "error_at_line", false,
        "StubBroker: plug-in code ended the process with error_at_line(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "ExitFromThread", "exit", false,
        "StubBroker: plug-in code ended the process with exit(7); exit code 5"},
    {VEMAR_PROCESS_END_PLUGINS_PATH, "RawExitInCall", nullptr, false,
        "StubBroker: the worker thread ended inside plug-in code without returning; exit code 5"},
    {VEMAR_CRASH_END_PLUGINS_PATH, "CrashInCall", nullptr, true, "Unhandled exception! Crash dump saved."},
};

TEST_F(FullStandardErrorTest, EveryEndComesAndLeavesTheSharedFileAsItWas)
{
    for (const EndCase& c : kEnds) {
        SCOPED_TRACE(std::string(c.entry) + " " + (c.action != nullptr ? c.action : ""));
        if (c.action != nullptr)
            setenv("VEMAR_PROBE_ACTION", c.action, 1);
        else
            unsetenv("VEMAR_PROBE_ACTION");
        const FullPipe pipe;
        ASSERT_TRUE(pipe.full());
        {
            TessalyPeer peer;
            ASSERT_TRUE(startRun(peer, pipe, c.module, c.entry));
            const auto end = peer.waitTendrilEnd(kExitBound);
            ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
            if (c.crash) {
                EXPECT_NE(end->shellCode(), 0);
                EXPECT_NE(end->shellCode(), kExitPluginEnded);
                EXPECT_NE(readFile(crashPath()).find("threads:\n"), std::string::npos) << readFile(crashPath());
            } else {
                EXPECT_EQ(end->signal, 0);
                EXPECT_EQ(end->code, kExitPluginEnded);
                EXPECT_FALSE(exists(crashPath())) << readFile(crashPath());
            }
        }
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(std::string(" C: ") + c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
        expectFlagsKept(pipe);
        EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
    }
}

// The plug-in's thread crashes and its call returns once the report has begun: the run goes on, but
// Tessaly hears nothing more from Tendril, which ends by the crash once the crash's line has waited
// for standard error its bound.
TEST_F(FullStandardErrorTest, ACrashOnAPluginThreadSendsNoResult)
{
    const FullPipe pipe;
    ASSERT_TRUE(pipe.full());
    {
        TessalyPeer peer;
        ASSERT_TRUE(startRun(peer, pipe, VEMAR_CRASH_END_PLUGINS_PATH, "CrashOnThreadInCall"));
        const bool answered = peer.waitForTendril(kExitBound);
        EXPECT_FALSE(answered) << "Tendril sent message " << peer.header().code << " with "
                               << (answered ? peer.header().length : 0) << " bytes after its crash";
        const auto end = peer.waitTendrilEnd(kExitBound);
        ASSERT_TRUE(end.has_value()) << "Tendril did not end\n" << readFile(logPath());
        EXPECT_NE(end->shellCode(), 0);
        EXPECT_NE(end->shellCode(), kExitPluginEnded);
    }
    EXPECT_NE(readFile(reportPath()).find("crash began\n"), std::string::npos) << readFile(reportPath());
    const std::string log = readFile(logPath());
    EXPECT_NE(log.find(" C: Unhandled exception! Crash dump saved."), std::string::npos) << log;
    EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
    expectFlagsKept(pipe);
    EXPECT_TRUE(leftInTemp().empty()) << "left behind: " << Testing::joined(leftInTemp());
}

} // namespace
