#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// A folder of the test program's own under /tmp, made at its first use and removed with what it
// holds when the program ends: the system's temporary folder is shared with whatever else runs
// meanwhile (other test programs, the tests of another checkout), where a file of a fixed name
// would be theirs as well. Its path ends in '/', as ::testing::TempDir()'s does. A child forked
// by a test that ends through exit() leaves it to the program.

namespace Vemar::Testing {

class ScratchFolder
{
public:
    static const std::string& path()
    {
        static const ScratchFolder folder;
        return folder.path_;
    }

private:
    ScratchFolder()
    {
        std::string pattern = "/tmp/vemar-scratch-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern + "/";
        else
            ADD_FAILURE() << "no folder of the test program's own could be made under /tmp";
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty() && ::getpid() == owner_)
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path_;
    const pid_t owner_ = ::getpid();
};

} // namespace Vemar::Testing
