#include "platform/TempFolder.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class TempFolderTest : public ::testing::Test
{
private:
    const Vemar::Testing::SavedVariable tmpdir_{"TMPDIR"};
};

TEST_F(TempFolderTest, FollowsTmpdirWithoutTrailingSeparator)
{
    const struct
    {
        const char* env;
        const char* expected;
    } cases[] = {
        {"/var/tmp/x", "/var/tmp/x"},
        {"/var/tmp/x///", "/var/tmp/x"},
        {"/", "/"},
        {"", "/tmp"},
    };
    for (const auto& c : cases) {
        setenv("TMPDIR", c.env, 1);
        EXPECT_EQ(Vemar::Platform::tempFolder(), c.expected) << "TMPDIR=" << c.env;
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(Vemar::Platform::tempFolder(), "/tmp");
}

// The file system type the kernel lists for a mount point, "" when it lists none there.
std::string mountedType(const std::string& mountPoint)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string type;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string source, point, kind;
        if (fields >> source >> point >> kind && point == mountPoint)
            type = kind; // the last mount over a point is the one seen
    }
    return type;
}

// A swap folder in a memory file system takes memory: the name of the file system says so, and
// every other folder (or one that is not there) says nothing.
TEST(TempFolder, MemoryFileSystemsAreToldByName)
{
    EXPECT_EQ(Vemar::Platform::memoryFileSystemOf("/proc"), "");
    EXPECT_EQ(Vemar::Platform::memoryFileSystemOf("/no/such/folder/here"), "");
    EXPECT_EQ(Vemar::Platform::memoryFileSystemOf("/sys"), "");
    if (mountedType("/dev/shm") != "tmpfs")
        GTEST_SKIP() << "/dev/shm is no tmpfs here (" << mountedType("/dev/shm") << ")";
    EXPECT_EQ(Vemar::Platform::memoryFileSystemOf("/dev/shm"), "tmpfs");
    EXPECT_EQ(Vemar::Platform::memoryFileSystemOf("/dev/shm/"), "tmpfs");
}

} // namespace
