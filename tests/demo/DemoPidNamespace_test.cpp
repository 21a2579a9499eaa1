// The demo started as a sandbox usually starts a command: as the first or the second process of a
// process-id namespace of its own whose /proc is still the host's (unshare --pid --fork without
// --mount-proc), where the number /proc gives a process is not its id and the /proc entry of an id
// is another process's. The demo and Tendril know their threads, children and each other there as
// anywhere: the run ends with its result, as it would outside.

#include "demo/DemoRun.h"
#include "support/SavedVariable.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vemar::Testing::DemoImages;
using Vemar::Testing::DemoRun;

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// The unshare program's options for a namespace of its own: the superuser's own, anyone else's
// inside a user namespace in which they are the superuser.
std::vector<std::string> namespaceOptions()
{
    std::vector<std::string> options;
    if (::geteuid() != 0)
        options = {"--user", "--map-root-user"};
    options.insert(options.end(), {"--pid", "--fork"});
    return options;
}

class DemoPidNamespace : public DemoRun
{
protected:
    // Empty where such a namespace can be made here, else why not.
    std::string refusal()
    {
        std::vector<std::string> probe = namespaceOptions();
        probe.push_back("/bin/true");
        Vemar::Platform::ChildOptions options;
        options.stderrPath = folder() + "/unshare.txt";
        const auto code = Vemar::Platform::waitForExit(Vemar::Platform::spawnProcess(kUnshare, probe, options), 60000);
        const std::string said = readFile(options.stderrPath);
        std::remove(options.stderrPath.c_str());
        if (code == 0)
            return {};
        return "unshare " + std::to_string(code.value_or(-1)) + ": " + said;
    }
};

TEST_F(DemoPidNamespace, TheRunEndsWithItsResultAsProcessOneAndTwo)
{
    if (const std::string refused = refusal(); !refused.empty())
        GTEST_SKIP() << "no process-id namespace here (" << refused << ")";
    // The leak checker stops a process's threads through the /proc entry of its id, which there is
    // another process's: it cannot run in such a namespace, and leaks are the other tests' matter.
    const Vemar::Testing::SavedVariable asan("ASAN_OPTIONS");
    const char* current = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(current != nullptr ? current : "") + ":detect_leaks=0").c_str(), 1);
    // The demo as the namespace's first process; then as its second, after a shell that waits for
    // it (a shell would run a lone command in its own place).
    const std::vector<std::string> shell{"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
    for (const int place : {1, 2}) {
        SCOPED_TRACE("the demo as process " + std::to_string(place));
        std::vector<std::string> through{kUnshare};
        for (const std::string& option : namespaceOptions())
            through.push_back(option);
        if (place == 2)
            through.insert(through.end(), shell.begin(), shell.end());
        const std::string result = path("interlaced-filtered.png");
        const int code = finish(start(fixture("interlaced.png"), through));
        const std::string output = printed();
        ASSERT_EQ(code, 0) << output;
        expectQuiet(output);
        const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(out.size(), QSize(kFixtureWidth, kFixtureHeight));
        int wrong = 0;
        for (int y = 0; y < kFixtureHeight; ++y) {
            for (int x = 0; x < kFixtureWidth; ++x) {
                const std::array<uint8_t, 3> in = FixtureRgb(x, y);
                const QRgb p = out.pixel(x, y);
                wrong += qRed(p) != 255 - in[0] || qGreen(p) != 255 - in[1] || qBlue(p) != 255 - in[2] ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        std::remove(result.c_str());
    }
}

} // namespace
