#include "platform/MemoryMap.h"

#include "platform/DescriptorReserve.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Vemar::Platform {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The map's lines, "start-end perms offset major:minor inode   path", taken a byte at a time as the
// reads give them: a line that does not hold the address is passed over once its end is known, and
// the one that does is taken field by field, its path straight into the caller's storage.
class LineParser
{
public:
    LineParser(uintptr_t address, MappingAt* mapping, char* path, std::size_t capacity)
        : address_(address), mapping_(mapping), path_(path), capacity_(capacity)
    {
    }

    // True once the line that holds the address has ended.
    bool take(char c)
    {
        if (c == '\n')
            return endLine();
        int digit = -1;
        switch (field_) {
        case Field::Start:
        case Field::End:
            digit = hexDigit(c);
            if (digit >= 0) {
                uintptr_t& value = field_ == Field::Start ? start_ : end_;
                value = value * 16 + static_cast<uintptr_t>(digit);
            } else if (field_ == Field::Start && c == '-') {
                field_ = Field::End;
            } else if (field_ == Field::End && address_ >= start_ && address_ < end_) {
                mapping_->start = start_;
                mapping_->end = end_;
                field_ = Field::Permissions;
            } else {
                field_ = Field::Other;
            }
            return false;
        case Field::Permissions:
            if (c == ' ')
                field_ = Field::Offset;
            return false;
        case Field::Offset:
        case Field::Major:
        case Field::Minor:
            digit = hexDigit(c);
            if (digit >= 0)
                value_ = value_ * 16 + static_cast<uintptr_t>(digit);
            else if (field_ == Field::Offset && c == ' ' && seen_)
                endNumber(Field::Major);
            else if (field_ == Field::Major && c == ':')
                endNumber(Field::Minor);
            else if (field_ == Field::Minor && c == ' ')
                endNumber(Field::Inode);
            seen_ = seen_ || digit >= 0;
            return false;
        case Field::Inode:
            if (c >= '0' && c <= '9') {
                value_ = value_ * 10 + static_cast<uintptr_t>(c - '0');
                seen_ = true;
            } else if (c == ' ' && seen_) {
                endNumber(Field::Blanks);
            }
            return false;
        case Field::Blanks:
            if (c == ' ')
                return false;
            field_ = Field::Path;
            [[fallthrough]];
        case Field::Path:
            if (pathLength_ + 1 < capacity_)
                path_[pathLength_++] = c;
            return false;
        case Field::Other:
            return false;
        }
        return false;
    }

    // The last line may end without its line end.
    bool finish() { return field_ != Field::Start && endLine(); }

private:
    enum class Field
    {
        Start,
        End,
        Permissions,
        Offset,
        Major,
        Minor,
        Inode,
        Blanks,
        Path,
        Other, // a line that does not hold the address, passed over to its end
    };

    void endNumber(Field next)
    {
        if (field_ == Field::Offset)
            mapping_->fileOffset = value_;
        else if (field_ == Field::Major)
            mapping_->deviceMajor = static_cast<unsigned>(value_);
        else if (field_ == Field::Minor)
            mapping_->deviceMinor = static_cast<unsigned>(value_);
        else
            mapping_->inode = static_cast<ino_t>(value_);
        value_ = 0;
        seen_ = false;
        field_ = next;
    }

    bool endLine()
    {
        const bool holds = field_ != Field::Start && field_ != Field::End && field_ != Field::Other;
        if (holds) {
            if (field_ == Field::Inode && seen_)
                endNumber(Field::Blanks); // a mapping of no file ends with its inode
            if (capacity_ > 0)
                path_[pathLength_] = '\0';
            return true;
        }
        field_ = Field::Start;
        start_ = 0;
        end_ = 0;
        return false;
    }

    const uintptr_t address_;
    MappingAt* const mapping_;
    char* const path_;
    const std::size_t capacity_;
    Field field_ = Field::Start;
    uintptr_t start_ = 0;
    uintptr_t end_ = 0;
    uintptr_t value_ = 0;
    bool seen_ = false; // a digit of the number under way
    std::size_t pathLength_ = 0;
};

} // namespace

bool mappingAt(uintptr_t address, MappingAt* mapping, char* path, std::size_t capacity)
{
    *mapping = MappingAt();
    if (capacity > 0)
        path[0] = '\0';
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
    LineParser parser(address, mapping, path, capacity);
    char piece[1024];
    off_t offset = 0;
    bool found = false;
    int error = 0;
    while (!found) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            found = n == 0 && parser.finish();
            break;
        }
        offset += n;
        for (ssize_t i = 0; i < n && !found; ++i)
            found = parser.take(piece[i]);
    }
    if (own)
        ::close(fd);
    if (!found) {
        *mapping = MappingAt();
        if (capacity > 0)
            path[0] = '\0';
    }
    errno = error;
    return found;
}

bool mapsFile(const MappingAt& mapping, dev_t device, ino_t inode)
{
    return mapping.inode != 0 && mapping.inode == inode && mapping.deviceMajor == major(device)
        && mapping.deviceMinor == minor(device);
}

} // namespace Vemar::Platform
