// `./run demo` without an image, run in two or three terminals at once in one checkout, as the
// README's first command: every run filters the bundled photograph exactly, none reads a copy of it
// that another run is writing, and the build in build/release never runs twice at once, also with a
// `./run bench` that builds there meanwhile; a run that waits for another's build says so, and one
// that waits while nothing is built does not. The script runs in a checkout of its own in the
// test's folder, whose build/release is made ready as CMake would leave it: its build of the demo is
// a rule that notes when it starts and ends (and takes a second, and waits for a file first when
// asked to), and its demo program is a script that runs the demo built here, noting that too.

#include "demo/DemoRun.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;
using Vemar::Testing::NamesIn;
using Vemar::Testing::SamplesNotInverted;

namespace {

// A script's text written to path, executable.
void writeScript(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(WriteBytes(path, text));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

class DemoRunScript : public DemoRun
{
protected:
    void SetUp() override
    {
        DemoRun::SetUp();
        checkout_ = images() + "/checkout";
        marks_ = images() + "/marks";
        namespace fs = std::filesystem;
        for (const std::string& folder : {checkout_ + "/resources/demo", checkout_ + "/build/release/tools/demo",
                 checkout_ + "/shims", marks_})
            fs::create_directories(folder);
        fs::copy_file(VEMAR_SOURCE_DIR "/run", checkout_ + "/run");
        fs::copy_file(VEMAR_SOURCE_DIR "/resources/demo/chelsea.png", photo());
        // The packages are there (./run installed them to build this test): the stamp says so; and
        // build/release was configured as the script configures it.
        const std::string release = checkout_ + "/build/release";
        ASSERT_EQ(shell("cd '" + checkout_ + "' && eval \"$(sed -n '/^packages=(/,/)/p' run)\""
                      + " && echo \"${packages[*]}\" > build/packages.stamp"
                      + " && eval \"$(sed -n '/^release_args=(/p' run)\""
                      + " && echo \"${release_args[*]}\" > build/release/configure.args"),
            0);
        ASSERT_NE(ReadBytes(release + "/configure.args"), "\n");
        // The build: with HOLD_BUILD set, it waits for that file once it has begun.
        ASSERT_TRUE(WriteBytes(release + "/build.ninja",
            "rule make\n  command = echo start >> build.log"
            " && i=0 && while [ -n \"$$HOLD_BUILD\" ] && [ ! -e \"$$HOLD_BUILD\" ] && [ $$i -lt 1200 ];"
            " do sleep 0.1; i=$$((i + 1)); done"
            " && sleep 1 && echo end >> build.log\n"
            "build tendril_demo: make\n"));
        // The demo: notes its start, waits for the run named by WAIT_FOR to begin its copy of the
        // photograph or its demo when asked to, and notes its end.
        writeScript(release + "/tools/demo/tendril_demo",
            "#!/bin/sh\n"
            "marks='" + marks_ + "'\n"
            "touch \"$marks/$RUN-started\"\n"
            "if [ -n \"$WAIT_FOR\" ]; then\n"
            "  i=0\n"
            "  while [ ! -e \"$marks/$WAIT_FOR-copying\" ] && [ ! -e \"$marks/$WAIT_FOR-started\" ] && [ $i -lt 1200 ]; do\n"
            "    sleep 0.1; i=$((i + 1))\n"
            "  done\n"
            "fi\n"
            "'" VEMAR_DEMO_PROGRAM "' \"$@\"\n"
            "code=$?\n"
            "touch \"$marks/$RUN-ended\"\n"
            "exit $code\n");
        // A cp that takes its time, as on a slow disk: it empties its destination first and, when
        // asked to, copies only once the run named by COPY_AFTER_END_OF has ended.
        writeScript(checkout_ + "/shims/cp",
            "#!/bin/sh\n"
            "marks='" + marks_ + "'\n"
            "touch \"$marks/$RUN-copying\"\n"
            "for last; do :; done\n"
            ": > \"$last\"\n"
            "if [ -n \"$COPY_AFTER_END_OF\" ]; then\n"
            "  i=0\n"
            "  while [ ! -e \"$marks/$COPY_AFTER_END_OF-ended\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
            "fi\n"
            "exec /bin/cp \"$@\"\n");
        // A ninja that, with HOLD_NINJA set, waits for that file before it begins, holding up the
        // run that called it; and a flock that notes each time it found the lock held. Both then run
        // the real program, found in the rest of the PATH.
        writeScript(checkout_ + "/shims/ninja",
            "#!/bin/sh\n"
            "marks='" + marks_ + "'\n"
            "touch \"$marks/$RUN-ninja\"\n"
            "i=0\n"
            "while [ -n \"$HOLD_NINJA\" ] && [ ! -e \"$HOLD_NINJA\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\n"
            "PATH=\"${PATH#*:}\" exec ninja \"$@\"\n");
        writeScript(checkout_ + "/shims/flock",
            "#!/bin/sh\n"
            "marks='" + marks_ + "'\n"
            "PATH=\"${PATH#*:}\" flock \"$@\"\n"
            "code=$?\n"
            "[ $code -eq 0 ] || echo held >> \"$marks/$RUN-lock-held\"\n"
            "exit $code\n");
    }

    // Runs a bash command; its exit code.
    static int shell(const std::string& command)
    {
        const int64_t pid = Vemar::Platform::spawnProcess("/bin/bash", {"-c", command});
        const auto code = Vemar::Platform::waitForExit(pid, 60000);
        return code ? *code : -1;
    }

    // Starts `./run demo` (or the command given) from the checkout's parent folder with the
    // variables given; its process id.
    int64_t startRun(const std::string& name, const std::string& variables, const std::string& command = "demo")
    {
        Vemar::Platform::ChildOptions options;
        options.stdoutPath = marks_ + "/" + name + ".out";
        options.stderrPath = options.stdoutPath;
        const std::string line
            = "cd '" + images() + "' && RUN=" + name + " " + variables + " exec bash checkout/run " + command;
        const int64_t pid = Vemar::Platform::spawnProcess("/bin/sh", {"-c", line}, options);
        EXPECT_GT(pid, 0);
        return pid;
    }
    std::string printedBy(const std::string& name) const { return ReadBytes(marks_ + "/" + name + ".out"); }
    std::string mark(const std::string& name) const { return marks_ + "/" + name; }

    // Waits for a mark; false when the bound passed first.
    bool waitForMark(const std::string& mark) const
    {
        return waitFor([&] { return ::access((marks_ + "/" + mark).c_str(), F_OK) == 0; });
    }
    // Waits until done() is true; false when the bound passed first.
    template <typename Done>
    static bool waitFor(Done done)
    {
        for (int i = 0; i < 1200; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string buildLog() const { return ReadBytes(checkout_ + "/build/release/build.log"); }

    // What each run left in build/release: the photograph's copy exact, the result its inverse,
    // no copy half made and no unfinished result; the build never ran twice at once.
    void expectRunsWentWell(int runs)
    {
        const std::string release = checkout_ + "/build/release";
        EXPECT_EQ(ReadBytes(release + "/chelsea.png"), ReadBytes(photo()));
        EXPECT_EQ(SamplesNotInverted(QImage(QString::fromStdString(photo())), release + "/chelsea-filtered.png"), 0);
        for (const std::string& name : NamesIn(release))
            EXPECT_TRUE(name[0] != '.' || name.rfind(".ninja_", 0) == 0) << "left in build/release: " << name;
        std::string builds;
        for (int i = 0; i < runs; ++i)
            builds += "start\nend\n";
        EXPECT_EQ(buildLog(), builds) << "the build ran twice at once";
        // The mark of a build under way goes with it.
        EXPECT_EQ(NamesIn(checkout_ + "/build"), (std::vector<std::string>{"packages.stamp", "release", "release.lock"}));
    }

    std::string photo() const { return checkout_ + "/resources/demo/chelsea.png"; }
    const std::string& checkout() const { return checkout_; }

private:
    std::string checkout_;
    std::string marks_;
};

TEST_F(DemoRunScript, ThreeRunsAtOnceEachFilterTheBundledPhotograph)
{
    std::vector<int64_t> runs;
    for (const char* name : {"first", "second", "third"})
        runs.push_back(startRun(name, ""));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string name = i == 0 ? "first" : i == 1 ? "second" : "third";
        EXPECT_EQ(finish(runs[i]), 0) << name << ":\n" << printedBy(name);
        EXPECT_NE(printedBy(name).find("Result written to " + checkout() + "/build/release/chelsea-filtered.png"),
            std::string::npos)
            << printedBy(name);
    }
    expectRunsWentWell(3);
}

// The second run copies the photograph slowly while the first one's demo reads it: the first is
// held until the second has begun its copy (or, with nothing to copy, its demo), and the second's
// copy waits for the first's end.
TEST_F(DemoRunScript, ACopyBeingMadeIsNeverTheOneAnotherRunReads)
{
    const std::string shims = "PATH='" + checkout() + "/shims':\"$PATH\"";
    const int64_t first = startRun("first", shims + " WAIT_FOR=second");
    ASSERT_TRUE(waitForMark("first-started")) << printedBy("first");
    const int64_t second = startRun("second", shims + " COPY_AFTER_END_OF=first");
    EXPECT_EQ(finish(first), 0) << printedBy("first");
    EXPECT_EQ(finish(second), 0) << printedBy("second");
    expectRunsWentWell(2);
}

// A bench builds build/release with the demo's configuration, under the same lock: one that starts
// while a demo builds waits for it, and says so, and builds once it is done.
TEST_F(DemoRunScript, ABenchWaitsForTheBuildOfADemo)
{
    const std::string hold = mark("hold");
    const int64_t demo = startRun("demo", "HOLD_BUILD='" + hold + "'");
    ASSERT_TRUE(waitFor([&] { return buildLog() == "start\n"; })) << printedBy("demo");
    const int64_t bench = startRun("bench", "", "bench none");
    const std::string waiting = "== waiting for the build of another ./run demo in this checkout (build/release)\n";
    // The bench says that it waits, or begins a build of its own beside the demo's.
    EXPECT_TRUE(waitFor([&] { return printedBy("bench").find(waiting) != std::string::npos || buildLog() != "start\n"; }))
        << printedBy("bench");
    ASSERT_TRUE(WriteBytes(hold, ""));
    EXPECT_EQ(finish(demo), 0) << printedBy("demo");
    // No program of its own matches "none": it ends there, once it has built.
    EXPECT_EQ(finish(bench), 2) << printedBy("bench");
    EXPECT_NE(printedBy("bench").find(waiting), std::string::npos) << printedBy("bench");
    EXPECT_NE(printedBy("bench").find("no benchmark program's name holds any of: none"), std::string::npos)
        << printedBy("bench");
    std::remove(hold.c_str());
    expectRunsWentWell(2);
}

// A run that finds the lock held while its holder only finds that nothing is to be built waits
// without a word: the waiting line is for a build under way. The first run is held in its ninja,
// which has nothing to do, until the second has found the lock held twice.
TEST_F(DemoRunScript, AWaitWhileNothingIsBuiltIsNotToldAsOne)
{
    // A build that makes its target, which the next one then finds up to date.
    ASSERT_TRUE(WriteBytes(checkout() + "/build/release/build.ninja",
        "rule make\n  command = echo start >> build.log && echo end >> build.log && touch tendril_demo\n"
        "build tendril_demo: make\n"));
    EXPECT_EQ(finish(startRun("build", "")), 0) << printedBy("build");
    const std::string build = buildLog();
    ASSERT_EQ(build, "start\nend\n");
    const std::string shims = "PATH='" + checkout() + "/shims':\"$PATH\"";
    const std::string hold = mark("hold");
    const int64_t first = startRun("first", shims + " HOLD_NINJA='" + hold + "'");
    ASSERT_TRUE(waitForMark("first-ninja")) << printedBy("first");
    const int64_t second = startRun("second", shims);
    // Twice, or told at once (and then waiting without another look).
    EXPECT_TRUE(waitFor([&] {
        return ReadBytes(mark("second-lock-held")) == "held\nheld\n" || printedBy("second").find("waiting") != std::string::npos;
    })) << printedBy("second");
    ASSERT_TRUE(WriteBytes(hold, ""));
    EXPECT_EQ(finish(first), 0) << printedBy("first");
    EXPECT_EQ(finish(second), 0) << printedBy("second");
    std::remove(hold.c_str());
    for (const std::string name : {"first", "second"})
        EXPECT_EQ(printedBy(name).find("waiting"), std::string::npos) << printedBy(name);
    EXPECT_EQ(buildLog(), build) << "a build ran again";
}

} // namespace
