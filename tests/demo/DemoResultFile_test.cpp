// Where the result goes and how it gets there: a new file beside its place, made before the run (a
// place that takes no file is found before the work), put in place only once it is complete, so
// that a failed write keeps an earlier result and says the system's reason; a linked input's
// result goes next to the link.

#include "DemoRun.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::FixtureBytes;
using Vemar::Testing::NamesIn;
using Vemar::Testing::NoiseImage;

namespace {

using Names = std::vector<std::string>;

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(DemoRun, TheResultReplacesAnEarlierOneAndSaysSo)
{
    const std::string input = fixture("trns.png");
    const std::string result = path("trns-filtered.png");
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier result" : "no earlier result");
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        EXPECT_EQ(output.find("(it replaces the earlier one)") != std::string::npos, earlier) << output;
        EXPECT_NE(output.find("Result written to " + result), std::string::npos) << output;
        EXPECT_EQ(files(), (Names{"trns-filtered.png", "trns.png"}));
        EXPECT_EQ(QImage(QString::fromStdString(result)).size(), QSize(kFixtureWidth, kFixtureHeight));
        struct stat info;
        ASSERT_EQ(::stat(result.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~currentUmask());
    }
}

// A disk that fills up, made here by a file size limit the demo inherits (a noise image's result is
// larger): the write fails with the system's reason, and the earlier result is what it was.
TEST_F(DemoRun, AFailedWriteKeepsTheEarlierResultAndSaysWhy)
{
    const std::string input = path("noise.png");
    ASSERT_TRUE(NoiseImage(1024, 1024, 7).save(QString::fromStdString(input)));
    const std::string result = path("noise-filtered.png");
    ASSERT_TRUE(WriteBytes(result, "an earlier result"));

    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 2 << 20; // above the exchange's 1 MiB mapping, below the result
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ::sigaction(SIGXFSZ, &ignore, &previous);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int64_t pid = start(input);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(finish(pid), 1);
    const std::string output = printed();
    EXPECT_NE(output.find("demo failed: " + result + ": cannot be written: File too large"), std::string::npos)
        << output;
    EXPECT_NE(output.find("the earlier result is left as it was"), std::string::npos) << output;
    EXPECT_EQ(ReadBytes(result), "an earlier result");
    EXPECT_EQ(files(), (Names{"noise-filtered.png", "noise.png"}));
}

TEST_F(DemoRun, APlaceThatTakesNoResultIsFoundBeforeTheRun)
{
    const std::string input = fixture("palette.png");
    const std::string result = path("palette-filtered.png");
    ASSERT_EQ(::mkdir(result.c_str(), 0755), 0);
    std::string output;
    EXPECT_EQ(run(input, output), 1);
    EXPECT_NE(output.find("demo failed: " + result
                  + ": the result cannot be written there: a folder of that name stands where the result goes"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("Tessaly:"), std::string::npos) << "the run started:\n" << output;
    ::rmdir(result.c_str());

    // A folder without write permission; its owner's permissions do not hold the superuser back.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into any folder";
    ASSERT_EQ(::chmod(images().c_str(), 0555), 0);
    EXPECT_EQ(run(input, output), 1);
    ::chmod(images().c_str(), 0755);
    EXPECT_NE(output.find("demo failed: " + result + ": the result cannot be written there: the folder " + images()
                  + " takes no new file: Permission denied"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("Tessaly:"), std::string::npos) << "the run started:\n" << output;
}

TEST_F(DemoRun, ALinkedInputsResultGoesNextToTheLink)
{
    const std::string elsewhere = path("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(elsewhere + "/photo.png", FixtureBytes("interlaced.png")));
    ASSERT_EQ(::symlink("elsewhere/photo.png", path("link.png").c_str()), 0);
    std::string output;
    ASSERT_EQ(run(path("link.png"), output), 0) << output;
    EXPECT_EQ(files(), (Names{"elsewhere", "link-filtered.png", "link.png"}));
    EXPECT_EQ(NamesIn(elsewhere), (Names{"photo.png"}));
}

} // namespace
