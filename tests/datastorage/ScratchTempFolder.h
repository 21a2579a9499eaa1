#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// Points TMPDIR at a fresh folder before the first test runs (the swap file and the tile memory are
// created on first use, inside a test), so the swap file of a test process and the files its
// tests plant never meet those of other processes. Include it in one translation unit of a test
// program; the folder is emptied and removed at the end. Listing the tests creates nothing.

namespace Vemar::DataStorage::Testing {

inline std::string& scratchFolder()
{
    static std::string folder;
    return folder;
}

inline void removeFolderContents(const std::string& folder)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((folder + "/" + name).c_str());
        }
        ::closedir(dir);
    }
}

class ScratchTempFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemar-store-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        scratchFolder() = made;
        ::setenv("TMPDIR", made, 1);
    }
    void TearDown() override
    {
        removeFolderContents(scratchFolder());
        ::rmdir(scratchFolder().c_str());
    }
};

inline const bool scratchFolderRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new ScratchTempFolderEnvironment);
    return true;
}();

} // namespace Vemar::DataStorage::Testing
