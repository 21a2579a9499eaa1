#include "platform/MemoryMap.h"

#include "platform/DescriptorReserve.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

const char* readHex(const char* text, uintptr_t* value)
{
    *value = 0;
    for (;; ++text) {
        const char c = *text;
        if (c >= '0' && c <= '9')
            *value = *value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            *value = *value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return text;
    }
}

const char* readDecimal(const char* text, uintptr_t* value)
{
    *value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        *value = *value * 10 + static_cast<uintptr_t>(*text - '0');
    return text;
}

const char* skipBlanks(const char* text)
{
    while (*text == ' ')
        ++text;
    return text;
}

// Skips the blanks before a field and the field; returns where the blanks before the next begin.
const char* skipField(const char* text)
{
    text = skipBlanks(text);
    while (*text != ' ' && *text != '\0')
        ++text;
    return text;
}

// "start-end perms offset major:minor inode path"; true when the line holds address.
bool parseLine(const char* line, uintptr_t address, MappingAt* mapping)
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    const char* at = readHex(line, &start);
    if (*at != '-')
        return false;
    at = readHex(at + 1, &end);
    if (address < start || address >= end)
        return false;
    uintptr_t offset = 0;
    uintptr_t major = 0;
    uintptr_t minor = 0;
    uintptr_t inode = 0;
    at = skipField(at); // the permissions
    at = readHex(skipBlanks(at), &offset);
    at = readHex(skipBlanks(at), &major);
    if (*at == ':')
        at = readHex(at + 1, &minor);
    at = readDecimal(skipBlanks(at), &inode);
    at = skipBlanks(at);
    mapping->start = start;
    mapping->end = end;
    mapping->fileOffset = offset;
    mapping->deviceMajor = static_cast<unsigned>(major);
    mapping->deviceMinor = static_cast<unsigned>(minor);
    mapping->inode = static_cast<ino_t>(inode);
    std::size_t n = 0;
    while (at[n] != '\0' && n < sizeof mapping->path - 1) {
        mapping->path[n] = at[n];
        ++n;
    }
    mapping->path[n] = '\0';
    return true;
}

} // namespace

bool mappingAt(uintptr_t address, MappingAt* mapping)
{
    // The map held from start-up, read again from its start; a process that holds none (a forked
    // child, a program that never held it) opens its own.
    int fd = heldProcFile(ProcFile::Maps);
    const bool own = fd < 0;
    if (own && (fd = ::open(procFilePath(ProcFile::Maps), O_RDONLY | O_CLOEXEC)) < 0) {
        const int error = errno;
        noteFailedOpen(error);
        errno = error;
        return false;
    }
    char buffer[2048];
    char line[4096 + 128];
    std::size_t length = 0;
    off_t offset = 0;
    bool found = false;
    bool done = false;
    int error = 0;
    while (!done) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        offset += n;
        for (ssize_t i = 0; i < n && !done; ++i) {
            if (buffer[i] != '\n') {
                if (length < sizeof line - 1)
                    line[length++] = buffer[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            found = parseLine(line, address, mapping);
            done = found;
        }
    }
    if (own)
        ::close(fd);
    errno = error;
    return found;
}

bool mapsFile(const MappingAt& mapping, dev_t device, ino_t inode)
{
    return mapping.inode != 0 && mapping.inode == inode && mapping.deviceMajor == major(device)
        && mapping.deviceMinor == minor(device);
}

} // namespace Vemar::Platform
