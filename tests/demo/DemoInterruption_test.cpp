// Ctrl-C (SIGINT), SIGTERM or SIGHUP during a run: the demo stops Tendril (which removes its swap
// file), removes the exchange's mapping and semaphores and the unfinished result, keeps an earlier
// result as it was, and ends with 128 + the signal, told as an interruption and nothing else, even
// when its standard output is a pipe nobody reads. The inputs (an RGB PNG written by Qt, a CMYK
// JPEG by libjpeg) are large enough that the run is still going when the signal comes.

#include "demo/DemoRun.h"
#include "platform/ProcessTable.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::ChildrenOf;
using Vemar::Testing::DemoRun;
using Vemar::Testing::ExchangeLeftovers;
using Vemar::Testing::HeldExchange;
using Vemar::Testing::NamesIn;
using Vemar::Testing::NoiseImage;

namespace {

using Names = std::vector<std::string>;

// Who gets the signal, and when.
enum class Sent
{
    ToTheDemo, // the demo alone (an IDE's stop button): it stops Tendril itself
    // Tendril first, then the demo: a Ctrl-C reaches the whole process group, and Tendril's end
    // may break the exchange before the demo's own signal is taken. The demo is held with SIGSTOP
    // until Tendril has ended and its own signal waits for it, as the kernel sends the two at once:
    // whichever of the broken exchange and the signal the demo then sees first, the run ends as
    // the interruption it is.
    TendrilFirst,
    // The demo alone, once Tendril has ended by itself after its last message (the demo is held
    // with SIGSTOP until then): there is no Tendril left to stop.
    AfterTendrilsEnd,
};

struct InterruptCase
{
    int signal;
    const char* input;
    const char* after; // what the demo has printed when the signal is sent
    Sent sent;
    const char* aboutTendril; // what the demo says it did to Tendril; null: not looked at
};

const InterruptCase kCases[] = {
    {SIGTERM, "photo.png", "Tessaly: mapping", Sent::ToTheDemo, nullptr}, // Tendril starts
    {SIGINT, "photo.png", "progress ", Sent::ToTheDemo, ", Tendril stopped (exit code 143)"}, // the filter runs
    {SIGINT, "photo.png", "progress ", Sent::TendrilFirst, nullptr},
    {SIGHUP, "photo.png", "progress ", Sent::TendrilFirst, nullptr},
    {SIGINT, "photo.png", "Tendril: result", Sent::AfterTendrilsEnd, ", Tendril had already ended"}, // result back
    {SIGHUP, "photo.png", "writing", Sent::ToTheDemo, nullptr}, // the result is being written
    {SIGTERM, "print.jpg", "to sRGB", Sent::AfterTendrilsEnd, ", Tendril had already ended"}, // CMYK to sRGB
};

// Whether the process has ended and waits to be reaped.
bool isZombie(int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Sends the case's signal as it says.
void sendSignal(const InterruptCase& c, int64_t demo, const std::vector<int64_t>& tendril)
{
    if (c.sent == Sent::ToTheDemo) {
        ASSERT_EQ(::kill(pid_t(demo), c.signal), 0);
        return;
    }
    ASSERT_EQ(::kill(pid_t(demo), SIGSTOP), 0);
    if (c.sent == Sent::TendrilFirst) {
        for (const int64_t child : tendril)
            ASSERT_EQ(::kill(pid_t(child), c.signal), 0);
    }
    for (const int64_t child : tendril)
        for (int i = 0; i < 20000 && !isZombie(child); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const int64_t child : tendril)
        ASSERT_TRUE(isZombie(child)) << "Tendril " << child << " did not end";
    ASSERT_EQ(::kill(pid_t(demo), c.signal), 0);
    ASSERT_EQ(::kill(pid_t(demo), SIGCONT), 0);
}

TEST_F(DemoRun, ASignalUndoesTheRunAndEndsWith128PlusIt)
{
    ASSERT_TRUE(NoiseImage(2400, 1600, 3).save(QString::fromStdString(path("photo.png"))));
    ASSERT_TRUE(WriteJpeg(
        path("print.jpg"), CmykJpegSpec(1200, 800, 90), [](int x, int y, int c) { return uint8_t(x * (c + 1) + y); }));

    for (const InterruptCase& c : kCases) {
        SCOPED_TRACE(
            std::string(strsignal(c.signal)) + " after \"" + c.after + "\", case " + std::to_string(&c - kCases));
        const std::string name = c.input;
        const std::string result = path(name.substr(0, name.rfind('.')) + "-filtered.png");
        ASSERT_TRUE(WriteBytes(result, "an earlier result"));
        const std::vector<std::string> before = files();
        const int64_t pid = start(path(c.input));
        ASSERT_TRUE(waitForPrinted(pid, c.after)) << printed();
        const std::vector<int64_t> tendril = ChildrenOf(pid);
        sendSignal(c, pid, tendril);
        EXPECT_EQ(finish(pid), 128 + c.signal) << printed();
        const std::string output = printed();
        const std::string interrupted = std::string("\nInterrupted by SIG") + sigabbrev_np(c.signal);
        EXPECT_NE(output.find(interrupted), std::string::npos) << output;
        if (c.aboutTendril != nullptr) {
            EXPECT_NE(output.find(interrupted + c.aboutTendril + ","), std::string::npos) << output;
        }
        for (const char* other : {"Result written", "demo failed", "Tendril's log", "Tendril ended"})
            EXPECT_EQ(output.find(other), std::string::npos) << output;

        EXPECT_EQ(files(), before) << "an unfinished result stayed";
        EXPECT_EQ(ReadBytes(result), "an earlier result");
        EXPECT_EQ(ExchangeLeftovers(pid), Names{}) << "the exchange's names stayed in /dev/shm";
        EXPECT_EQ(NamesIn(tempPath()), Names{}) << "Tendril's swap file stayed";
        for (const int64_t child : tendril)
            EXPECT_NE(::kill(pid_t(child), 0), 0) << "Tendril " << child << " still runs or was not reaped";
        std::remove(result.c_str());
    }
}

// Standard output a pipe its reader leaves full, from the start or once the filter runs: the
// demo's print waits there, holding the stream's lock. A signal still undoes the run and ends the
// demo with 128 + it; the interruption's line, which finds no room, is given up after its wait.
struct FullOutputCase
{
    int signal;
    const char* readUntil; // what the demo prints before its standard output is left full; null: full from the start
};

const FullOutputCase kFullOutputCases[] = {
    {SIGTERM, nullptr}, // the demo waits at its first line, before Tendril starts
    {SIGINT, "progress "}, // it waits while the filter runs in Tendril
};

// Fills the pipe whose writing end is fd through an open of its own that does not wait (fd's open
// file, which the demo shares, keeps its flags); false when it could not.
bool FillPipe(int fd)
{
    const int twin = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (twin < 0)
        return false;
    const std::string bytes(4096, 'x');
    // Whole pages first, then single bytes into what the last one leaves.
    bool full = true;
    for (const std::size_t size : {bytes.size(), std::size_t(1)}) {
        while (::write(twin, bytes.data(), size) > 0) { }
        full = full && errno == EAGAIN;
    }
    ::close(twin);
    return full;
}

// Reads the pipe until text has come; false when the demo ended or the bound passed first.
bool ReadUntil(int fd, const std::string& text, int64_t pid, std::string& read)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (read.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || isZombie(pid))
            return false;
        struct pollfd readable = {fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&readable, 1, 50) == 1) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            read.append(buffer, std::size_t(n));
        }
    }
    return true;
}

