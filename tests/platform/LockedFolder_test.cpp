// A private folder in a shared one: made for the owner only, removed with what it holds when it
// goes, and, once its maker is gone without removing it, removed with what it holds by the next
// purge of its own user; nothing else is, and nothing a link inside leads to.

#include "platform/LockedFolder.h"
#include "support/FreshFolder.h"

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

using LockedFolderTest = Vemar::Testing::FreshFolderTest;

// What plug-in code may leave in a folder: files, folders, links to what lies outside.
void fill(const std::string& path, const std::string& outside)
{
    std::ofstream(path + "/socket") << "made by the plug-in";
    fs::create_directories(path + "/deep/er");
    std::ofstream(path + "/deep/er/file") << "deep";
    fs::create_symlink(outside + "/kept.txt", path + "/link-to-file");
    fs::create_directory_symlink(outside, path + "/deep/link-to-folder");
}

// The folder and what lies outside it, which links inside led to.
void expectOutsideKept(const std::string& outside)
{
    EXPECT_TRUE(fs::exists(outside + "/kept.txt"));
    EXPECT_TRUE(fs::exists(outside + "/inner/kept.txt"));
}

TEST_F(LockedFolderTest, MadeForTheOwnerOnlyAndRemovedWithWhatItHolds)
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

    const std::string outside = root_ + "/outside";
    fs::create_directories(outside + "/inner");
    std::ofstream(outside + "/kept.txt") << "kept";
    std::ofstream(outside + "/inner/kept.txt") << "kept";
    {
        const LockedFolder folder(root_, kPrefix);
        path = folder.path();
        fill(path, outside);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    expectOutsideKept(outside);
}

TEST_F(LockedFolderTest, AFolderCannotBeMadeWhereThereIsNoParent)
{
    const LockedFolder folder(root_ + "/missing", kPrefix);
    EXPECT_TRUE(folder.path().empty());
}

// Left by killed processes: folders of the form the process makes that nobody holds, with what
// they hold (never what a link inside leads to). A running process's folder, other names, a link
// and a file stay.
TEST_F(LockedFolderTest, OnlyFoldersNobodyHoldsArePurged)
{
    const auto live = std::make_unique<LockedFolder>(root_, kPrefix);
    ASSERT_FALSE(live->path().empty());
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside + "/inner");
    std::ofstream(outside + "/kept.txt") << "kept";
    std::ofstream(outside + "/inner/kept.txt") << "kept";
    fs::create_directory(root_ + "/" + kPrefix + "k1lled");
    fs::create_directory(root_ + "/" + kPrefix + "FULL00");
    fill(root_ + "/" + kPrefix + "FULL00", outside);
    fs::create_directory(root_ + "/" + kPrefix + "notes-of-mine");
    std::ofstream(root_ + "/" + kPrefix + "notes-of-mine/notes") << "kept";
    fs::create_directory(root_ + "/" + kPrefix + "none");
    fs::create_directory(root_ + "/target");
    fs::create_directory_symlink(root_ + "/target", root_ + "/" + kPrefix + "link00");
    std::ofstream(root_ + "/" + kPrefix + "file00") << "kept";
    fs::create_directory(root_ + "/Other-runtime-x");

    EXPECT_EQ(removeUnlockedFolders(root_, kPrefix), 2);
    const struct
    {
        std::string path;
        bool stays;
    } cases[] = {
        {root_ + "/" + kPrefix + "k1lled", false},
        {root_ + "/" + kPrefix + "FULL00", false},
        {live->path(), true},
        {root_ + "/" + kPrefix + "notes-of-mine/notes", true},
        {root_ + "/" + kPrefix + "none", true},
        {root_ + "/" + kPrefix + "link00", true},
        {root_ + "/target", true},
        {root_ + "/" + kPrefix + "file00", true},
        {root_ + "/Other-runtime-x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.stays) << c.path;
    expectOutsideKept(outside);
    EXPECT_EQ(removeUnlockedFolders(root_ + "/missing", kPrefix), 0);
}

// Tendril started by root purges the temporary folder every user shares: another user's stale
// folder of the prefix with what it holds, and an empty look-alike of theirs, are theirs to keep.
TEST_F(LockedFolderTest, AnotherUsersFoldersStayWhenRootPurges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make folders that another user owns";
    constexpr uid_t kOtherUser = 65534; // nobody
    const std::string theirs = root_ + "/" + kPrefix + "k1Ll3d";
    const std::string lookAlike = root_ + "/" + kPrefix + "n0tes1";
    const std::string mine = root_ + "/" + kPrefix + "killed";
    for (const std::string& path : {theirs, lookAlike, mine})
        ASSERT_TRUE(fs::create_directory(path)) << path;
    for (const std::string& path : {theirs, lookAlike})
        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
    std::ofstream(theirs + "/theirs") << "kept";

    EXPECT_EQ(removeUnlockedFolders(root_, kPrefix), 1);
    EXPECT_TRUE(fs::exists(theirs + "/theirs"));
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_FALSE(fs::exists(mine));
}

} // namespace
