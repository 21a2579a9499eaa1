#include "AppFolderFixture.h"
#include "app/AppIdentity.h"
#include "app/CrashGuard.h"
#include "app/LogMessageHandler.h"
#include "app/ResourceBundle.h"
#include "app/SystemFolders.h"
#include "platform/EndRemovals.h"
#include "platform/ProcessEnd.h"
#include "platform/TerminationCleanup.h"
#include "support/FullDescriptorTable.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Vemar;

namespace {

TEST(AppIdentityTest, Texts)
{
    EXPECT_EQ(ApplicationName(), "Tendril");
    EXPECT_EQ(ApplicationVersion(), "");
    EXPECT_EQ(CompanyName(), "VEMAR");
    EXPECT_EQ(ProductRegistryKey(), "SOFTWARE\\VEMAR\\Tendril");
    EXPECT_EQ(ProductSettingsPath(), "/Users/Shared/.VEMAR.Tendril.conf");
    EXPECT_EQ(SupportUrlKey(), "SupportURL");
    EXPECT_TRUE(SupportAddress().contains('@'));
}

TEST(ResourceBundleTest, RegisteredBeforeMainAndAgainHarmlessly)
{
    EXPECT_TRUE(QFile::exists(":/tendril/identity.txt"));
    EXPECT_EQ(RegisterResources(), 1);
    EXPECT_TRUE(QFile::exists(":/tendril/identity.txt"));
    QFile profile(":/profile/cmyk.icc");
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    EXPECT_EQ(profile.read(40).mid(36, 4), QByteArray("acsp")) << "an ICC profile";
}

class FoldersTest : public Testing::AppFolderTest
{
};

TEST_F(FoldersTest, CommonDocumentsComeFromTheEnvironmentElseDocuments)
{
    EXPECT_EQ(CommonDocumentsFolder(), docs());
    EXPECT_EQ(CrashReportPath(), docs() + "/VEMAR/crash.dmp");
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    unsetenv("VEMAR_COMMON_DOCUMENTS");
    setenv("HOME", qPrintable(path("home")), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(path("home/.config")), 1);
    EXPECT_EQ(CommonDocumentsFolder(), path("home/Documents"));
    // The user's folder list names another Documents folder.
    QDir().mkpath(path("home/.config"));
    QFile dirs(path("home/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    dirs.close();
    EXPECT_EQ(CommonDocumentsFolder(), path("home/Dokumente"));
    setenv("HOME", home.constData(), 1);
    if (config.isNull())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", config.constData(), 1);
}

TEST_F(FoldersTest, ApplicationDataFolderIsCreatedWithItsParents)
{
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", qPrintable(path("cfg")), 1);
    EXPECT_EQ(AppDataFolder(), path("cfg"));
    const QString folder = ApplicationDataFolder();
    EXPECT_EQ(folder, path("cfg/VEMAR/Tendril"));
    EXPECT_TRUE(QDir(folder).exists());
    if (config.isNull())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", config.constData(), 1);
}

// The data folders come from Qt's standard paths: the user's own are created when missing, the
// shared one is the first that the desktop lists after them.
TEST_F(FoldersTest, DataFoldersFollowTheStandardPaths)
{
    const struct
    {
        const char* variable;
        QString value;
    } settings[] = {
        {"XDG_CONFIG_HOME", path("user/config")},
        {"XDG_DATA_HOME", path("user/data")},
        {"XDG_DATA_DIRS", path("shared/one") + ":" + path("shared/two")},
    };
    std::vector<std::pair<const char*, QByteArray>> kept;
    for (const auto& s : settings) {
        kept.emplace_back(s.variable, qgetenv(s.variable));
        setenv(s.variable, qPrintable(s.value), 1);
    }
    EXPECT_EQ(AppDataFolder(), path("user/config"));
    EXPECT_EQ(LocalAppDataFolder(), path("user/data"));
    EXPECT_TRUE(QDir(path("user/config")).exists());
    EXPECT_TRUE(QDir(path("user/data")).exists());
    EXPECT_EQ(ApplicationLocalDataFolder(), path("user/data/VEMAR/Tendril"));
    EXPECT_TRUE(QDir(path("user/data/VEMAR/Tendril")).exists());
    EXPECT_EQ(CommonAppDataFolder(), path("shared/one"));
    EXPECT_FALSE(QDir(path("shared/one")).exists()) << "the shared folder is only looked up";
    for (const auto& k : kept) {
        if (k.second.isNull())
            unsetenv(k.first);
        else
            setenv(k.first, k.second.constData(), 1);
    }
}

TEST(UserTest, DisplayNameIsBoundedAndNotEmptyForAnAccount)
{
    const QString name = UserDisplayName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_LE(name.toLocal8Bit().size(), 255);
}

TEST_F(FoldersTest, DumpTypeSetting)
{
    const struct
    {
        const char* stored; // nullptr: no value
        unsigned type;
    } cases[] = {
        {nullptr, 0x1104},
        {"2", 2},
        {"0x6", 6},
        {"abc", 0x1104},
        {"-1", 0x1104},
        {"4294967296", 0x1104},
    };
    for (const auto& c : cases) {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, CompanyName());
        if (c.stored != nullptr)
            settings.setValue("DumpType", QString::fromLatin1(c.stored));
        else
            settings.remove("DumpType");
        settings.sync();
        EXPECT_EQ(DumpType(), c.type) << (c.stored ? c.stored : "(none)");
    }
}

class CrashGuardTest : public Testing::AppFolderTest
{
};

void crash()
{
    std::raise(SIGSEGV);
}

// A call through a bad function pointer: no code at the address it faults at.
__attribute__((noinline, no_sanitize("address", "undefined"))) void callNowhere()
{
    using Function = void (*)();
    Function volatile nowhere = reinterpret_cast<Function>(uintptr_t(16));
    nowhere();
}

TEST_F(CrashGuardTest, FaultWritesTheReportAndTellsWhere)
{
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, CompanyName());
        settings.setValue("DumpType", "0x104");
    }
    EXPECT_DEATH(
        {
            CrashGuard guard;
            crash();
        },
        "Unhandled exception! Crash dump saved.\nPlease send us the file .*/VEMAR/crash.dmp at ");
    const QByteArray report = read(CrashReportPath());
    EXPECT_TRUE(report.startsWith("*** Tendril  ***\ndump type: 0x104\n")) << report.constData();
    EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)\n"));
    EXPECT_TRUE(report.contains("registers:\n"));
    EXPECT_TRUE(report.contains("backtrace:\n"));
    EXPECT_TRUE(report.contains("open descriptors:\n"));
    EXPECT_TRUE(report.contains("process status:\nName:"));
    EXPECT_FALSE(report.contains("threads:\n")) << "0x104 asks for no thread list";
    EXPECT_TRUE(read(LogFilePath()).contains(" C: Unhandled exception! Crash dump saved.\r\nPlease send us the file "));
}

