#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The process's memory map as the kernel shows it (/proc/self/maps), read a piece at a time and
// parsed as it comes, with no line held whole: what is mapped at an address now, whatever the
// loader's tables say. Only the kernel's own lock is taken, never the loader's, so it serves inside
// a signal handler too, on a small stack: a query takes 1.2 KiB of it (1.6 KiB with the address
// checker), the piece of the map it reads and a few numbers; a mapping's path goes to storage of the
// caller's, only when asked for.

namespace Vemar::Platform {

struct MappingAt
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    uintptr_t fileOffset = 0; // the offset in the file where start lies
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    ino_t inode = 0; // 0: no file (anonymous memory, the stack, the kernel's vDSO)
};

// What is mapped at address; false when nothing is (errno 0) or the map cannot be read (errno
// says why). When path is given, it takes the mapping's file's path, or the kernel's name
// ("[vdso]"), cut to capacity bytes with its end, empty for none. The map is read through the
// descriptor held for it from start-up (DescriptorReserve.h), so that a full descriptor table does
// not keep it from being read; where none is held, through an open of its own. Async-signal-safe;
// any thread, at once with others.
bool mappingAt(uintptr_t address, MappingAt* mapping, char* path = nullptr, std::size_t capacity = 0);

// Whether the mapping is of the file with that device and inode. Async-signal-safe (compares
// only); any thread.
bool mapsFile(const MappingAt& mapping, dev_t device, ino_t inode);

} // namespace Vemar::Platform
