// A quiet run: Tendril's messages go to its log, not to the terminal, and reach the terminal only
// when they explain a failure, a long stream of them cut to its first and last lines; a silent
// Tendril is stopped and said; a wrong command line is refused and an output nobody reads heard by
// nobody. (How Tendril's end is said: DemoTendrilEnd_test.)

#include "demo/DemoRun.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::NamesIn;

namespace {

using Names = std::vector<std::string>;

std::string tendrilLog(const std::string& build)
{
    return ReadBytes(build + "/demo-documents/VEMAR/VEMAR.log");
}

TEST_F(DemoRun, TendrilsMessagesGoToItsLogNotToTheTerminal)
{
    std::string output;
    ASSERT_EQ(run(fixture("palette.png"), output), 0) << output;
    expectQuiet(output);
    EXPECT_NE(tendrilLog(build()).find(" C: Constant profile *SCREEN0 not found"), std::string::npos);
}

// One image at a time: a second one is refused with the usage line, before anything is read; so
// is an empty name (an unset variable in a script), which names no image rather than none.
TEST_F(DemoRun, ExtraOrEmptyArgumentsAreRefusedWithTheUsageLine)
{
    const std::string first = fixture("palette.png");
    const std::string second = fixture("trns.png");
    const std::vector<std::string> cases[] = {{first, second}, {""}};
    for (const std::vector<std::string>& images : cases) {
        SCOPED_TRACE(::testing::PrintToString(images));
        std::vector<std::string> arguments{build()};
        arguments.insert(arguments.end(), images.begin(), images.end());
        Vemar::Platform::ChildOptions options;
        options.stdoutPath = folder() + "/refused-stdout.txt";
        const int64_t pid = Vemar::Platform::spawnProcess(VEMAR_DEMO_PROGRAM, arguments, options);
        EXPECT_EQ(finish(pid), 2);
        EXPECT_EQ(readFile(options.stdoutPath), "usage: tendril_demo BUILD_DIR [IMAGE]   (one image at a time)\n");
        EXPECT_EQ(files(), (Names{"palette.png", "trns.png"}));
        EXPECT_EQ(NamesIn(build()), Names{});
        std::remove(options.stdoutPath.c_str());
    }
}

// An output whose reader has gone (`./run demo | head`) does not end the demo half-way: the run
// goes on unheard, writes its result and leaves nothing else behind.
TEST_F(DemoRun, AnOutputWithoutAReaderDoesNotStopTheRun)
{
    const std::string input = fixture("palette.png");
    const int64_t shell = Vemar::Platform::spawnProcess(
        "/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" | true", VEMAR_DEMO_PROGRAM, build(), input});
    EXPECT_EQ(finish(shell), 0);
    EXPECT_EQ(files(), (Names{"palette-filtered.png", "palette.png"}));
}

// A Tendril that prints in a loop before it fails (a stand-in that writes 1.5 million lines, 64.5 MB,
// to its standard error, then exits with 3): the demo says its first and last lines, 16 KiB of
// each, and how much it left out between them, not all it printed.
TEST_F(DemoRun, ATendrilThatPrintsALotIsSaidInItsFirstAndLastLines)
{
    const std::string program = folder() + "/prints-a-lot";
    ASSERT_TRUE(WriteBytes(program,
        "#!/bin/sh\necho the first line >&2\n"
        "yes 'a line the stand-in prints again and again' | head -n 1500000 >&2\necho the last line >&2\nexit 3\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);
    std::string output;
    EXPECT_EQ(run(fixture("palette.png"), output), 1);
    EXPECT_NE(output.find("demo failed: Tendril ended with exit code 3 while starting\n"
                          "  Tendril: the first line\n"
                          "  Tendril: a line the stand-in prints again and again\n"),
        std::string::npos)
        << output.substr(0, 4096);
    // 1500002 lines of 43 bytes and less: the first 381 and the last 381 are said.
    EXPECT_NE(output.find("\n  (1499240 lines of Tendril's left out here, 64467320 bytes)\n"), std::string::npos)
        << output.substr(0, 4096);
    EXPECT_NE(output.find("  Tendril: a line the stand-in prints again and again\n  Tendril: the last line\n"),
        std::string::npos)
        << output.substr(0, 4096);
    EXPECT_LT(output.size(), std::size_t(64) << 10);
    EXPECT_EQ(files(), (Names{"palette.png"}));
}

// A Tendril that runs but never answers (a stand-in that sleeps): the exchange breaks when the
// peer's bound passes, and the demo says that Tendril was silent and that it stopped it.
TEST_F(DemoRun, ASilentTendrilIsStoppedAndSaidSo)
{
    const std::string program = folder() + "/silent";
    ASSERT_TRUE(WriteBytes(program, "#!/bin/sh\nexec sleep 120\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);
    std::string output;
    EXPECT_EQ(run(fixture("palette.png"), output), 1);
    EXPECT_NE(output.find("demo failed: the exchange with Tendril broke while starting: Tendril gave no answer for 20 s "
                          "and was stopped\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(files(), (Names{"palette.png"}));
}

} // namespace
