#pragma once

#include <string>

// The folder for temporary files (the swap file lives there). It comes from TMPDIR, else "/tmp",
// so tests can point it at a folder of their own. Any thread.

namespace Vemar::Platform {

// The temporary folder without a trailing separator.
std::string tempFolder();

// The name of the memory file system that holds folder ("tmpfs", "ramfs"): its files are kept in
// memory and count against the memory group of the process that writes them, as that process's
// own memory does. Empty for any other file system, and when the folder cannot be looked at.
std::string memoryFileSystemOf(const std::string& folder);

} // namespace Vemar::Platform