// Whether a thread of the process waits to write to a pipe, as far as the kernel tells.
bool WaitsToWriteToAPipe(int64_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    for (const std::string& task : NamesIn(tasks)) {
        std::ifstream wchan(tasks + task + "/wchan");
        std::string where;
        if (wchan >> where && where.find("pipe_write") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(DemoRun, ASignalEndsTheDemoWhoseStandardOutputIsLeftFull)
{
    ASSERT_TRUE(NoiseImage(2400, 1600, 3).save(QString::fromStdString(path("photo.png"))));
    const std::string result = path("photo-filtered.png");
    for (const FullOutputCase& c : kFullOutputCases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", full " + (c.readUntil ? "once the filter runs" : "at once"));
        ASSERT_TRUE(WriteBytes(result, "an earlier result"));
        const std::vector<std::string> before = files();
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        if (c.readUntil == nullptr) {
            ASSERT_TRUE(FillPipe(output[1]));
        }
        printTo(output[1]);
        const int64_t pid = start(path("photo.png"));
        printTo(-1);
        if (c.readUntil != nullptr) {
            std::string read;
            EXPECT_TRUE(ReadUntil(output[0], c.readUntil, pid, read)) << read << printed();
            EXPECT_TRUE(FillPipe(output[1]));
        }
        // Sent once the demo waits on the pipe (the signal would find it there a moment later).
        for (int i = 0; i < 20000 && !WaitsToWriteToAPipe(pid) && !isZombie(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<int64_t> tendril = ChildrenOf(pid);
        if (c.readUntil != nullptr) {
            EXPECT_EQ(tendril.size(), 1u) << "Tendril does not run";
        }
        ASSERT_EQ(::kill(pid_t(pid), c.signal), 0);
        const int code = finish(pid, 60000);
        if (code == -1) {
            // Ended here, so that the next case and the next test find nothing of it.
            ::kill(pid_t(pid), SIGKILL);
            for (const int64_t child : tendril)
                ::kill(pid_t(child), SIGKILL);
            finish(pid);
            for (const std::string& name : ExchangeLeftovers(pid))
                ::unlink(("/dev/shm/" + name).c_str());
        }
        EXPECT_EQ(code, 128 + c.signal) << printed();
        EXPECT_EQ(printed().find("demo failed"), std::string::npos) << printed();
        EXPECT_EQ(files(), before) << "an unfinished result stayed";
        EXPECT_EQ(ReadBytes(result), "an earlier result");
        EXPECT_EQ(ExchangeLeftovers(pid), Names{}) << "the exchange's names stayed in /dev/shm";
        EXPECT_EQ(NamesIn(tempPath()), Names{}) << "a swap file stayed";
        for (const int64_t child : tendril)
            EXPECT_NE(::kill(pid_t(child), 0), 0) << "Tendril " << child << " still runs or was not reaped";
        ::close(output[0]);
        ::close(output[1]);
        for (const std::string& name : files())
            if (name != "photo.png")
                std::remove(path(name).c_str());
    }
}

// A demo killed outright (kill -9, the out-of-memory killer) undoes nothing: the next run removes
// what it left (its exchange's names, its swap file and its unfinished result) and says so. What
// tells an unfinished result it left from a running demo's is the lock a running demo holds on it,
// whatever process and scope its name gives: one of another scope (a demo that was process 1 of a
// container's namespace) goes, one held stays though its name gives a process that no longer runs,
// and a hidden file that only looks like one stays. (The tessaly room's tests show the names'
// removal alone: here another demo running meanwhile may take them first.)
TEST_F(DemoRun, TheNextRunRemovesWhatAKilledDemoLeft)
{
    ASSERT_TRUE(NoiseImage(2400, 1600, 3).save(QString::fromStdString(path("photo.png"))));
    const int64_t killed = start(path("photo.png"));
    ASSERT_TRUE(waitForPrinted(killed, "progress ")) << printed();
    const std::vector<int64_t> tendril = ChildrenOf(killed);
    const std::string scope = Vemar::Platform::processIdScope();
    ASSERT_EQ(scope.size(), 16u);
    const std::string unfinishedStart = ".photo-filtered.png." + scope + "." + std::to_string(killed) + ".";
    std::string unfinished;
    for (const std::string& name : files())
        if (name.rfind(unfinishedStart, 0) == 0)
            unfinished = name;
    ASSERT_FALSE(unfinished.empty()) << "the running demo has no unfinished result";
    const int running = ::open(path(unfinished).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(running, LOCK_EX | LOCK_NB), 0) << "the running demo holds no lock on its unfinished result";
    ::close(running);
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    EXPECT_EQ(finish(killed), 128 + SIGKILL);
    // Tendril sees its Tessaly gone and ends by itself.
    for (const int64_t child : tendril)
        for (int i = 0; i < 2000 && ::kill(pid_t(child), 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Names afterTheKill = files();
    ASSERT_NE(std::find(afterTheKill.begin(), afterTheKill.end(), unfinished), afterTheKill.end())
        << "the killed demo left no unfinished result";
    std::vector<std::string> swapFiles;
    for (const std::string& name : NamesIn(tempPath()))
        if (name.rfind("Vemar-", 0) == 0)
            swapFiles.push_back(tempPath() + "/" + name);
    ASSERT_FALSE(swapFiles.empty()) << "the killed demo left no swap file";

    const std::string held = ".photo-filtered.png." + scope + "." + std::to_string(killed) + ".Ab12Cd";
    const std::string lookalike = ".photo-filtered.png." + scope + "." + std::to_string(killed) + ".Ab12Cd.keep";
    const std::string ofProcessOne = ".photo-filtered.png.0123456789abcdef.1.Ab12Cd";
    ASSERT_TRUE(WriteBytes(path(held), "a running demo's unfinished result"));
    ASSERT_TRUE(WriteBytes(path(lookalike), "someone else's"));
    ASSERT_TRUE(WriteBytes(path(ofProcessOne), "a killed container's unfinished result"));
    const int holder = ::open(path(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    std::string output;
    const int code = run(path("photo.png"), output);
    ::close(holder);
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(output.find("Removed what a demo that no longer runs left behind:\n"), std::string::npos) << output;
    for (const std::string& name : {unfinished, ofProcessOne})
        EXPECT_NE(output.find("  removed: the unfinished result " + path(name) + "\n"), std::string::npos) << output;
    for (const std::string& swap : swapFiles)
        EXPECT_NE(output.find("  removed: the swap file " + swap + "\n"), std::string::npos) << output;
    // Gone, through this run or another demo's running meanwhile.
    EXPECT_EQ(ExchangeLeftovers(killed), Names{});
    Names left{held, lookalike, "photo-filtered.png", "photo.png"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files(), left);
}

// A demo whose process this run cannot see (another process-id namespace that shares /dev/shm, a
// sandboxed run) is to it as one that no longer runs, but it holds its exchange's mapping: the
// start-up's clean-up leaves its names alone, and says nothing of them.
TEST_F(DemoRun, TheNextRunLeavesTheExchangeOfADemoItCannotSee)
{
    const int64_t ended = Vemar::Platform::spawnProcess("/bin/true", {});
    ASSERT_EQ(Vemar::Platform::waitForExit(ended, 20000), 0);
    const HeldExchange unseen(ended);
    ASSERT_TRUE(unseen.held());
    std::vector<ino_t> before;
    for (const std::string& name : unseen.paths()) {
        struct stat info;
        ASSERT_EQ(::lstat(name.c_str(), &info), 0) << name;
        before.push_back(info.st_ino);
    }
    std::string output;
    ASSERT_EQ(run(fixture("trns.png"), output), 0) << output;
    EXPECT_EQ(output.find(unseen.name()), std::string::npos) << output;
    for (std::size_t k = 0; k < before.size(); ++k) {
        struct stat info;
        EXPECT_EQ(::lstat(unseen.paths()[k].c_str(), &info), 0) << unseen.paths()[k];
        EXPECT_EQ(info.st_ino, before[k]) << unseen.paths()[k];
    }
}

// A demo that was process 1 of its process-id namespace (a container's first process) and was
// killed leaves an exchange named with process 1, which runs everywhere: what tells it from a live
// demo's is that nobody holds its mapping. The next run removes it. (The tessaly room's tests show
// that a held one stays, whatever process id it names.)
TEST_F(DemoRun, TheNextRunRemovesAnUnheldExchangeOfProcessOne)
{
    const std::string name = "vemar_peer_1_" + std::to_string(700000 + ::getpid() % 100000);
    const std::vector<std::string> paths{
        "/dev/shm/" + name, "/dev/shm/sem." + name + "_master", "/dev/shm/sem." + name + "_slave"};
    const int fd = ::open(paths[0].c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << paths[0];
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    for (const char* end : {"_master", "_slave"}) {
        sem_t* semaphore = ::sem_open(("/" + name + end).c_str(), O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(semaphore, SEM_FAILED) << name << end;
        ::sem_close(semaphore);
    }
    std::string output;
    const int code = run(fixture("trns.png"), output);
    std::vector<std::string> left;
    for (const std::string& path : paths)
        if (::access(path.c_str(), F_OK) == 0 && ::unlink(path.c_str()) == 0)
            left.push_back(path);
    ASSERT_EQ(code, 0) << output;
    // Gone, through this run or another demo's running meanwhile.
    EXPECT_EQ(left, std::vector<std::string>{}) << output;
}

// A signal after the result was put in place: the demo says that the result is complete and where,
// instead of claiming that an earlier result stayed. The Tendril it starts here is a stand-in that
// runs the real one and then lingers, so that the demo is still waiting for it when the signal
// comes.
TEST_F(DemoRun, ASignalAfterTheResultIsInPlaceSaysSo)
{
    const std::string program = folder() + "/lingering-tendril";
    ASSERT_TRUE(WriteBytes(program, std::string("#!/bin/sh\n\"") + VEMAR_TENDRIL_PATH + "\" \"$@\"\nexec sleep 60\n"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const Vemar::Testing::SavedVariable saved("VEMAR_DEMO_TENDRIL");
    setenv("VEMAR_DEMO_TENDRIL", program.c_str(), 1);

    const std::string input = fixture("trns.png");
    const std::string result = path("trns-filtered.png");
    ASSERT_TRUE(WriteBytes(result, "an earlier result"));
    const int64_t pid = start(input);
    ASSERT_TRUE(waitForPrinted(pid, "Result written to")) << printed();
    const std::vector<int64_t> tendril = ChildrenOf(pid);
    ASSERT_EQ(::kill(pid_t(pid), SIGINT), 0);
    EXPECT_EQ(finish(pid), 128 + SIGINT) << printed();
    const std::string output = printed();
    EXPECT_NE(output.find("Interrupted by SIGINT after the result was complete: it is in place at " + result),
        std::string::npos)
        << output;
    EXPECT_EQ(files(), (Names{"trns-filtered.png", "trns.png"}));
    EXPECT_EQ(QImage(QString::fromStdString(result)).size(), QSize(kFixtureWidth, kFixtureHeight));
    EXPECT_EQ(ExchangeLeftovers(pid), Names{});
    for (const int64_t child : tendril)
        EXPECT_NE(::kill(pid_t(child), 0), 0) << "Tendril " << child << " still runs or was not reaped";
}

} // namespace
