#pragma once

#include "TendrilTestEnvironment.h"
#include "demo/TestImages.h"

#include "platform/ChildProcess.h"
#include "support/HeldMappings.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <semaphore.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The demo program run as a user runs it, in Tendril's test surroundings (a Common Documents and a
// temporary folder of their own): the images and results in a folder of their own, the demo's
// build folder (its documents and runtime folders) beside it, what it prints kept in files.

namespace Vemar::Testing {

// The path and the bytes of a fixture of tests/data/demo.
inline std::string FixturePath(const std::string& name)
{
    return std::string(VEMAR_SOURCE_DIR "/tests/data/demo/") + name;
}
inline std::string FixtureBytes(const std::string& name)
{
    return DemoImages::ReadBytes(FixturePath(name));
}

// The names in a folder, sorted, hidden ones included.
inline std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bit depth and colour type a PNG file's header says; 0 and -1 when it cannot be read.
inline std::pair<int, int> PngBitsAndColourType(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    char head[26] = {};
    if (!in.read(head, sizeof head))
        return {0, -1};
    return {int(uint8_t(head[24])), int(uint8_t(head[25]))};
}

// A process's children (the demo's: Tendril), from the kernel's list of each thread's children.
inline std::vector<int64_t> ChildrenOf(int64_t pid)
{
    std::vector<int64_t> children;
    for (const std::string& task : NamesIn("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + task + "/children");
        for (int64_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

// An opaque RGB image of random pixels: no compression shrinks its file, or its result.
inline QImage NoiseImage(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        // Written in the row itself, without a call of setPixel a pixel: the large images are many.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = QRgb(random() | 0xFF000000u);
    }
    return image;
}

// How many 8-bit RGB samples of the result file are not the input's inverse (all of them, and one
// more, when the two differ in size or the result cannot be read).
inline int64_t SamplesNotInverted(const QImage& input, const std::string& result)
{
    const QImage in = input.convertToFormat(QImage::Format_RGB888);
    const QImage out = QImage(QString::fromStdString(result)).convertToFormat(QImage::Format_RGB888);
    if (in.isNull() || out.size() != in.size())
        return int64_t(in.width()) * in.height() * 3 + 1;
    int64_t wrong = 0;
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < 3 * in.width(); ++x)
            wrong += out.constScanLine(y)[x] != 255 - in.constScanLine(y)[x];
    return wrong;
}

// What an exchange of the demo with that process id left in the system's shared memory.
inline std::vector<std::string> ExchangeLeftovers(int64_t demoPid)
{
    std::vector<std::string> left;
    const std::string mark = "vemar_peer_" + std::to_string(demoPid) + "_";
    for (const std::string& name : NamesIn("/dev/shm"))
        if (name.find(mark) != std::string::npos)
            left.push_back(name);
    return left;
}

// The demo's output without what its start-up's clean-up says of exchanges whose names give none
// of the process ids in own. The shared memory folder is the whole system's: a demo killed outright
// by another test, or a peer that another test lets die, leaves an exchange there that whichever
// demo starts next removes, and says so. A line of such an exchange tells nothing of the run that
// prints it; the heading goes with its last line.
inline std::string WithoutOthersExchanges(const std::string& output, const std::vector<int64_t>& own)
{
    static const std::string kHeading = "Removed what a demo that no longer runs left behind:\n";
    static const std::string kExchange = "  removed: the exchange's vemar_peer_";
    std::string kept;
    std::size_t heading = std::string::npos; // in kept, while its block lasts
    bool listed = false; // a line of the block was kept
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size() - 1) + 1;
        const std::string line = output.substr(at, end - at);
        at = end;
        if (line == kHeading) {
            heading = kept.size();
            listed = false;
        } else if (heading != std::string::npos && line.rfind("  removed: ", 0) != 0) {
            if (!listed)
                kept.erase(heading);
            heading = std::string::npos;
        } else if (heading != std::string::npos && line.rfind(kExchange, 0) == 0) {
            const long long pid = std::atoll(line.c_str() + kExchange.size());
            if (std::find(own.begin(), own.end(), int64_t(pid)) == own.end())
                continue;
        }
        if (heading != std::string::npos && line != kHeading)
            listed = true;
        kept += line;
    }
    if (heading != std::string::npos && !listed)
        kept.erase(heading);
    return kept;
}

// An exchange as a demo that this process cannot see holds it (one in another process-id
// namespace that shares /dev/shm): named with a process id that runs nowhere here, its mapping
// held locked for as long as the object lives; its names go with it.
class HeldExchange
{
public:
    explicit HeldExchange(int64_t pid)
        : name_("vemar_peer_" + std::to_string(pid) + "_0")
    {
        fd_ = heldMapping(name_, 0);
        for (const char* end : {"_master", "_slave"}) {
            sem_t* semaphore = ::sem_open(("/" + name_ + end).c_str(), O_CREAT | O_EXCL, 0600, 0);
            if (semaphore != SEM_FAILED)
                ::sem_close(semaphore);
        }
    }
    ~HeldExchange()
    {
        for (const std::string& path : paths())
            ::unlink(path.c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldExchange(const HeldExchange&) = delete;
    HeldExchange& operator=(const HeldExchange&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    // The mapping's and the semaphores' paths.
    std::vector<std::string> paths() const
    {
        return {"/dev/shm/" + name_, "/dev/shm/sem." + name_ + "_master", "/dev/shm/sem." + name_ + "_slave"};
    }

private:
    std::string name_;
    int fd_ = -1;
};

// An exchange as a demo or a peer killed outright leaves it: its mapping held by nobody, named with
// the id of a process that has ended, and its semaphores. What of it is still there goes with the
// object.
class AbandonedExchange
{
public:
    AbandonedExchange()
    {
        const int64_t ended = Platform::spawnProcess("/bin/true", {});
        if (ended <= 0 || Platform::waitForExit(ended, 20000) != 0)
            return;
        name_ = "vemar_peer_" + std::to_string(ended) + "_0";
        const int fd = ::open(("/dev/shm/" + name_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0) {
            if (fd >= 0)
                ::close(fd);
            name_.clear();
            return;
        }
        ::close(fd);
        for (const char* end : {"_master", "_slave"}) {
            sem_t* semaphore = ::sem_open(("/" + name_ + end).c_str(), O_CREAT | O_EXCL, 0600, 0);
            if (semaphore != SEM_FAILED)
                ::sem_close(semaphore);
        }
    }
    ~AbandonedExchange()
    {
        if (name_.empty())
            return;
        ::unlink(("/dev/shm/" + name_).c_str());
        for (const char* end : {"_master", "_slave"})
            ::sem_unlink(("/" + name_ + end).c_str());
    }
    AbandonedExchange(const AbandonedExchange&) = delete;
    AbandonedExchange& operator=(const AbandonedExchange&) = delete;

    // Empty when it could not be made.
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class DemoRun : public TendrilTest
{
protected:
    void SetUp() override
    {
        TendrilTest::SetUp();
        images_ = folder() + "/images";
        build_ = folder() + "/build";
        std::filesystem::create_directory(images_);
        std::filesystem::create_directory(build_);
        // The quiet start is the demo's own doing, not the session's.
        unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        std::filesystem::permissions(images_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::filesystem::remove_all(images_);
        std::filesystem::remove_all(build_);
        std::remove(outputPath().c_str());
        std::remove(errorPath().c_str());
        TendrilTest::TearDown();
    }

    // A file in the images' folder.
    std::string path(const std::string& name) const { return images_ + "/" + name; }
    const std::string& images() const { return images_; }
    // The folder the demo is given as its build folder (its documents and runtime folders).
    const std::string& build() const { return build_; }

    // A fixture of tests/data/demo copied into the images' folder; its path there.
    std::string fixture(const std::string& name) const
    {
        const std::string bytes = FixtureBytes(name);
        EXPECT_FALSE(bytes.empty()) << name;
        DemoImages::WriteBytes(path(name), bytes);
        return path(name);
    }

    // Starts the demo on the image, through a program that ends in exec "$@" when one is given (its
    // path and first arguments); its process id. Its two streams go to files.
    int64_t start(const std::string& image, const std::vector<std::string>& through = {})
    {
        Platform::ChildOptions options;
        if (outputDescriptor_ >= 0)
            options.stdoutDescriptor = outputDescriptor_;
        else
            options.stdoutPath = outputPath();
        options.stderrPath = errorPath();
        options.closedDescriptors = closedDescriptors_;
        std::vector<std::string> arguments(through.empty() ? through.begin() : through.begin() + 1, through.end());
        if (!through.empty())
            arguments.push_back(VEMAR_DEMO_PROGRAM);
        arguments.insert(arguments.end(), {build_, image});
        const int64_t pid
            = Platform::spawnProcess(through.empty() ? VEMAR_DEMO_PROGRAM : through.front(), arguments, options);
        EXPECT_GT(pid, 0);
        started_.push_back(pid);
        return pid;
    }
    // The demos started from now on print to this descriptor instead of a file (printed() then
    // holds what they print to standard error alone); -1: to a file again.
    void printTo(int descriptor) { outputDescriptor_ = descriptor; }
    // The demos started from now on start without these descriptors (as a launcher that closed
    // them starts them); what they print to a closed one is not kept.
    void startWithout(std::vector<int> descriptors) { closedDescriptors_ = std::move(descriptors); }
    // Waits for the started demo; its exit code (128 + the signal that ended it), -1 when it did
    // not end within the guard bound.
    int finish(int64_t pid, int guardMs = 240000)
    {
        const auto code = Platform::waitForExit(pid, guardMs);
        return code ? *code : -1;
    }
    // Runs the demo on the image; its exit code, with what it printed in output.
    int run(const std::string& image, std::string& output)
    {
        const int code = finish(start(image));
        output = printed();
        return code;
    }
    // What the demo printed so far: standard output, then standard error; of the exchanges the
    // start-up's clean-up removed, only those of demos this test started (WithoutOthersExchanges).
    std::string printed() const { return ownPart(readFile(outputPath()) + readFile(errorPath())); }
    // Output of a demo this test ran without the lines about other tests' exchanges.
    std::string ownPart(const std::string& output) const { return WithoutOthersExchanges(output, started_); }
    // A demo this test started otherwise than through start(), whose exchanges are its own.
    void startedElsewhere(int64_t pid) { started_.push_back(pid); }
    // Waits until the demo has printed text; false when it ended or the bound passed first.
    bool waitForPrinted(int64_t pid, const std::string& text, int timeoutMs = 120000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (printed().find(text) != std::string::npos)
                return true;
            if (::kill(pid_t(pid), 0) != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The names in the images' folder, hidden ones (a temporary result) included.
    std::vector<std::string> files() const { return NamesIn(images_); }
    // Neither Tendril's messages nor the colour engine's nor libpng's reach the terminal of a run
    // they do not explain the failure of.
    static void expectQuiet(const std::string& output)
    {
        for (const char* noise : {" C: ", "Constant profile", "Corrupted profile", "MemoryBlock", "libpng",
                 "XDG_RUNTIME_DIR", "Tendril's log"})
            EXPECT_EQ(output.find(noise), std::string::npos) << "\"" << noise << "\" in:\n" << output;
    }

private:
    std::string outputPath() const { return folder() + "/demo-stdout.txt"; }
    std::string errorPath() const { return folder() + "/demo-stderr.txt"; }

    std::string images_;
    std::string build_;
    int outputDescriptor_ = -1;
    std::vector<int> closedDescriptors_;
    std::vector<int64_t> started_;
};

} // namespace Vemar::Testing
