// `./run demo` without an image, run in two or three terminals at once in one checkout, as the
// README's first command: every run filters the bundled photograph exactly, none reads a copy of it
// that another run is writing, and the build in build/release never runs twice at once. The script
// runs in a checkout of its own in the test's folder, whose build/release is made ready as CMake
// would leave it: its build of the demo is a rule that notes when it starts and ends (and takes a
// second), and its demo program is a script that runs the demo built here, noting that too.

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
        // The packages are there (./run installed them to build this test): the stamp says so.
        ASSERT_EQ(shell("cd '" + checkout_ + "' && eval \"$(sed -n '/^packages=(/,/)/p' run)\""
                      + " && echo \"${packages[*]}\" > build/packages.stamp"),
            0);
        const std::string release = checkout_ + "/build/release";
        ASSERT_TRUE(WriteBytes(release + "/configure.args", "-DCMAKE_BUILD_TYPE=Release -DVEMAR_TESTS=OFF\n"));
        ASSERT_TRUE(WriteBytes(release + "/build.ninja",
            "rule make\n  command = echo start >> build.log && sleep 1 && echo end >> build.log\n"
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
    }

    // Runs a bash command; its exit code.
    static int shell(const std::string& command)
    {
        const int64_t pid = Vemar::Platform::spawnProcess("/bin/bash", {"-c", command});
        const auto code = Vemar::Platform::waitForExit(pid, 60000);
        return code ? *code : -1;
    }

    // Starts `./run demo` from the checkout's parent folder with the variables given; its process id.
    int64_t startRun(const std::string& name, const std::string& variables)
    {
        Vemar::Platform::ChildOptions options;
        options.stdoutPath = marks_ + "/" + name + ".out";
        options.stderrPath = options.stdoutPath;
        const std::string command
            = "cd '" + images() + "' && RUN=" + name + " " + variables + " exec bash checkout/run demo";
        const int64_t pid = Vemar::Platform::spawnProcess("/bin/sh", {"-c", command}, options);
        EXPECT_GT(pid, 0);
        return pid;
    }
    std::string printedBy(const std::string& name) const { return ReadBytes(marks_ + "/" + name + ".out"); }

    // Waits for a mark; false when the bound passed first.
    bool waitForMark(const std::string& mark) const
    {
        for (int i = 0; i < 1200; ++i) {
            if (::access((marks_ + "/" + mark).c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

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
        EXPECT_EQ(ReadBytes(release + "/build.log"), builds) << "the build ran twice at once";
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

} // namespace