TEST_F(CrashGuardTest, WithoutTheReportFolderOnlyTheAddressIsReported)
{
    setenv("VEMAR_COMMON_DOCUMENTS", qPrintable(path("nowhere")), 1);
    EXPECT_DEATH(
        {
            CrashGuard guard;
            crash();
        },
        "Unable to write dump: unhandled exception at 0x");
    EXPECT_FALSE(QFile::exists(path("nowhere/VEMAR/crash.dmp")));
}

TEST_F(CrashGuardTest, UncaughtExceptionIsReported)
{
    EXPECT_DEATH(
        {
            CrashGuard guard;
            std::thread([] { throw std::runtime_error("Error opening file mapping object"); }).join();
        },
        "Crash dump saved");
    EXPECT_TRUE(read(CrashReportPath()).contains("uncaught exception: "));
    EXPECT_TRUE(read(CrashReportPath()).contains("Error opening file mapping object"));
}

// A plug-in that fails an assertion or whose allocator finds a double free ends in abort(), and so
// does a fatal log message after its line: each leaves a report and a log line like a fault.
TEST_F(CrashGuardTest, AbortIsReportedLikeOtherFatalSignals)
{
    EXPECT_DEATH(
        {
            CrashGuard guard;
            std::abort();
        },
        "Unhandled exception! Crash dump saved.\nPlease send us the file .*/VEMAR/crash.dmp at ");
    EXPECT_TRUE(read(CrashReportPath()).contains("signal: 6 (SIGABRT)\n")) << read(CrashReportPath()).constData();
    EXPECT_TRUE(read(LogFilePath()).contains(" C: Unhandled exception! Crash dump saved.\r\n"));

    QFile::remove(CrashReportPath());
    QFile::remove(LogFilePath());
    EXPECT_DEATH(
        {
            CrashGuard guard;
            qInstallMessageHandler(LogMessageHandler);
            qFatal("the plug-in's state is beyond repair");
        },
        "Crash dump saved");
    const QByteArray log = read(LogFilePath());
    EXPECT_TRUE(log.contains(" F: the plug-in's state is beyond repair\r\n")) << log.constData();
    EXPECT_TRUE(log.contains(" C: Unhandled exception! Crash dump saved.\r\n")) << log.constData();
    EXPECT_TRUE(read(CrashReportPath()).contains("signal: 6 (SIGABRT)\n"));
}

