#include "tools/demo/run/MemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Vemar::Demo {

namespace {

// Without inotify (a user's instances used up), the thread looks this often.
constexpr int kLookEveryMs = 5;
constexpr auto kSettleBound = std::chrono::seconds(10);

// Up to size bytes from at; fewer where the file ends first.
std::string readAt(int descriptor, uint64_t at, uint64_t size)
{
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(descriptor, text.data() + got, text.size() - got, off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    text.resize(got);
    return text;
}

uint64_t lineEndsIn(const char* from, const char* to)
{
    return uint64_t(std::count(from, to, '\n'));
}

} // namespace

MemoryFile::MemoryFile()
    : descriptor_(::memfd_create("vemar-demo-output", MFD_CLOEXEC))
{
    if (descriptor_ < 0)
        return;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0)
        return;
    changes_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes_ >= 0 && ::inotify_add_watch(changes_, pathForChild().c_str(), IN_MODIFY) < 0) {
        ::close(changes_);
        changes_ = -1;
    }
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // Without the thread the file is trimmed only when it is read: what is read stays bounded,
        // the memory until then does not.
    }
}

MemoryFile::~MemoryFile()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) { }
        thread_.join();
    }
    for (const int descriptor : {changes_, stop_, descriptor_})
        if (descriptor >= 0)
            ::close(descriptor);
}

std::string MemoryFile::pathForChild() const
{
    return descriptor_ >= 0 ? "/proc/self/fd/" + std::to_string(descriptor_) : std::string();
}

void MemoryFile::watch()
{
    pollfd looks[2] = {{stop_, POLLIN, 0}, {changes_, POLLIN, 0}};
    const nfds_t count = changes_ >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(looks, count, changes_ >= 0 ? -1 : kLookEveryMs) < 0 && errno != EINTR)
            return;
        if (looks[0].revents != 0)
            return;
        if (count == 2 && looks[1].revents != 0) {
            // The events only wake the thread: each says a write happened, the size says how far.
            alignas(inotify_event) char events[4096];
            while (::read(changes_, events, sizeof events) > 0) { }
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        lookedAt_ = trimLocked(Granule);
        looked_.notify_all();
    }
}

uint64_t MemoryFile::lineEnds(uint64_t from, uint64_t to) const
{
    uint64_t ends = 0;
    char buffer[16384];
    while (from < to) {
        const ssize_t n = ::pread(descriptor_, buffer, std::min<uint64_t>(sizeof buffer, to - from), off_t(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ends += lineEndsIn(buffer, buffer + n);
        from += uint64_t(n);
    }
    return ends;
}

uint64_t MemoryFile::trimLocked(uint64_t least) const
{
    struct stat info;
    if (::fstat(descriptor_, &info) != 0)
        return lookedAt_;
    const auto size = uint64_t(info.st_size);
    // The file was cut short (a child opens it with O_TRUNC): what was punched out is gone.
    if (size < cut_) {
        cut_ = HeadBytes;
        cutLines_ = 0;
    }
    if (size < HeadBytes + TailBytes)
        return size;
    const uint64_t end = (size - TailBytes) / Granule * Granule;
    if (end <= cut_ || end - cut_ < least)
        return size;
    cutLines_ += lineEnds(cut_, end);
    // A file system that punches no holes keeps the memory, the count stays right.
    ::fallocate(descriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(cut_), off_t(end - cut_));
    cut_ = end;
    return size;
}

MemoryFile::Kept MemoryFile::kept() const
{
    Kept kept;
    if (descriptor_ < 0)
        return kept;
    const std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t size = trimLocked(0);
    if (size <= HeadBytes + TailBytes) {
        kept.head = readAt(descriptor_, 0, size);
        return kept;
    }
    std::string head = readAt(descriptor_, 0, HeadBytes);
    const uint64_t tailFrom = size - TailBytes;
    // The tail with the byte before it, which says whether it starts a line.
    std::string tail = readAt(descriptor_, tailFrom - 1, TailBytes + 1);
    // Whole lines on both sides of what is left out, where a part has a line end to cut at.
    const std::size_t lastEnd = head.rfind('\n');
    const std::size_t headEnd = lastEnd == std::string::npos ? head.size() : lastEnd + 1;
    const std::size_t firstEnd = tail.find('\n');
    const std::size_t tailStart = firstEnd == std::string::npos || firstEnd + 1 >= tail.size() ? 1 : firstEnd + 1;
    kept.leftOutBytes = (HeadBytes - headEnd) + (tailFrom - HeadBytes) + (tailStart - 1);
    kept.leftOutLines = lineEndsIn(head.data() + headEnd, head.data() + head.size()) + cutLines_
        + lineEnds(cut_, tailFrom) + lineEndsIn(tail.data() + 1, tail.data() + tailStart);
    head.resize(headEnd);
    tail.erase(0, tailStart);
    kept.head = std::move(head);
    kept.tail = std::move(tail);
    return kept;
}

uint64_t MemoryFile::heldBytes() const
{
    struct stat info;
    return descriptor_ >= 0 && ::fstat(descriptor_, &info) == 0 ? uint64_t(info.st_blocks) * 512 : 0;
}

bool MemoryFile::settle() const
{
    struct stat info;
    if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0)
        return false;
    const auto size = uint64_t(info.st_size);
    std::unique_lock<std::mutex> lock(mutex_);
    return looked_.wait_for(lock, kSettleBound, [&] { return lookedAt_ >= size; });
}

} // namespace Vemar::Demo
