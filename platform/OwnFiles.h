#pragma once

#include <functional>
#include <string>
#include <vector>

// Removing what a process of this user left in a folder others may share (/dev/shm, a result's
// folder): only this user's own regular files, each looked at and removed through the folder's open
// handle with no link followed, so that a link, another user's file or a folder under a chosen name
// stays, and a folder renamed meanwhile does not send the removal elsewhere.

namespace Vemar::Platform {

// Removes the entries directly in folder that chosen selects by name and that are regular files of
// this process's effective user. The names removed, sorted; none when the folder cannot be opened.
std::vector<std::string> removeOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen);

} // namespace Vemar::Platform
