// Ctrl-C (SIGINT), SIGTERM or SIGHUP during a run: the demo stops Tendril (which removes its swap
// file), removes the exchange's mapping and semaphores and the unfinished result, keeps an earlier
// result as it was, and ends with 128 + the signal. The inputs (an RGB PNG written by Qt, a CMYK
// JPEG by libjpeg) are large enough that the run is still going when the signal comes.

#include "DemoRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::ChildrenOf;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::NamesIn;
using Vemar::Testing::NoiseImage;

namespace {

using Names = std::vector<std::string>;

struct InterruptCase
{
    int signal;
    const char* input;
    const char* after; // what the demo has printed when the signal is sent
};

const InterruptCase kCases[] = {
    {SIGTERM, "photo.png", "Tessaly: mapping"}, // Tendril starts
    {SIGINT, "photo.png", "progress "}, // the filter runs
    {SIGINT, "photo.png", "Tendril: result"}, // the result has come back
    {SIGHUP, "photo.png", "writing"}, // the result is being written
    {SIGTERM, "print.jpg", "to sRGB"}, // a CMYK result is being converted
};

TEST_F(DemoRun, ASignalUndoesTheRunAndEndsWith128PlusIt)
{
    ASSERT_TRUE(NoiseImage(2400, 1600, 3).save(QString::fromStdString(path("photo.png"))));
    ASSERT_TRUE(WriteJpeg(
        path("print.jpg"), CmykJpegSpec(1200, 800, 90), [](int x, int y, int c) { return uint8_t(x * (c + 1) + y); }));

    for (const InterruptCase& c : kCases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " after \"" + c.after + "\"");
        const std::string name = c.input;
        const std::string result = path(name.substr(0, name.rfind('.')) + "-filtered.png");
        ASSERT_TRUE(WriteBytes(result, "an earlier result"));
        const std::vector<std::string> before = files();
        const int64_t pid = start(path(c.input));
        ASSERT_TRUE(waitForPrinted(pid, c.after)) << printed();
        const std::vector<int64_t> tendril = ChildrenOf(pid);
        ASSERT_EQ(::kill(pid_t(pid), c.signal), 0);
        EXPECT_EQ(finish(pid), 128 + c.signal) << printed();
        const std::string output = printed();
        EXPECT_NE(output.find(std::string("Interrupted by SIG") + sigabbrev_np(c.signal)), std::string::npos) << output;
        EXPECT_EQ(output.find("Result written"), std::string::npos) << output;

        EXPECT_EQ(files(), before) << "an unfinished result stayed";
        EXPECT_EQ(ReadBytes(result), "an earlier result");
        EXPECT_EQ(ExchangeLeftovers(pid), Names{}) << "the exchange's names stayed in /dev/shm";
        EXPECT_EQ(NamesIn(tempPath()), Names{}) << "Tendril's swap file stayed";
        for (const int64_t child : tendril)
            EXPECT_NE(::kill(pid_t(child), 0), 0) << "Tendril " << child << " still runs or was not reaped";
        std::remove(result.c_str());
    }
}

} // namespace
