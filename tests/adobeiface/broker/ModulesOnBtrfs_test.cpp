// Tendril, its Qt library and the plug-in on btrfs, as on a system whose root file system it is:
// there stat gives a file's volume as its device and the memory map the whole file system's, and
// the modules must still be known by what the map shows. An exit from Qt's library that plug-in
// code called is logged as Qt's, not as the plug-in's. The files are copies on a btrfs image
// mounted in a mount namespace of the test's own, each bound over the file it copies there, so
// that Tendril starts from them. Skipped with the reason where that cannot be made (not the
// superuser, no btrfs in the kernel, no mkfs.btrfs, no loop device).

#include "PluginEndRuns.h"
#include "adobeiface/tessaly/TessalyPeer.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

// The program of that name in the usual folders, empty when there is none.
std::string programPath(const std::string& name)
{
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Whether the kernel has the file system ("[nodev]\tname" lines).
bool kernelKnows(const std::string& fileSystem)
{
    std::ifstream list("/proc/filesystems");
    std::string line;
    while (std::getline(list, line)) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, std::string::npos, fileSystem) == 0)
            return true;
    }
    return false;
}

class ModulesOnBtrfsTest : public Testing::PluginEndRunTest
{
protected:
    void TearDown() override
    {
        for (auto at = bound_.rbegin(); at != bound_.rend(); ++at)
            ::umount2(at->c_str(), MNT_DETACH);
        if (!volume_.empty()) {
            ::umount2(volume_.c_str(), MNT_DETACH);
            std::error_code ignored;
            std::filesystem::remove(volume_, ignored);
            std::filesystem::remove(volume_ + ".img", ignored);
        }
        std::remove(outputPath().c_str());
        Testing::PluginEndRunTest::TearDown();
    }

    // What the programs that make and mount the volume print.
    std::string outputPath() const { return folder() + "/volume.out"; }

    // Empty when the test's own btrfs volume is mounted; else why not.
    std::string mountVolume()
    {
        if (::geteuid() != 0)
            return "mounting a btrfs image needs the superuser";
        if (!kernelKnows("btrfs"))
            return "the kernel has no btrfs";
        const std::string make = programPath("mkfs.btrfs");
        if (make.empty())
            return "mkfs.btrfs (btrfs-progs) is not installed";
        const std::string mountProgram = programPath("mount");
        if (mountProgram.empty())
            return "no mount program";
        // The process's own mounts, private, so that nothing of them is seen outside it.
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("the mounts cannot be made private: ") + std::strerror(errno);
        volume_ = folder() + "/btrfs";
        std::filesystem::create_directory(volume_);
        const std::string image = volume_ + ".img";
        std::ofstream(image).close();
        // Sparse, and room for a sanitized Tendril of some 120 MB beside btrfs's own.
        std::filesystem::resize_file(image, uint64_t(1) << 30);
        Platform::ChildOptions quiet;
        quiet.stdoutPath = quiet.stderrPath = outputPath();
        if (Platform::waitForExit(Platform::spawnProcess(make, {"-q", "-f", image}, quiet), 60000) != 0)
            return "mkfs.btrfs failed: " + readFile(outputPath());
        if (Platform::waitForExit(Platform::spawnProcess(mountProgram, {"-o", "loop", image, volume_}, quiet), 60000)
            != 0)
            return "the btrfs image cannot be mounted (no loop device?): " + readFile(outputPath());
        return {};
    }

    // The file at path copied onto the volume and bound over it; false when that fails.
    ::testing::AssertionResult moveOntoTheVolume(const std::string& path)
    {
        const std::string file = std::filesystem::canonical(path).string();
        const std::string copy = volume_ + "/" + std::filesystem::path(file).filename().string();
        std::error_code error;
        std::filesystem::copy_file(file, copy, error);
        if (error)
            return ::testing::AssertionFailure() << "cannot copy " << file << ": " << error.message();
        if (::mount(copy.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return ::testing::AssertionFailure()
                << "cannot bind " << copy << " over " << file << ": " << std::strerror(errno);
        bound_.push_back(file);
        struct stat bound;
        struct stat volume;
        if (::stat(file.c_str(), &bound) != 0 || ::stat(volume_.c_str(), &volume) != 0 || bound.st_dev != volume.st_dev)
            return ::testing::AssertionFailure() << file << " is not the volume's copy";
        return ::testing::AssertionSuccess();
    }

private:
    std::string volume_;
    std::vector<std::string> bound_;
};

// Qt prints its version and ends the process from its own library: the line names the library.
TEST_F(ModulesOnBtrfsTest, AnExitFromALibraryOfTendrilsNamesTheLibrary)
{
    const std::string whyNot = mountVolume();
    if (!whyNot.empty())
        GTEST_SKIP() << whyNot;
    Dl_info qt{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &qt), 0);
    for (const std::string& path :
        {std::string(VEMAR_TENDRIL_PATH), std::string(qt.dli_fname), std::string(VEMAR_PROCESS_END_PLUGINS_PATH)})
        ASSERT_TRUE(moveOntoTheVolume(path));

    TessalyPeer peer;
    expectQtsExitNamed(runToItsEnd(peer, "QtExitInCall"));
}

} // namespace
