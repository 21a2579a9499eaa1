// Standard error as a pipe: what fits goes out whole, and a pipe its reader left full holds a write
// for a bounded time only (the log's lines after one that gave up not at all), while the open file
// shared with the reader keeps its flags. For an end, the process's own standard error stops waiting
// altogether. Standard error as a socket, whose open file nothing can make not wait for this process
// alone: for an end, a plain write there stops waiting too, while the end's own lines still reach
// the socket. An end's line to standard output is written as to standard error. Each case runs in
// a child of its own, whose standard error (or output) it replaces.

#include "platform/StandardError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::Platform;

namespace {

class StandardErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
        flagsBefore_ = ::fcntl(ends_[1], F_GETFL);
    }
    void TearDown() override
    {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    void fill()
    {
        ::fcntl(ends_[1], F_SETFL, flagsBefore_ | O_NONBLOCK);
        const char block[4096] = {};
        while (::write(ends_[1], block, sizeof block) > 0) { }
        while (::write(ends_[1], block, 1) > 0) { }
        ::fcntl(ends_[1], F_SETFL, flagsBefore_);
    }
    // Runs check in a child whose standard error (or standard output) is the pipe's write end; true
    // when the child ended with 0 (a check that fails ends it with 1). A child that hangs is killed
    // after a guard.
    bool inChild(const std::function<bool()>& check, int standard = STDERR_FILENO)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends_[1], standard);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 60000 && !ended; waited += 10) { // a guard against a hang
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int ends_[2] = {-1, -1};
    int flagsBefore_ = 0;
};

TEST_F(StandardErrorTest, WhatFitsGoesOutWhole)
{
    const std::string text(10000, 'x');
    EXPECT_TRUE(inChild([&text] {
        prepareStandardError();
        return writeStandardError(text.data(), text.size());
    }));
    std::string read(text.size() + 1, '\0');
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(ends_[0], read.data(), read.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_);
}

TEST_F(StandardErrorTest, AFullPipeHoldsAWriteABoundedTimeAndKeepsItsFlags)
{
    fill();
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        EXPECT_TRUE(inChild([prepared] {
            if (prepared)
                prepareStandardError();
            // The first waits its bound and gives up, as does an end's line after it; a log line
            // gives up at once.
            return !writeStandardError("line\n", 5, StandardErrorWait::UnlessStuck)
                && !writeStandardError("line\n", 5, StandardErrorWait::UnlessStuck)
                && !writeStandardError("line\n", 5);
        }));
        EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_) << "the shared open file was changed";
    }
}

TEST_F(StandardErrorTest, AfterTheEndsCallNothingWaits)
{
    fill();
    EXPECT_TRUE(inChild([] {
        prepareStandardError();
        stopWaitingForStandardError();
        // A plain write, as the C library or a sanitizer's report makes it.
        return ::write(STDERR_FILENO, "x", 1) < 0 && errno == EAGAIN;
    }));
    EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_) << "the shared open file was changed";
}

// An end's line to standard output goes the same way: whole where it fits, given up after its
// bound on a pipe its reader left full, whose shared open file keeps its flags.
TEST_F(StandardErrorTest, StandardOutputIsWrittenTheSameWay)
{
    const std::string text(10000, 'x');
    EXPECT_TRUE(inChild([&text] { return writeStandardOutput(text.data(), text.size()); }, STDOUT_FILENO));
    std::string read(text.size() + 1, '\0');
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(ends_[0], read.data(), read.size()), static_cast<ssize_t>(text.size()));
    fill();
    EXPECT_TRUE(inChild([] { return !writeStandardOutput("line\n", 5); }, STDOUT_FILENO));
    EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_) << "the shared open file was changed";
}

// The same with a socket pair's end for standard error.
class SocketStandardErrorTest : public StandardErrorTest
{
protected:
    void SetUp() override
    {
        StandardErrorTest::TearDown();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        flagsBefore_ = ::fcntl(ends_[1], F_GETFL);
    }
    void fillSocket()
    {
        const char block[4096] = {};
        while (::send(ends_[1], block, sizeof block, MSG_DONTWAIT) > 0) { }
        while (::send(ends_[1], block, 1, MSG_DONTWAIT) > 0) { }
    }
    std::string received()
    {
        std::string text;
        char block[4096];
        for (ssize_t n; (n = ::recv(ends_[0], block, sizeof block, MSG_DONTWAIT)) > 0;)
            text.append(block, static_cast<std::size_t>(n));
        return text;
    }
};

TEST_F(SocketStandardErrorTest, AfterTheEndsCallAPlainWriteWaitsNotEvenOnAFullSocket)
{
    fillSocket();
    EXPECT_TRUE(inChild([] {
        prepareStandardError();
        stopWaitingForStandardError();
        // A plain write, as the C library or a sanitizer's report makes it, finds room at once.
        struct pollfd room = {STDERR_FILENO, POLLOUT, 0};
        return ::poll(&room, 1, 0) == 1 && ::write(STDERR_FILENO, "x", 1) == 1 && !writeStandardError("line\n", 5);
    }));
    EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_) << "the shared open file was changed";
}

// What else writes there goes nowhere from then on.
TEST_F(SocketStandardErrorTest, TheEndsOwnLinesStillReachTheSocketAndNothingElse)
{
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        EXPECT_TRUE(inChild([prepared] {
            if (prepared)
                prepareStandardError();
            if (!writeStandardError("before\n", 7))
                return false;
            stopWaitingForStandardError();
            return ::write(STDERR_FILENO, "plain\n", 6) == 6 && writeStandardError("line\n", 5);
        }));
        EXPECT_EQ(received(), "before\nline\n");
        EXPECT_EQ(::fcntl(ends_[1], F_GETFL), flagsBefore_) << "the shared open file was changed";
    }
}

} // namespace
