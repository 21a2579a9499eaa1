#pragma once

#include <string>

// A folder of this process's own in the temporary folder (tempFolder()): made with a unique name
// that starts with the given prefix, for the owner only (0700), and removed when the object goes
// if it is empty then (whatever someone put there stays, and so does the folder). Not shared with
// other threads while it is made or removed.

namespace Vemar::Platform {

class ProcessFolder
{
public:
    // Makes the folder; path() is empty when it cannot be made.
    explicit ProcessFolder(const std::string& prefix);
    ~ProcessFolder();
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace Vemar::Platform
