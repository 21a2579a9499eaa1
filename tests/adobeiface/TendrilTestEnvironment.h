#pragma once

#include "platform/ChildProcess.h"
#include "platform/TempFolder.h"
#include "support/SavedVariable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A fixture for tests that run Tendril: a Common Documents folder of its own (with the "VEMAR"
// folder the log and the crash report go to), a temporary folder of its own (for the swap files),
// the probe plug-in's report file, and the offscreen display. The child processes inherit all of
// it through the environment.

namespace Vemar::Testing {

class TendrilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemar-tendril-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder_ = made;
        ::mkdir((folder_ + "/VEMAR").c_str(), 0755);
        ::mkdir(tempPath().c_str(), 0700);
        setenv("TMPDIR", tempPath().c_str(), 1);
        setenv("VEMAR_COMMON_DOCUMENTS", folder_.c_str(), 1);
        setenv("VEMAR_PROBE_REPORT", reportPath().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("VEMAR_PROBE_ACTION");
        // Leaks of Qt's own in the Tendril processes are not ours to report.
        setenv("LSAN_OPTIONS", "suppressions=" VEMAR_TENDRIL_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
    }
    void TearDown() override
    {
        std::remove(reportPath().c_str());
        std::remove((reportPath() + ".scaled").c_str()); // the ports plug-in's scaled read
        std::remove((reportPath() + ".fired").c_str()); // the talk-event plug-in's timer
        std::remove(logPath().c_str());
        std::remove(crashPath().c_str());
        std::remove(stderrPath().c_str());
        std::remove((folder_ + "/child.out").c_str());
        // Swap files a killed Tendril could not remove, and whatever a test put there (a stand-in
        // program, a file for a child).
        removeFilesIn(tempPath());
        ::rmdir(tempPath().c_str());
        ::rmdir((folder_ + "/VEMAR").c_str());
        removeFilesIn(folder_);
        ::rmdir(folder_.c_str());
        unsetenv("VEMAR_PROBE_ACTION");
    }

    // Removes the files in a folder (and its empty folders), not what lies below them.
    static void removeFilesIn(const std::string& folder)
    {
        if (DIR* listing = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    std::remove((folder + "/" + name).c_str());
            }
            ::closedir(listing);
        }
    }

    std::string reportPath() const { return folder_ + "/probe.txt"; }
    std::string logPath() const { return folder_ + "/VEMAR/VEMAR.log"; }
    std::string crashPath() const { return folder_ + "/VEMAR/crash.dmp"; }
    std::string stderrPath() const { return folder_ + "/stderr.txt"; }
    std::string tempPath() const { return folder_ + "/tmp"; }
    const std::string& folder() const { return folder_; }
    // The size of the swap files in Tendril's temporary folder.
    int64_t swapFileBytes() const
    {
        int64_t bytes = 0;
        if (DIR* listing = ::opendir(tempPath().c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                struct stat info;
                if (name.rfind("Vemar-", 0) == 0 && ::stat((tempPath() + "/" + name).c_str(), &info) == 0)
                    bytes += int64_t(info.st_size);
            }
            ::closedir(listing);
        }
        return bytes;
    }
    // The swap file that the Tendril of that process id makes in the temporary folder.
    std::string swapPathOf(int64_t pid) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/Vemar-%llx.swap", static_cast<unsigned long long>(pid));
        return tempPath() + name;
    }

    // Tendril ended (end, as the peer waited for it) with exit code 0, and its standard error
    // (stderrPath) holds no report of ThreadSanitizer's: a Tendril built with it that finds a race
    // reports it there and ends at once.
    void expectCleanExit(const std::optional<Platform::ExitStatus>& end) const
    {
        ASSERT_TRUE(end.has_value()) << "Tendril did not end";
        EXPECT_EQ(end->signal, 0) << readFile(stderrPath()) << readFile(crashPath());
        EXPECT_EQ(end->code, 0) << readFile(stderrPath());
        EXPECT_EQ(readFile(stderrPath()).find("ThreadSanitizer"), std::string::npos) << readFile(stderrPath());
    }

    // The lines of Tendril's log that say a talk was answered without Tessaly.
    std::size_t talksAnsweredWithoutTessaly() const
    {
        const std::string log = readFile(logPath());
        std::size_t lines = 0;
        for (std::size_t at = log.find(" answered without Tessaly: "); at != std::string::npos;
             at = log.find(" answered without Tessaly: ", at + 1))
            ++lines;
        return lines;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static bool exists(const std::string& path)
    {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0;
    }

private:
    std::string folder_;
    // Given back when the test ends.
    const SavedVariable tmpdir_{"TMPDIR"};
};

// While it lives, and when asked, this thread runs on the first processor of its affinity mask
// alone, and so does a Tendril started meanwhile (a child takes the mask it is started with); the
// mask is put back at its end.
class OneProcessorScope
{
public:
    explicit OneProcessorScope(bool oneProcessor)
    {
        CPU_ZERO(&original_);
        if (!oneProcessor)
            return;
        EXPECT_EQ(::sched_getaffinity(0, sizeof original_, &original_), 0);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &original_))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        narrowed_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        EXPECT_TRUE(narrowed_);
    }
    ~OneProcessorScope()
    {
        if (narrowed_) {
            EXPECT_EQ(::sched_setaffinity(0, sizeof original_, &original_), 0);
        }
    }
    OneProcessorScope(const OneProcessorScope&) = delete;
    OneProcessorScope& operator=(const OneProcessorScope&) = delete;

private:
    cpu_set_t original_;
    bool narrowed_ = false;
};

} // namespace Vemar::Testing
