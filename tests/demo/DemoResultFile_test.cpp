// Where the result goes and how it gets there: a new file beside its place, made before the run (a
// place that takes no file is found before the work), put in place only once it is complete, so
// that a failed write keeps an earlier result and says the system's reason; a linked input's
// result goes next to the link.

#include "DemoRun.h"
#include "support/SavedVariable.h"
#include "tools/demo/ResultFile.h"

#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// An earlier result that is another user's file in a folder with the sticky bit (as in /tmp) may
// not be replaced: that is found when the result file is made, before the work, and no temporary
// file stays. The other user is "nobody"; only the superuser can make this case.
TEST(ResultFileTest, AnotherUsersEarlierResultInAStickyFolderIsFoundFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make another user's file";
    char pattern[] = "/tmp/vemar-sticky-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string earlier = folder + "/photo-filtered.png";
    ASSERT_TRUE(WriteBytes(earlier, "the superuser's result"));

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        std::string error;
        Vemar::Demo::ResultFile result;
        const bool made = result.create(earlier, error);
        const ssize_t written = ::write(pipeEnds[1], error.data(), error.size());
        result.discard();
        ::_exit(made ? 0 : written >= 0 ? 1 : 2);
    }
    ::close(pipeEnds[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, std::size_t(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(error,
        "the earlier result is another user's file, and the folder " + folder + " lets only its owner replace it");
    EXPECT_EQ(NamesIn(folder), (Names{"photo-filtered.png"}));
    std::filesystem::remove_all(folder);
}

// A file name that is not valid UTF-8 under a UTF-8 locale is opened by its bytes as given, and the
// result's name keeps them.
TEST_F(DemoRun, ANameThatIsNotUtf8IsOpenedByItsBytes)
{
    const Vemar::Testing::SavedVariable all("LC_ALL");
    const Vemar::Testing::SavedVariable lang("LANG");
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    const std::string input = path("latin\351.png");
    ASSERT_TRUE(WriteBytes(input, FixtureBytes("palette.png")));
    std::string output;
    ASSERT_EQ(run(input, output), 0) << output;
    EXPECT_NE(output.find("Result written to " + path("latin\351-filtered.png") + "\n"), std::string::npos) << output;
    EXPECT_EQ(files(), (Names{"latin\351-filtered.png", "latin\351.png"}));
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
