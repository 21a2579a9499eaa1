#include "tools/demo/run/MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

namespace Vemar::Demo {

MemoryFile::MemoryFile()
    : descriptor_(::memfd_create("vemar-demo-output", MFD_CLOEXEC))
{ }

MemoryFile::~MemoryFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

std::string MemoryFile::pathForChild() const
{
    return descriptor_ >= 0 ? "/proc/self/fd/" + std::to_string(descriptor_) : std::string();
}

std::string MemoryFile::text() const
{
    std::string out;
    if (descriptor_ < 0)
        return out;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(descriptor_, buffer, sizeof buffer, at);
        if (got <= 0)
            return out;
        out.append(buffer, std::size_t(got));
        at += got;
    }
}

} // namespace Vemar::Demo
