#pragma once

#include "TendrilTestEnvironment.h"
#include "support/SavedVariable.h"

#include <dirent.h>
#include <string>
#include <vector>

// A fixture for the tests of how a Tendril process ends: Tendril makes its own runtime folder (the
// session names none), and what a process left behind can be listed: the temporary folder, where
// its swap file and runtime folder live, and the shared memory folder.

namespace Vemar::Testing {

class ProcessEndTest : public TendrilTest
{
protected:
    void SetUp() override
    {
        TendrilTest::SetUp();
        unsetenv("XDG_RUNTIME_DIR");
    }

    // The names in a folder, "." and ".." aside, whose names contain part.
    static std::vector<std::string> namesIn(const std::string& folder, const std::string& part = "")
    {
        std::vector<std::string> names;
        if (DIR* listing = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != ".." && name.find(part) != std::string::npos)
                    names.push_back(name);
            }
            ::closedir(listing);
        }
        return names;
    }
    // What Tendril processes left in the temporary folder: swap files, runtime folders.
    std::vector<std::string> leftInTemp() const { return namesIn(tempPath()); }
    // The mapping and semaphores of a peer of that name still in the shared memory folder.
    static std::vector<std::string> sharedMemoryOf(const std::string& peerName)
    {
        return namesIn("/dev/shm", peerName);
    }

private:
    const SavedVariable runtimeFolder_{"XDG_RUNTIME_DIR"};
};

// Joins names for a failure message.
inline std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

} // namespace Vemar::Testing
