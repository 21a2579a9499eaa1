#pragma once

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
#include <sys/socket.h>
#include <unistd.h>

// What a test gives Tendril as standard output or standard error when the other end reads nothing:
// a pipe or a socket pair, filled to the brim and never read. The open file is shared, so its flags
// after Tendril's end are what Tendril left them; it is filled without changing them (a pipe
// through an open of its own, whose flags are the test's alone; a socket by send's own flag). The
// fixture runs a plug-in's entry in Tendril started with such descriptors.

namespace Vemar::Testing {

class FullDescriptor
{
public:
    enum class Kind
    {
        Pipe,
        Socket,
    };

    // filled false: left empty, for a test that reads what came.
    explicit FullDescriptor(Kind kind = Kind::Pipe, bool filled = true)
    {
        const bool made = kind == Kind::Pipe ? ::pipe2(ends_, O_CLOEXEC) == 0
                                             : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0;
        if (!made)
            return;
        flagsBefore_ = ::fcntl(ends_[1], F_GETFL);
        if (!filled)
            return;
        const char block[4096] = {};
        if (kind == Kind::Pipe) {
            const std::string own = "/proc/self/fd/" + std::to_string(ends_[1]);
            const int filler = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            while (::write(filler, block, sizeof block) > 0) { }
            while (::write(filler, block, 1) > 0) { }
            ::close(filler);
        } else {
            while (::send(ends_[1], block, sizeof block, MSG_DONTWAIT) > 0) { }
            while (::send(ends_[1], block, 1, MSG_DONTWAIT) > 0) { }
        }
    }
    ~FullDescriptor()
    {
        for (const int end : ends_) {
            if (end >= 0)
                ::close(end);
        }
    }
    FullDescriptor(const FullDescriptor&) = delete;
    FullDescriptor& operator=(const FullDescriptor&) = delete;

    int writeEnd() const { return ends_[1]; }
    // What has come so far, read without waiting.
    std::string readAll() const
    {
        std::string text;
        char block[4096];
        for (;;) {
            struct pollfd ready = {ends_[0], POLLIN, 0};
            const ssize_t n = ::poll(&ready, 1, 0) == 1 ? ::read(ends_[0], block, sizeof block) : 0;
            if (n <= 0)
                return text;
            text.append(block, static_cast<std::size_t>(n));
        }
    }
    int flagsBefore() const { return flagsBefore_; }
    int flagsNow() const { return ::fcntl(ends_[1], F_GETFL); }
    // Nothing more fits: Tendril wrote nothing that it took, and nobody read.
    bool full() const
    {
        struct pollfd room = {ends_[1], POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    }

private:
    int ends_[2] = {-1, -1};
    int flagsBefore_ = -1;
};

class EndBesideFullDescriptorTest : public ProcessEndTest
{
protected:
    // A guard against a hang, not a measurement: a crash report is waited for as long as it goes on,
    // which on a machine many times oversubscribed takes a minute or more.
    static constexpr int kEndBound = 300000;

    void TearDown() override
    {
        unsetenv("VEMAR_PROBE_ACTION");
        unsetenv("VEMAR_PROBE_STATUS");
        ProcessEndTest::TearDown();
    }

    // Starts a run of entry, Tendril started as the peer's options say.
    ::testing::AssertionResult startRun(AdobeIFace::Tessaly::TessalyPeer& peer, const char* module, const char* entry)
    {
        std::remove(reportPath().c_str());
        std::remove(logPath().c_str());
        std::remove(crashPath().c_str());
        if (auto loaded = startAndLoad(peer, entry, module); !loaded)
            return loaded;
        if (!peer.sendDocument(randomRgb8Document(64, 32, 55).blocks()))
            return ::testing::AssertionFailure() << "the document did not go out";
        peer.writeMessage(AdobeIFace::kMsgRunFilter, 0, 0);
        peer.post();
        return ::testing::AssertionSuccess();
    }

    // The plug-in's VEMAR_PROBE_ACTION, none for null.
    static void setProbeAction(const char* action)
    {
        if (action != nullptr)
            setenv("VEMAR_PROBE_ACTION", action, 1);
        else
            unsetenv("VEMAR_PROBE_ACTION");
    }

    // Ended by a crash, reported, or else by a plug-in's end (exit code 5).
    void expectEndBy(const Platform::ExitStatus& end, bool crash) const
    {
        if (crash) {
            EXPECT_NE(end.shellCode(), 0);
            EXPECT_NE(end.shellCode(), kExitPluginEnded);
            EXPECT_NE(readFile(crashPath()).find("threads:\n"), std::string::npos) << readFile(crashPath());
        } else {
            EXPECT_EQ(end.signal, 0);
            EXPECT_EQ(end.code, kExitPluginEnded);
        }
    }

    // The end's line is in the log, and no wait there ran out its bound.
    void expectEndLogged(const std::string& line) const
    {
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(" C: " + line), std::string::npos) << log;
        EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
    }

    static void expectFlagsKept(const FullDescriptor& full)
    {
        EXPECT_EQ(full.flagsNow(), full.flagsBefore()) << "the shared open file was changed";
        EXPECT_TRUE(full.full());
    }
};

} // namespace Vemar::Testing
