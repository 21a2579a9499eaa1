#pragma once

#include <string>

// Text that a stream writes, kept in memory instead of on the terminal or in a file: a memory file
// (memfd) that a child process writes its output into (pathForChild). Nothing of it lands on disk, so
// nothing is left behind however the demo ends.

namespace Vemar::Demo {

class MemoryFile
{
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // A path under which a child started by this process opens the file: the child inherits the
    // descriptor up to its exec, and opens it through its own descriptor table. Empty when closed.
    std::string pathForChild() const;
    // Everything written so far.
    std::string text() const;

private:
    int descriptor_ = -1;
};

} // namespace Vemar::Demo
