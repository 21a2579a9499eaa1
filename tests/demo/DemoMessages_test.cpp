// A quiet run: Tendril's messages go to its log, not to the terminal, and reach the terminal only
// when they explain a failure (here Tendril's crash in the middle of the filter; the input is large
// enough that the filter is still running when the crash comes).

#include "DemoRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::ChildrenOf;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::NamesIn;
using Vemar::Testing::NoiseImage;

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

TEST_F(DemoRun, TendrilsMessagesExplainItsFailure)
{
    ASSERT_TRUE(NoiseImage(4000, 3000, 5).save(QString::fromStdString(path("photo.png"))));
    const int64_t pid = start(path("photo.png"));
    ASSERT_TRUE(waitForPrinted(pid, "progress ")) << printed();
    // Tendril is the demo's one child.
    const std::vector<int64_t> children = ChildrenOf(pid);
    const int64_t tendril = children.empty() ? 0 : children.front();
    ASSERT_GT(tendril, 0);
    ASSERT_EQ(::kill(pid_t(tendril), SIGSEGV), 0);

    EXPECT_EQ(finish(pid), 1);
    const std::string output = printed();
    EXPECT_NE(output.find("demo failed: the exchange with Tendril broke\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  Tendril: Unhandled exception! Crash dump saved."), std::string::npos) << output;
    EXPECT_NE(output.find("  Tendril's log: " + build() + "/demo-documents/VEMAR/VEMAR.log"), std::string::npos)
        << output;
    EXPECT_EQ(files(), (Names{"photo.png"}));
    EXPECT_EQ(ExchangeLeftovers(pid), Names{});
    EXPECT_EQ(NamesIn(tempPath()), Names{}) << "Tendril's swap file stayed";
}

} // namespace
