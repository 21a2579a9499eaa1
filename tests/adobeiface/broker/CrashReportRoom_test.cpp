// A crash report whose folder's file system fills during the run (a small tmpfs over the log
// folder, in a mount namespace of this test program's own): the report is said saved only when every
// byte of it was written. With no room left at the crash, or room for the start of it, the file is
// removed and the line says how much of the report the file system took, and why, on standard error
// (the log, in the same full folder, cannot take it either).

#include "PeerConversation.h"
#include "ProcessEndFixture.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace Vemar;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

constexpr int kEndBound = 60000; // guard against a hang, not a measurement

class CrashReportRoomTest : public Testing::ProcessEndTest
{
protected:
    void TearDown() override
    {
        if (mounted_)
            ::umount2(logFolder().c_str(), MNT_DETACH);
        ProcessEndTest::TearDown();
    }
    std::string logFolder() const { return folder() + "/VEMAR"; }
    // A tmpfs of 1 MiB over the log folder, seen by this process and what it starts; empty, or why
    // there is none.
    std::string mountSmallFolder()
    {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", logFolder().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
            return std::string("no tmpfs here: ") + std::strerror(errno);
        mounted_ = true;
        return {};
    }
    // Fills the log folder's file system but for room bytes; false when it would not fill.
    bool fillBut(std::size_t room)
    {
        const std::string filler = logFolder() + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> page(4096, 'x');
        while (::write(fd, page.data(), page.size()) > 0) { }
        const bool full = errno == ENOSPC;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const bool cut = ::ftruncate(fd, size - off_t(room)) == 0;
        ::close(fd);
        return full && cut;
    }

private:
    bool mounted_ = false;
};

TEST_F(CrashReportRoomTest, AReportTheFileSystemDidNotTakeWholeIsNotSaidSaved)
{
    const std::string why = mountSmallFolder();
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const std::size_t room : {std::size_t(0), std::size_t(4096)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        std::remove((logFolder() + "/filler").c_str());
        std::remove(crashPath().c_str());
        setenv("VEMAR_PROBE_ACTION", "crash", 1);
        TessalyPeer peer;
        peer.tendrilOptions.stderrPath = stderrPath();
        ASSERT_TRUE(Testing::startAndLoad(peer, "PluginMain", VEMAR_PROBE_PLUGIN_PATH));
        // The report's file and the log are made; now the folder fills, as another program's
        // files fill it during the run.
        ASSERT_TRUE(fillBut(room));
        peer.writeAbout(0);
        peer.post();
        const auto end = peer.waitTendrilEnd(kEndBound);
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        EXPECT_NE(end->shellCode(), 0);
        const std::string said = readFile(stderrPath());
        EXPECT_EQ(said.find("Crash dump saved"), std::string::npos) << said;
        const std::regex lost("Unable to write dump: " + crashPath()
            + " took (\\d+) of its (\\d+) bytes \\(ENOSPC\\), so it was removed");
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(said, counts, lost)) << said;
        const long took = std::stol(counts[1]);
        const long meant = std::stol(counts[2]);
        EXPECT_LT(took, meant);
        EXPECT_LE(took, long(room)) << said;
        EXPECT_FALSE(exists(crashPath())) << "a report that lacks bytes was left";
    }
}

} // namespace
