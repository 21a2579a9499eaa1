// The removals an end makes: the registered file, and the registered folder with a tree in it, go
// whatever the descriptor table holds by then (plug-in code may have filled it).

#include "platform/EndRemovals.h"
#include "support/FreshFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;
namespace fs = std::filesystem;

namespace {

using EndRemovalsTest = Vemar::Testing::FreshFolderTest;

TEST_F(EndRemovalsTest, AFullDescriptorTableKeepsNothingBehind)
{
    const std::string file = root_ + "/Vemar-3.swap";
    const std::string folder = root_ + "/Vemar-runtime-full";
    fs::create_directories(folder + "/a/b/c/d/e");
    fs::create_directories(folder + "/f/g");
    {
        std::ofstream(folder + "/a/b/c/d/e/file") << "deep";
    }
    {
        std::ofstream(file) << "swap";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The registering process ends here, as Tendril's end would.
        if (!removeFileOnCrash(file) || !removeFolderOnCrash(folder))
            ::_exit(2);
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) { }
        if (errno != EMFILE)
            ::_exit(3);
        removeRegisteredFileAndFolder();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder)) << "left with the table full";
}

} // namespace
