#pragma once

#include <string>

// A private folder in a shared one (Qt's runtime folder in the temporary folder): made with a
// unique name that starts with a prefix, for the owner only (0700), and held under an exclusive
// advisory lock for as long as the object lives. As with LockedFile, the lock tells a live folder
// from one that a killed process left behind: removeUnlockedFolders() removes only empty folders
// of its own user whose lock it can take. The object removes its folder when it goes if the
// folder is empty then (whatever someone put there stays, and so does the folder).

namespace Vemar::Platform {

class LockedFolder
{
public:
    // Makes the folder in parent and locks it; path() is empty when it cannot be made.
    LockedFolder(const std::string& parent, const std::string& prefix);
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Removes every empty folder directly in folder whose name starts with prefix, that the user this
// process runs as (its effective user) owns and whose lock can be taken; a folder a running
// process holds, another user's folder (even when this process runs as root), a link and a file
// stay. Returns how many were removed.
int removeUnlockedFolders(const std::string& folder, const std::string& prefix);

} // namespace Vemar::Platform
