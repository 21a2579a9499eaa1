#pragma once

#include <string>

// A private folder in a shared one (Qt's runtime folder in the temporary folder): made with a
// unique name that starts with a prefix, for the owner only (0700), and held under an exclusive
// advisory lock for as long as the object lives. As with LockedFile, the lock tells a live folder
// from one that a killed process left behind: removeUnlockedFolders() removes only folders of its
// own user, of the form it makes, whose lock it can take. The folder is wholly the process's own:
// when the object goes, and when a purge takes a folder left behind, what the folder holds goes
// with it, whoever put it there, removed through the folder's open handle with no link followed
// (removeFolderContents). Only the process that made the folder removes it: a child forked from it
// that ends through its destructors leaves the parent's folder alone.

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
    int maker_ = 0; // the id of the process that made the folder
    std::string path_;
};

// Removes, with what they hold, the folders directly in folder named as LockedFolder names them
// (prefix and six letters or digits) that the user this process runs as (its effective user) owns
// and whose lock can be taken; a folder a running process holds, another user's folder (even when
// this process runs as root), other names, a link and a file stay. Returns how many were removed.
int removeUnlockedFolders(const std::string& folder, const std::string& prefix);

} // namespace Vemar::Platform