// The text after "\n<name>" up to the end of its line, empty when the report has no such line.
QByteArray reportField(const QByteArray& report, const char* name)
{
    const QByteArray key = QByteArray("\n") + name;
    const int at = report.indexOf(key);
    if (at < 0)
        return {};
    const int from = at + key.size();
    return report.mid(from, report.indexOf('\n', from) - from);
}

__attribute__((no_sanitize("address", "undefined"))) void writeThroughNull()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

// A fault names the address it touched; a signal that a process sent (abort, kill, a queued
// signal) names the sender instead, whose id the address field then holds.
TEST_F(CrashGuardTest, SentSignalsNameTheirSenderAndFaultsTheirAddress)
{
    enum Sender
    {
        None,
        Itself,
        Another
    };
    const struct
    {
        const char* what;
        void (*end)();
        const char* signal;
        Sender sender;
    } cases[] = {
        {"a write through null", writeThroughNull, "signal: 11 (SIGSEGV)", None},
        {"abort", [] { std::abort(); }, "signal: 6 (SIGABRT)", Itself},
        {"raise", [] { std::raise(SIGSEGV); }, "signal: 11 (SIGSEGV)", Itself},
        {"kill", [] { ::kill(::getpid(), SIGABRT); }, "signal: 6 (SIGABRT)", Itself},
        {"sigqueue", [] { ::sigqueue(::getpid(), SIGBUS, sigval{}); }, "signal: 7 (SIGBUS)", Itself},
        {"kill from another process",
            [] {
                const pid_t me = ::getpid();
                if (::fork() == 0) {
                    ::kill(me, SIGABRT);
                    ::_exit(0);
                }
                for (;;)
                    ::pause();
            },
            "signal: 6 (SIGABRT)", Another},
    };
    for (const auto& c : cases) {
        QFile::remove(CrashReportPath());
        EXPECT_DEATH(
            {
                CrashGuard guard;
                c.end();
            },
            "Crash dump saved")
            << c.what;
        const QByteArray report = read(CrashReportPath());
        EXPECT_TRUE(report.contains(QByteArray(c.signal) + "\n")) << c.what << "\n" << report.constData();
        const QByteArray process = reportField(report, "process: ");
        const QByteArray sender = reportField(report, "sent by process: ");
        ASSERT_FALSE(process.isEmpty()) << c.what;
        switch (c.sender) {
        case None:
            EXPECT_EQ(reportField(report, "address: "), "0x0") << c.what;
            EXPECT_TRUE(sender.isEmpty()) << c.what;
            break;
        case Itself:
            EXPECT_EQ(sender, process) << c.what;
            EXPECT_TRUE(reportField(report, "address: ").isEmpty()) << c.what;
            break;
        case Another:
            EXPECT_GT(sender.toLongLong(), 0) << c.what;
            EXPECT_NE(sender, process) << c.what;
            break;
        }
    }
}

