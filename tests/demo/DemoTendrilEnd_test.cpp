// When Tendril dies, the demo says how and in which phase (the input is large enough that the
// filter is still running when Tendril is killed), with what Tendril said about it, and leaves
// nothing behind; a Tendril that ends after it has sent the whole result back leaves the run
// standing.

#include "demo/DemoRun.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::ChildrenOf;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::NamesIn;
using Vemar::Testing::NoiseImage;

namespace {

using Names = std::vector<std::string>;

// Tendril is built as this test is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct DeathCase
{
    int signal;
    const char* said; // how the demo says Tendril ended; a crash is said as this build's crash guard ends it
    const char* explanation; // a line of Tendril's that explains it, or empty
};

const DeathCase kDeaths[] = {
    {SIGKILL, "Tendril ended by signal 9 (Killed) during the filter\n", ""},
    // The crash guard writes its report and ends with the signal again; under AddressSanitizer the
    // sanitizer takes the signal that is raised again and exits with 1.
    {SIGSEGV,
        kSanitized ? "Tendril ended with exit code 1 during the filter\n"
                   : "Tendril ended by signal 11 (Segmentation fault) during the filter\n",
        "  Tendril: Unhandled exception! Crash dump saved."},
};

// Tendril dies in the middle of the filter: the demo says how and when, shows what Tendril said
// about it (never the line every start-up logs) and leaves nothing behind.
TEST_F(DemoRun, TendrilsEndAndMessagesExplainTheFailure)
{
    ASSERT_TRUE(NoiseImage(4000, 3000, 5).save(QString::fromStdString(path("photo.png"))));
    for (const DeathCase& c : kDeaths) {
        SCOPED_TRACE(strsignal(c.signal));
        const int64_t pid = start(path("photo.png"));
        ASSERT_TRUE(waitForPrinted(pid, "progress ")) << printed();
        // Tendril is the demo's one child.
        const std::vector<int64_t> children = ChildrenOf(pid);
        const int64_t tendril = children.empty() ? 0 : children.front();
        ASSERT_GT(tendril, 0);
        ASSERT_EQ(::kill(pid_t(tendril), c.signal), 0);

        EXPECT_EQ(finish(pid), 1);
        const std::string output = printed();
        EXPECT_NE(output.find(std::string("demo failed: ") + c.said), std::string::npos) << output;
        EXPECT_NE(output.find(c.explanation), std::string::npos) << output;
        EXPECT_EQ(output.find("Constant profile"), std::string::npos) << output;
        EXPECT_NE(output.find("  Tendril's log: " + build() + "/demo-documents/VEMAR/VEMAR.log"), std::string::npos)
            << output;
        EXPECT_EQ(files(), (Names{"photo.png"}));
        EXPECT_EQ(ExchangeLeftovers(pid), Names{});
        if (c.signal != SIGKILL) {
            EXPECT_EQ(NamesIn(tempPath()), Names{}) << "Tendril's swap file stayed";
        }
        std::filesystem::remove_all(tempPath());
        std::filesystem::create_directory(tempPath());
    }
}

// A Tendril that ends with an exit code of its own before it answers (here a program that stands
// in for it and exits at once), and one that cannot be started at all.
TEST_F(DemoRun, TendrilsExitCodeAndPhaseAreSaid)
{
    const std::string program = folder() + "/ends-with-3";
    ASSERT_TRUE(WriteBytes(program, "#!/bin/sh\nexit 3\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);
    std::string output;
    EXPECT_EQ(run(fixture("palette.png"), output), 1);
    EXPECT_NE(output.find("demo failed: Tendril ended with exit code 3 while starting\n"), std::string::npos) << output;
    EXPECT_EQ(files(), (Names{"palette.png"}));

    setenv("VEMAR_DEMO_TENDRIL", (folder() + "/no-such-program").c_str(), 1);
    EXPECT_EQ(run(fixture("palette.png"), output), 1);
    EXPECT_NE(
        output.find("demo failed: Tendril could not be started: " + folder() + "/no-such-program\n"), std::string::npos)
        << output;
}

// Tendril ends badly after it has sent the whole result back (a stand-in runs the real one and then
// ends as the case says): the result is complete and in place, so the run stands. The demo says how
// Tendril ended, and its last line and exit code agree with what is on disk.
struct LateEndCase
{
    const char* after; // what the stand-in does once the real Tendril has ended
    const char* said;
};

const LateEndCase kLateEnds[] = {
    {"kill -9 $$", "Tendril ended by signal 9 (Killed) after it had sent the whole result back\n"},
    {"exit 3", "Tendril ended with exit code 3 after it had sent the whole result back\n"},
};

TEST_F(DemoRun, TendrilsEndAfterTheResultLeavesTheRunStanding)
{
    const std::string program = folder() + "/ends-after-the-result";
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);
    const std::string input = fixture("trns.png");
    const std::string result = path("trns-filtered.png");
    for (const LateEndCase& c : kLateEnds) {
        SCOPED_TRACE(c.after);
        ASSERT_TRUE(
            WriteBytes(program, std::string("#!/bin/sh\n\"") + VEMAR_TENDRIL_PATH + "\" \"$@\"\n" + c.after + "\n"));
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        std::string output;
        EXPECT_EQ(run(input, output), 0) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(output.find("demo failed"), std::string::npos) << output;
        const std::string last = "The result is complete: " + result + "\n";
        EXPECT_EQ(output.size() >= last.size() ? output.substr(output.size() - last.size()) : output, last);
        EXPECT_EQ(files(), (Names{"trns-filtered.png", "trns.png"}));
        EXPECT_EQ(QImage(QString::fromStdString(result)).size(), QSize(kFixtureWidth, kFixtureHeight));
        std::remove(result.c_str());
    }
}

} // namespace
