// A private folder in a shared one: made for the owner only, removed when it goes if it is empty,
// and, once its maker is gone without removing it, removed by the next purge of its own user;
// nothing else is.

#include "platform/LockedFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vemar::Platform;
namespace fs = std::filesystem;

namespace {

const std::string kPrefix = "Vemar-runtime-";

class LockedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemar-folders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string root_;
};

TEST_F(LockedFolderTest, MadeForTheOwnerOnlyAndRemovedWhenItGoesEmpty)
{
    std::string path;
    {
        const LockedFolder folder(root_, kPrefix);
        path = folder.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(root_));
        EXPECT_EQ(fs::path(path).filename().string().compare(0, kPrefix.size(), kPrefix), 0) << path;
        struct stat info;
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(fs::exists(path));

    // What someone put there stays, and the folder with it.
    {
        const LockedFolder folder(root_, kPrefix);
        path = folder.path();
        std::ofstream(path + "/socket") << "kept";
    }
    EXPECT_TRUE(fs::exists(path + "/socket"));
}

TEST_F(LockedFolderTest, AFolderCannotBeMadeWhereThereIsNoParent)
{
    const LockedFolder folder(root_ + "/missing", kPrefix);
    EXPECT_TRUE(folder.path().empty());
}

// Left by killed processes: empty folders of the prefix that nobody holds. A running process's
// folder, a folder with something in it, a link, a file and other names stay.
TEST_F(LockedFolderTest, OnlyEmptyFoldersNobodyHoldsArePurged)
{
    const auto live = std::make_unique<LockedFolder>(root_, kPrefix);
    ASSERT_FALSE(live->path().empty());
    fs::create_directory(root_ + "/" + kPrefix + "killed");
    fs::create_directory(root_ + "/" + kPrefix + "killed2");
    fs::create_directory(root_ + "/" + kPrefix + "full");
    std::ofstream(root_ + "/" + kPrefix + "full/socket") << "kept";
    fs::create_directory(root_ + "/target");
    fs::create_directory_symlink(root_ + "/target", root_ + "/" + kPrefix + "link");
    std::ofstream(root_ + "/" + kPrefix + "file") << "kept";
    fs::create_directory(root_ + "/Other-runtime-x");

    EXPECT_EQ(removeUnlockedFolders(root_, kPrefix), 2);
    const struct
    {
        std::string path;
        bool stays;
    } cases[] = {
        {root_ + "/" + kPrefix + "killed", false},
        {root_ + "/" + kPrefix + "killed2", false},
        {live->path(), true},
        {root_ + "/" + kPrefix + "full", true},
        {root_ + "/" + kPrefix + "link", true},
        {root_ + "/target", true},
        {root_ + "/" + kPrefix + "file", true},
        {root_ + "/Other-runtime-x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.stays) << c.path;
    EXPECT_EQ(removeUnlockedFolders(root_ + "/missing", kPrefix), 0);
}

// Tendril started by root purges the temporary folder every user shares: another user's stale
// folder of the prefix, and an empty look-alike of theirs, are theirs to keep.
TEST_F(LockedFolderTest, AnotherUsersFoldersStayWhenRootPurges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make folders that another user owns";
    constexpr uid_t kOtherUser = 65534; // nobody
    const std::string theirs = root_ + "/" + kPrefix + "k1Ll3d";
    const std::string lookAlike = root_ + "/" + kPrefix + "notes";
    const std::string mine = root_ + "/" + kPrefix + "killed";
    for (const std::string& path : {theirs, lookAlike, mine})
        ASSERT_TRUE(fs::create_directory(path)) << path;
    for (const std::string& path : {theirs, lookAlike})
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;

    EXPECT_EQ(removeUnlockedFolders(root_, kPrefix), 1);
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_FALSE(fs::exists(mine));
}

} // namespace
