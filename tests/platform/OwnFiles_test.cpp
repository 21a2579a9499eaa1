// What a clean-up may remove from a folder others share: only this user's own regular files among
// the names it chooses, and where it judges by the lock, only those nobody holds. A link under a
// chosen name goes nowhere near what it leads to, and another user's file, a folder and a pipe
// stay. And emptying a folder that is wholly the process's own: everything in it goes, links
// themselves but never what they lead to.

#include "platform/OwnFiles.h"
#include "support/FreshFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Vemar::Platform;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

enum class Kind
{
    OwnFile,
    OthersFile, // another user's (the superuser makes it)
    Link, // to an own file outside the folder
    Folder,
    Pipe,
};

struct EntryCase
{
    const char* name;
    Kind kind;
    bool removed;
};

// Every name but "unchosen" is chosen.
const EntryCase kEntries[] = {
    {"own", Kind::OwnFile, true},
    {"unchosen", Kind::OwnFile, false},
    {"others", Kind::OthersFile, false},
    {"link", Kind::Link, false},
    {"folder", Kind::Folder, false},
    {"pipe", Kind::Pipe, false},
};

using OwnFilesTest = Vemar::Testing::FreshFolderTest;

// Chosen by a test over the names, or named one by one (removeOwnFile): the same go.
TEST_F(OwnFilesTest, OnlyOwnRegularFilesAmongTheChosenGo)
{
    const std::string& root = root_;
    const std::string target = root + "/target";
    std::ofstream(target) << "what the link leads to";
    const bool superuser = ::geteuid() == 0;
    for (const bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "chosen");
        const std::string folder = root + (oneByOne ? "/shared-one-by-one" : "/shared");
        ASSERT_TRUE(fs::create_directory(folder));
        Names expected;
        Names kept;
        for (const EntryCase& c : kEntries) {
            const std::string path = folder + "/" + c.name;
            if (c.kind == Kind::OthersFile && !superuser)
                continue; // only the superuser can make another user's file
            if (c.kind == Kind::OwnFile || c.kind == Kind::OthersFile)
                std::ofstream(path) << c.name;
            if (c.kind == Kind::OthersFile) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
            if (c.kind == Kind::Link) {
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            }
            if (c.kind == Kind::Folder) {
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            }
            if (c.kind == Kind::Pipe) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            }
            (c.removed ? expected : kept).push_back(c.name);
        }

        Names removed;
        if (oneByOne) {
            for (const EntryCase& c : kEntries)
                if (std::string(c.name) != "unchosen" && removeOwnFile(folder, c.name))
                    removed.push_back(c.name);
            EXPECT_FALSE(removeOwnFile(folder, "../target"));
            EXPECT_FALSE(removeOwnFile(folder, "missing"));
        } else {
            removed = removeOwnFiles(folder, [](const std::string& name) { return name != "unchosen"; });
        }
        EXPECT_EQ(removed, expected);
        Names left;
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(left, kept);
        std::ifstream led(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(led), {}), "what the link leads to");
    }
    EXPECT_EQ(removeOwnFiles(root + "/missing", [](const std::string&) { return true; }), Names{});
    EXPECT_FALSE(removeOwnFile(root + "/missing", "own"));
}