// The backtrace would read the code at the faulting address, where there is none: the report is
// written whole all the same, its walk going on from where the call returns to.
TEST_F(CrashGuardTest, AFaultWhereNoCodeIsIsReportedWhole)
{
    EXPECT_DEATH(
        {
            CrashGuard guard;
            callNowhere();
        },
        "Unhandled exception! Crash dump saved.");
    const QByteArray report = read(CrashReportPath());
    EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)\naddress: 0x10\n")) << report.constData();
    EXPECT_TRUE(report.contains("backtrace:\n  no code at 0x10;")) << report.constData();
    EXPECT_TRUE(report.contains("threads:\n")) << report.constData();
    EXPECT_FALSE(report.contains("the walk through the stack faulted")) << report.constData();
}

// The thread that began the process's end is still reported when it faults; before, it waited
// for an end that nobody would finish (the alarm ends such a wait).
TEST_F(CrashGuardTest, AFaultDuringTheProcessEndItBeganIsReported)
{
    EXPECT_DEATH(
        {
            CrashGuard guard;
            ::alarm(10);
            Platform::beginProcessEnd();
            crash();
        },
        "Unhandled exception! Crash dump saved.");
    EXPECT_TRUE(read(CrashReportPath()).contains("signal: 11 (SIGSEGV)\n"));
}

