// A pipe a child writes its output into: what is written comes out, then the end once the write
// ends are closed; a read waits no longer than its bound or a stop; a write after the read end is
// closed fails with EPIPE instead of being held.

#include "platform/OutputPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

using Vemar::Platform::OutputPipe;

namespace {

TEST(OutputPipe, GivesWhatWasWrittenThenItsEnd)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    ASSERT_EQ(::write(pipe.writeDescriptor(), "abc", 3), 3);
    pipe.closeWriteEnd();
    char buffer[16];
    const OutputPipe::Read first = pipe.read(buffer, sizeof buffer, -1);
    EXPECT_EQ(first.status, OutputPipe::Status::Data);
    EXPECT_EQ(std::string(buffer, first.bytes), "abc");
    EXPECT_EQ(pipe.read(buffer, sizeof buffer, -1).status, OutputPipe::Status::End);
}

TEST(OutputPipe, AReadWaitsItsBoundOrUntilStopped)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    char buffer[16];
    EXPECT_EQ(pipe.read(buffer, sizeof buffer, 10).status, OutputPipe::Status::Waited);
    OutputPipe::Status status = OutputPipe::Status::Failed;
    std::thread reader([&] { status = pipe.read(buffer, sizeof buffer, -1).status; });
    pipe.stop();
    reader.join();
    EXPECT_EQ(status, OutputPipe::Status::Stopped);
    EXPECT_EQ(pipe.read(buffer, sizeof buffer, -1).status, OutputPipe::Status::Stopped);
}

TEST(OutputPipe, AWriteAfterTheReadEndIsClosedFails)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    pipe.closeReadEnd();
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    const ssize_t wrote = ::write(pipe.writeDescriptor(), "abc", 3);
    const int error = errno;
    std::signal(SIGPIPE, before);
    EXPECT_EQ(wrote, -1);
    EXPECT_EQ(error, EPIPE);
    char buffer[16];
    EXPECT_EQ(pipe.read(buffer, sizeof buffer, -1).status, OutputPipe::Status::Failed);
}

} // namespace
