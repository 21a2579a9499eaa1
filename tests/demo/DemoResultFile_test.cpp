// Where the result goes and how it gets there: a new file beside its place, made before the run (a
// place that takes no file is found before the work), put in place only once it is complete, so
// that a failed write keeps an earlier result and says the system's reason; a linked input's
// result goes next to the link.

#include "demo/DemoRun.h"
#include "support/SavedVariable.h"
#include "tools/demo/run/ResultFile.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// What stood at the result's name before the run, and what the demo says it replaced.
enum class Earlier
{
    Nothing,
    File,
    Link, // to a file beside it
};

struct EarlierCase
{
    Earlier earlier;
    const char* replaced; // what "Result written to <path>" goes on with
};

const EarlierCase kEarlier[] = {
    {Earlier::Nothing, "\n"},
    {Earlier::File, " (it replaces the earlier one)\n"},
    // The link itself goes; the file it led to stays as it was.
    {Earlier::Link, " (it replaces the link that stood at its name; what the link led to is left as it was)\n"},
};

TEST_F(DemoRun, TheResultReplacesWhatStoodAtItsNameAndSaysWhat)
{
    const std::string input = fixture("trns.png");
    const std::string result = path("trns-filtered.png");
    for (const EarlierCase& c : kEarlier) {
        SCOPED_TRACE(c.replaced);
        std::remove(result.c_str());
        Names expected{"trns-filtered.png", "trns.png"};
        if (c.earlier == Earlier::File)
            ASSERT_TRUE(WriteBytes(result, "an earlier result"));
        if (c.earlier == Earlier::Link) {
            ASSERT_TRUE(WriteBytes(path("kept.png"), "where the link leads"));
            ASSERT_EQ(::symlink("kept.png", result.c_str()), 0);
            expected.insert(expected.begin(), "kept.png");
        }
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        EXPECT_NE(output.find("Result written to " + result + c.replaced), std::string::npos) << output;
        EXPECT_EQ(files(), expected);
        if (c.earlier == Earlier::Link) {
            EXPECT_EQ(ReadBytes(path("kept.png")), "where the link leads");
        }
        EXPECT_EQ(QImage(QString::fromStdString(result)).size(), QSize(kFixtureWidth, kFixtureHeight));
        struct stat info;
        ASSERT_EQ(::lstat(result.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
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

// Sets or clears one of the attributes chattr sets; false where the file system or the user may not.
bool setAttribute(const std::string& path, int attribute, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | attribute : flags & ~attribute;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// An attribute set for a test and cleared again however the test ends, so that the folder can go.
class SetAttribute
{
public:
    SetAttribute(std::string path, int attribute)
        : path_(std::move(path))
        , attribute_(attribute)
        , set_(setAttribute(path_, attribute_, true))
    { }
    ~SetAttribute()
    {
        if (set_)
            setAttribute(path_, attribute_, false);
    }
    SetAttribute(const SetAttribute&) = delete;
    SetAttribute& operator=(const SetAttribute&) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    int attribute_;
    bool set_;
};

struct BarrierCase
{
    bool onTheFolder; // else on the earlier result
    int attribute;
    const char* reason; // after "the result cannot be written there: "; "<folder>" stands for the folder
};

const BarrierCase kBarriers[] = {
    {false, FS_IMMUTABLE_FL, "the earlier result is immutable (chattr +i): it cannot be replaced"},
    {false, FS_APPEND_FL, "the earlier result is append-only (chattr +a): it cannot be replaced"},
    // Its temporary file could be made, but neither renamed into place nor removed.
    {true, FS_APPEND_FL, "the folder <folder> is append-only (chattr +a): no result can be put in place there"},
};

// An earlier result, or a folder, that the file system keeps from being replaced whatever the
// permissions say is found before the work, as a folder that takes no file is, and nothing stays.
TEST_F(DemoRun, AResultThatCannotBePutInPlaceIsFoundBeforeTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser may set the immutable and append-only attributes";
    const std::string input = fixture("palette.png");
    const std::string result = path("palette-filtered.png");
    ASSERT_TRUE(WriteBytes(result, "an earlier result"));
    if (!SetAttribute(result, FS_APPEND_FL).set())
        GTEST_SKIP() << "the file system of " << images() << " keeps no such attributes";
    for (const BarrierCase& c : kBarriers) {
        std::string reason = c.reason;
        const std::size_t folder = reason.find("<folder>");
        if (folder != std::string::npos)
            reason.replace(folder, 8, images());
        SCOPED_TRACE(reason);
        const SetAttribute barrier(c.onTheFolder ? images() : result, c.attribute);
        ASSERT_TRUE(barrier.set());
        std::string output;
        EXPECT_EQ(run(input, output), 1);
        EXPECT_NE(output.find("demo failed: " + result + ": the result cannot be written there: " + reason + "\n"),
            std::string::npos)
            << output;
        EXPECT_EQ(output.find("Tessaly:"), std::string::npos) << "the run started:\n" << output;
        EXPECT_EQ(files(), (Names{"palette-filtered.png", "palette.png"}));
        EXPECT_EQ(ReadBytes(result), "an earlier result");
    }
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

// A name is bytes: control characters in it (a newline, a tab, a terminal's escape sequence) are
// printed escaped, in quotes, in every message that names the file, so that none breaks a line or
// acts on the terminal.
TEST_F(DemoRun, NamesWithControlCharactersArePrintedEscaped)
{
    const struct
    {
        const char* stem;
        const char* shown;
    } cases[] = {
        {"new\nline", "new\\nline"},
        {"tab\tand\x1b[7mreverse", "tab\\tand\\x1b[7mreverse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string input = path(std::string(c.stem) + ".png");
        ASSERT_TRUE(WriteBytes(input, FixtureBytes("palette.png")));
        const std::string shown = images() + "/" + c.shown;
        std::string output;
        ASSERT_EQ(run(input, output), 0) << output;
        EXPECT_NE(output.find("Reading \"" + shown + ".png\"\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Result written to \"" + shown + "-filtered.png\"\n"), std::string::npos) << output;
        EXPECT_EQ(output.find(c.stem), std::string::npos) << output;

        const std::string missing = path(std::string(c.stem) + "-gone.png");
        EXPECT_EQ(run(missing, output), 1);
        EXPECT_NE(output.find("demo failed: \"" + shown + "-gone.png\": no such file\n"), std::string::npos) << output;
    }
}

// The result file gets the permissions a file made the ordinary way gets, found without setting the
// process's umask, which would hold for every thread meanwhile (another thread's new file would get
// the mask set for the look). The test's own umask below sees every change.
std::atomic<int> g_umaskChanges{0};

} // namespace

extern "C" mode_t umask(mode_t mask) noexcept
{
    ++g_umaskChanges;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

TEST(ResultFileTest, TheResultsPermissionsAreFoundWithoutChangingTheUmask)
{
    char pattern[] = "/tmp/vemar-umask-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The folder goes, and the umask is as it was, however the test ends.
    const std::shared_ptr<void> restore(nullptr, [folder, original = ::umask(022)](void*) {
        ::umask(original);
        std::filesystem::remove_all(folder);
    });
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        g_umaskChanges = 0;
        std::string error;
        Vemar::Demo::ResultFile result;
        ASSERT_TRUE(result.create(folder + "/photo-filtered.png", error)) << error;
        EXPECT_EQ(g_umaskChanges.load(), 0);
        struct stat info;
        ASSERT_EQ(::fstat(result.descriptor(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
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