// The same clean-up judged by the lock as well: an own file whose maker still holds its lock stays
// (here the test holds it, through a descriptor of its own), and so does whatever removeOwnFiles
// keeps. A folder of this machine's own (the test's, not one shared over a network) is said to be
// local; one that cannot be looked at, not.
TEST_F(OwnFilesTest, OnlyUnlockedOwnRegularFilesAmongTheChosenGo)
{
    const std::string folder = root_ + "/shared";
    ASSERT_TRUE(fs::create_directory(folder));
    for (const char* name : {"own", "held", "unchosen"})
        std::ofstream(folder + "/" + name) << name;
    ASSERT_EQ(::symlink((folder + "/own").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    const int holder = ::open((folder + "/held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Names removed = removeUnlockedOwnFiles(folder, [](const std::string& name) { return name != "unchosen"; });
    ::close(holder);
    EXPECT_EQ(removed, Names{"own"});
    Names left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Names{"held", "link", "pipe", "unchosen"}));
    EXPECT_EQ(removeUnlockedOwnFiles(root_ + "/missing", [](const std::string&) { return true; }), Names{});
}

// Opens the folder as the process's own folder is held.
int openFolder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST_F(OwnFilesTest, AnOwnFolderIsEmptiedWithoutFollowingLinks)
{
    const std::string folder = root_ + "/own";
    const std::string outside = root_ + "/outside";
    fs::create_directories(folder + "/a/b/c");
    fs::create_directories(outside + "/inner");
    std::ofstream(outside + "/kept.txt") << "kept";
    std::ofstream(outside + "/inner/kept.txt") << "kept";
    std::ofstream(folder + "/file") << "gone";
    std::ofstream(folder + "/a/b/c/file") << "gone";
    fs::create_symlink(outside + "/kept.txt", folder + "/link-to-file");
    fs::create_directory_symlink(outside, folder + "/a/link-to-folder");
    fs::create_symlink(folder + "/missing", folder + "/a/b/dangling");
    ASSERT_EQ(::mkfifo((folder + "/a/pipe").c_str(), 0600), 0);
    // More than one listing's worth of names.
    for (int i = 0; i < 300; ++i)
        std::ofstream(folder + "/a/b/many-" + std::to_string(i));
    if (::geteuid() == 0) {
        std::ofstream(folder + "/others") << "gone too: the folder is ours";
        ASSERT_EQ(::chown((folder + "/others").c_str(), 65534, 65534), 0);
    }

    const int fd = openFolder(folder);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(removeFolderContents(fd));
    ::close(fd);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::exists(outside + "/kept.txt"));
    EXPECT_TRUE(fs::exists(outside + "/inner/kept.txt"));
}

// However deep a tree goes, it goes whole, and a link at its bottom is removed, never followed.
TEST_F(OwnFilesTest, AFolderOfAnyDepthIsEmptied)
{
    for (const int depth : {15, 16, 17, 33, 200, 1000}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string folder = root_ + "/own";
        const std::string outside = root_ + "/outside";
        fs::create_directories(outside);
        std::ofstream(outside + "/kept.txt") << "kept";
        // Made level by level through open folders: a path of 1000 levels is longer than a path may
        // be.
        fs::create_directories(folder);
        int at = openFolder(folder);
        ASSERT_GE(at, 0);
        for (int level = 0; level < depth; ++level) {
            ASSERT_EQ(::mkdirat(at, "d", 0700), 0);
            const int fileFd = ::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fileFd, 0);
            ::close(fileFd);
            const int inner = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(at);
            at = inner;
            ASSERT_GE(at, 0);
        }
        ASSERT_EQ(::symlinkat(outside.c_str(), at, "link-to-outside"), 0);
        ::close(at);

        const int fd = openFolder(folder);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(removeFolderContents(fd));
        ::close(fd);
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_TRUE(fs::exists(outside + "/kept.txt"));
        fs::remove(folder);
    }
    EXPECT_FALSE(removeFolderContents(-1));
}

// Makes a chain of folders "d" levels deep below the open folder at, through open folders; the
// deepest one, open, or -1.
int makeChain(int at, int levels)
{
    int inner = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    for (int level = 0; level < levels && inner >= 0; ++level) {
        ::mkdirat(inner, "d", 0700);
        const int next = ::openat(inner, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(inner);
        inner = next;
    }
    return inner;
}

// A walk goes 4096 levels deep at most: a deeper tree is emptied so far, and the walks after it go
// on from there until it is gone.
TEST_F(OwnFilesTest, AWalkGoesSoDeepAtMostAndTheNextGoesOn)
{
    const std::string folder = root_ + "/own";
    fs::create_directories(folder);
    const int fd = openFolder(folder);
    ASSERT_GE(fd, 0);
    const int bottom = makeChain(fd, 4500);
    ASSERT_GE(bottom, 0);
    ::close(bottom);
    EXPECT_FALSE(removeFolderContents(fd));
    EXPECT_FALSE(fs::is_empty(folder));
    EXPECT_TRUE(removeFolderContents(fd));
    ::close(fd);
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
