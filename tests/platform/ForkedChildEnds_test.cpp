// A child forked from a process (plug-in code that starts a program, whose exec failed) and then
// ends through the process's destructors or cleanup: what the parent made stays the parent's, for
// only the process that made a file or folder removes it.

#include "platform/EndRemovals.h"
#include "platform/LockedFile.h"
#include "platform/LockedFolder.h"
#include "support/FreshFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vemar::Platform;
namespace fs = std::filesystem;

namespace {

class ForkedChildEndsTest : public Vemar::Testing::FreshFolderTest
{
protected:
    void TearDown() override
    {
        removeFileOnCrash("");
        removeFolderOnCrash("");
        FreshFolderTest::TearDown();
    }
    // Runs end in a forked child, which then ends at once; true when the child got that far.
    static bool inChild(const std::function<void()>& end)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            end();
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(ForkedChildEndsTest, AFileTheParentMadeStays)
{
    LockedFile file;
    ASSERT_TRUE(file.createExclusive(root_ + "/Vemar-1.swap"));
    ASSERT_TRUE(inChild([&file] { file.closeAndRemove(); }));
    EXPECT_TRUE(fs::exists(file.path()));
    file.closeAndRemove();
    EXPECT_FALSE(fs::exists(root_ + "/Vemar-1.swap")) << "the parent's own removal still removes it";
}

TEST_F(ForkedChildEndsTest, AFolderTheParentMadeStaysWithWhatItHolds)
{
    auto folder = std::make_unique<LockedFolder>(root_, "Vemar-runtime-");
    const std::string path = folder->path();
    ASSERT_FALSE(path.empty());
    fs::create_directories(path + "/inner");
    ASSERT_TRUE(inChild([&folder] { folder.reset(); }));
    EXPECT_TRUE(fs::exists(path + "/inner"));
    folder.reset();
    EXPECT_FALSE(fs::exists(path)) << "the parent's own removal still removes it";
}

// The crash handler's and the termination handler's removal, as a child that crashes or is
// stopped by a signal would run it.
TEST_F(ForkedChildEndsTest, TheRegisteredFileAndFolderStay)
{
    const std::string file = root_ + "/Vemar-2.swap";
    const std::string folder = root_ + "/Vemar-runtime-abcdef";
    fs::create_directories(folder + "/inner");
    { std::ofstream(file) << "swap"; }
    ASSERT_TRUE(removeFileOnCrash(file));
    ASSERT_TRUE(removeFolderOnCrash(folder));
    ASSERT_TRUE(inChild([] { removeRegisteredFileAndFolder(); }));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder + "/inner"));
    removeRegisteredFileAndFolder();
    EXPECT_FALSE(fs::exists(file)) << "the parent's own removal still removes it";
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