// Links planted at the report's and the log's names are never written through; the report is
// made afresh, a regular file readable by its owner only, even where an old report was readable
// by all.
TEST_F(CrashGuardTest, ReportAndLogNeverFollowAPlantedLink)
{
    const QString victim = path("victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("untouched");
    }
    ASSERT_EQ(::symlink(qPrintable(victim), qPrintable(CrashReportPath())), 0);
    ASSERT_EQ(::symlink(qPrintable(victim), qPrintable(LogFilePath())), 0);
    EXPECT_DEATH(
        {
            CrashGuard guard;
            qInstallMessageHandler(LogMessageHandler);
            qCritical("a line that must not reach the victim");
            crash();
        },
        "Crash dump saved");
    EXPECT_EQ(read(victim), QByteArray("untouched"));
    struct stat info;
    ASSERT_EQ(::lstat(qPrintable(CrashReportPath()), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(read(CrashReportPath()).contains("signal: 11 (SIGSEGV)\n"));
    ASSERT_EQ(::lstat(qPrintable(LogFilePath()), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the log's link is left alone, not written through";

    // An old report readable by all is replaced by a private one.
    QFile::remove(CrashReportPath());
    {
        QFile old(CrashReportPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old report");
    }
    ::chmod(qPrintable(CrashReportPath()), 0644);
    EXPECT_DEATH(
        {
            CrashGuard guard;
            crash();
        },
        "Crash dump saved");
    ASSERT_EQ(::lstat(qPrintable(CrashReportPath()), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(read(CrashReportPath()).contains("old report"));
}

// A guard installed while the descriptor table is full opens nothing of what a report reads: the
// report, made at the crash in the room of one descriptor given back meanwhile, says under each
// heading why that part is missing.
TEST_F(CrashGuardTest, WhatCouldNotBeOpenedAtTheStartIsSaidUnderItsHeading)
{
    EXPECT_DEATH(
        {
            // Read once with room: in a build with the undefined-behaviour checker, the first
            // check of a settings object's type opens a pipe.
            DumpType();
            const int last = Testing::fillDescriptorTable(128);
            CrashGuard guard;
            ::close(last);
            crash();
        },
        "Crash dump saved");
    const QByteArray report = read(CrashReportPath());
    EXPECT_TRUE(report.contains("signal: 11 (SIGSEGV)\n")) << report.constData();
    EXPECT_TRUE(report.contains(
        "backtrace:\n  (the memory map cannot be read: EMFILE; the frames are given by address alone)\n"))
        << report.constData();
    EXPECT_TRUE(report.contains("open descriptors:\n  (cannot be read: /proc/self/fd was not opened at start-up: "
                                "EMFILE)\nprocess status:\n  (cannot be read: /proc/self/status was not opened at "
                                "start-up: EMFILE)\nthreads:\n  (cannot be read: /proc/self/task was not opened at "
                                "start-up: EMFILE)\n"))
        << report.constData();
}

// The swap file goes with the crash, not at the next start; a file that has since taken its name
// is left alone.
TEST_F(CrashGuardTest, RegisteredFileIsRemovedByTheHandler)
{
    const QString swap = path("Vemar-test.swap");
    const auto make = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(make(swap));
    EXPECT_DEATH(
        {
            Platform::removeFileOnCrash(swap.toStdString());
            CrashGuard guard;
            crash();
        },
        "Crash dump saved");
    EXPECT_FALSE(QFile::exists(swap));

    ASSERT_TRUE(make(swap));
    EXPECT_DEATH(
        {
            Platform::removeFileOnCrash(swap.toStdString());
            {
                QFile replacement(swap + ".new");
                if (replacement.open(QIODevice::WriteOnly))
                    replacement.write("someone else's");
            }
            ::rename(qPrintable(swap + ".new"), qPrintable(swap));
            CrashGuard guard;
            std::abort();
        },
        "Crash dump saved");
    EXPECT_EQ(read(swap), QByteArray("someone else's"));
    EXPECT_FALSE(Platform::removeFileOnCrash(path("missing").toStdString()));

    // The registered folder goes with what it holds; what a link in it leads to stays.
    const QString folder = path("Vemar-runtime-test");
    ASSERT_TRUE(QDir().mkpath(folder + "/cache"));
    ASSERT_TRUE(make(folder + "/cache/entry"));
    ASSERT_EQ(::symlink(qPrintable(swap), qPrintable(folder + "/link")), 0);
    EXPECT_DEATH(
        {
            Platform::removeFolderOnCrash(folder.toStdString());
            CrashGuard guard;
            crash();
        },
        "Crash dump saved");
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_EQ(read(swap), QByteArray("someone else's"));
}

// Removal is process-wide: after the last guard has gone, a fault takes the system's course and
// no report is written.
TEST_F(CrashGuardTest, RemovedGuardWritesNothing)
{
    EXPECT_DEATH(
        {
            {
                CrashGuard outer;
                CrashGuard inner;
            }
            crash();
        },
        "");
    EXPECT_FALSE(QFile::exists(CrashReportPath()));
}

} // namespace

namespace {

// How a report that cannot end is ended: a termination signal, or an end of Tendril's own.
enum class EndDuringReport
{
    TerminationSignal,
    BeginProcessEnd,
    CrashOnSmallStack,
};

// Standard error becomes a pipe that is full and that nobody empties: a crash report's line waits
// there its bound, and gives up.
void fillStandardError()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (::write(ends[1], block, sizeof block) > 0) { }
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDERR_FILENO);
}

// The handling from before the guard, which the report hands the crash to, never ends and waits for
// what never comes (as a debugger's might, or a sanitizer's meeting a lock nobody lets go): the
// report, as far as the ends can tell, is under way, and stands still.
// A crash on a thread whose alternate signal stack is small, as plug-in code's runtime may give
// its threads (8 KiB), with nothing writable below it: what its handler puts on that stack beyond
// the room faults there.
void crashOnSmallStack()
{
    constexpr std::size_t kSmallStack = 8 * 1024;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, page + kSmallStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED || ::mprotect(mapped, page, PROT_NONE) != 0)
        ::_exit(3);
    stack_t small = {};
    small.ss_sp = static_cast<char*>(mapped) + page;
    small.ss_size = kSmallStack;
    if (::sigaltstack(&small, nullptr) != 0)
        ::_exit(3);
    std::raise(SIGSEGV);
}

void waitForEver(int)
{
    for (;;)
        ::pause();
}

// What the earlier handling of a slow report does: it works on, longer than the ends' bound on a
// report that stands still (a sanitizer's report on a busy machine, naming its frames from the
// program's debugging data), and then ends the process itself, with this code.
constexpr int kEarlierHandlingEnd = 42;
constexpr auto kEarlierHandlingWork = std::chrono::seconds(8);

void workThenEnd(int)
{
    const auto began = std::chrono::steady_clock::now();
    volatile uint64_t sum = 0;
    while (std::chrono::steady_clock::now() - began < kEarlierHandlingWork)
        for (int i = 0; i < 1000; ++i)
            sum = sum + uint64_t(i);
    ::_exit(kEarlierHandlingEnd);
}

// Installs earlier as the handling of SIGSEGV before the guard. The termination signals wait for it
// on another thread.
void installEarlierHandler(void (*earlier)(int))
{
    struct sigaction action = {};
    action.sa_handler = earlier;
    sigemptyset(&action.sa_mask);
    for (const int termination : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, termination);
    ::sigaction(SIGSEGV, &action, nullptr);
}

class CrashReportBoundTest : public CrashGuardTest
{
protected:
    [[noreturn]] static void endWhileTheReportWaits(EndDuringReport end, void (*earlier)(int) = waitForEver)
    {
        ::alarm(60); // a hang ends by SIGALRM, which the test tells apart
        fillStandardError();
        installEarlierHandler(earlier);
        CrashGuard guard;
        Vemar::Platform::installTerminationCleanup();
        std::thread(crash).detach();
        const QString report = CrashReportPath();
        while (!read(report).contains("threads:\n"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (end == EndDuringReport::TerminationSignal)
            ::kill(::getpid(), SIGTERM);
        else if (end == EndDuringReport::CrashOnSmallStack)
            std::thread(crashOnSmallStack).detach();
        else
            Vemar::Platform::beginProcessEnd();
        for (;;)
            ::pause();
    }
};

// A crash report that cannot end (what it hands the crash to waits for ever; its line meets a full
// pipe too) holds neither a termination signal, nor another end, nor another crash for ever, and
// is not cut short by them at once: they wait for it, a few seconds, and then the process ends by
// the crash's signal, which the log tells, also from a crash's small alternate stack.
TEST_F(CrashReportBoundTest, AnEndDuringAReportWaitsABoundedTimeAndEndsByTheCrashsSignal)
{
    for (const EndDuringReport end :
        {EndDuringReport::TerminationSignal, EndDuringReport::BeginProcessEnd, EndDuringReport::CrashOnSmallStack}) {
        SCOPED_TRACE(static_cast<int>(end));
        QFile::remove(LogFilePath());
        // The last case's report would tell the next one's end to come before its crash does.
        QFile::remove(CrashReportPath());
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EXIT(endWhileTheReportWaits(end), ::testing::KilledBySignal(SIGSEGV), "");
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "the report was cut short";
        const QByteArray log = read(LogFilePath());
        EXPECT_TRUE(log.contains(" C: Unhandled exception! Crash dump saved.\r\n")) << log.constData();
        EXPECT_TRUE(log.contains(" C: The crash report made no progress for 5 s; the process ends by SIGSEGV\r\n"))
            << log.constData();
        EXPECT_TRUE(read(CrashReportPath()).contains("threads:\n"));
    }
}

// A crash report that goes on longer than that bound, working all along (what it hands the crash to
// works on, as a sanitizer's report does on a busy machine), is waited for to its own end, by a
// termination signal and by another end alike: the process ends as that report ends it, and no line
// says the report was cut short.
TEST_F(CrashReportBoundTest, AnEndDuringAReportThatGoesOnWaitsForItsEnd)
{
    for (const EndDuringReport end : {EndDuringReport::TerminationSignal, EndDuringReport::BeginProcessEnd}) {
        SCOPED_TRACE(static_cast<int>(end));
        QFile::remove(LogFilePath());
        QFile::remove(CrashReportPath());
        EXPECT_EXIT(endWhileTheReportWaits(end, workThenEnd), ::testing::ExitedWithCode(kEarlierHandlingEnd), "");
        const QByteArray log = read(LogFilePath());
        EXPECT_TRUE(log.contains(" C: Unhandled exception! Crash dump saved.\r\n")) << log.constData();
        EXPECT_FALSE(log.contains("The crash report")) << log.constData();
        EXPECT_TRUE(read(CrashReportPath()).contains("threads:\n"));
    }
}

} // namespace
