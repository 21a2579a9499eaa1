#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

// A line of text built in a fixed buffer, without the heap: for the crash handler and the ends that
// skip every destructor, which may run inside a signal or after another thread left the heap half
// changed. Text beyond its room is dropped. Every member is async-signal-safe; one thread at a time.

namespace Vemar::Platform {

class SignalSafeLine
{
public:
    static constexpr std::size_t kCapacity = 4096 + 512;

    void text(const char* s)
    {
        while (*s != '\0' && size_ < kCapacity - 1)
            data_[size_++] = *s++;
    }
    void bytes(const char* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n && size_ < kCapacity - 1; ++i)
            data_[size_++] = s[i];
    }
    // "0x" and lower-case hexadecimal digits, at least minDigits of them.
    void hex(uint64_t value, int minDigits = 1)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 16);
        while (n < minDigits && n < 16)
            digits[n++] = '0';
        text("0x");
        while (n > 0 && size_ < kCapacity - 1)
            data_[size_++] = digits[--n];
    }
    void dec(int64_t value, int minDigits = 1)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n < minDigits && n < 23)
            digits[n++] = '0';
        if (negative)
            text("-");
        while (n > 0 && size_ < kCapacity - 1)
            data_[size_++] = digits[--n];
    }
    // The name of an errno value ("EMFILE"), or "error " and its number for one not named here.
    void errorName(int error)
    {
        static const struct
        {
            int number;
            const char* name;
        } names[] = {
            {EMFILE, "EMFILE"},
            {ENFILE, "ENFILE"},
            {ENOENT, "ENOENT"},
            {EACCES, "EACCES"},
            {EPERM, "EPERM"},
            {ENOMEM, "ENOMEM"},
            {EINTR, "EINTR"},
            {EIO, "EIO"},
            {ESRCH, "ESRCH"},
            {EBADF, "EBADF"},
            {ELOOP, "ELOOP"},
            {ENOTDIR, "ENOTDIR"},
            {EINVAL, "EINVAL"},
            {EOPNOTSUPP, "EOPNOTSUPP"},
            {ENOSPC, "ENOSPC"},
            {EDQUOT, "EDQUOT"},
            {EFBIG, "EFBIG"},
            {EROFS, "EROFS"},
        };
        for (const auto& entry : names) {
            if (entry.number == error) {
                text(entry.name);
                return;
            }
        }
        text("error ");
        dec(error);
    }
    const char* data() const { return data_; }
    const char* c_str()
    {
        data_[size_] = '\0';
        return data_;
    }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    char data_[kCapacity];
    std::size_t size_ = 0;
};

// The bytes meant for a file and those of them it did not take, with the error that stopped the
// first write that failed (ENOSPC for a full file system): for a report that says it was saved only
// when every byte was written.
struct WriteTally
{
    std::size_t meant = 0;
    std::size_t lost = 0;
    int error = 0;
};

// Writes all of data to fd, as far as the file takes it: for the report and log files, which do
// not keep a writer waiting (standard error goes through StandardError's bounded writes). What the
// file did not take is added to tally, when given. Async-signal-safe.
inline void writeAll(int fd, const char* data, std::size_t size, WriteTally* tally = nullptr)
{
    if (tally != nullptr)
        tally->meant += size;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (tally != nullptr) {
                tally->lost += size;
                if (tally->error == 0)
                    tally->error = n < 0 ? errno : ENOSPC;
            }
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes the whole line to fd, as writeAll does. Async-signal-safe, but it waits as long as fd
// does: for a file of the process's own (a report, the log), never for standard error, whose
// bounded writer is StandardError.h's.
inline void writeLine(int fd, const SignalSafeLine& line, WriteTally* tally = nullptr)
{
    writeAll(fd, line.data(), line.size(), tally);
}

// Copies text into a fixed buffer of capacity bytes, cut to fit and terminated: done when a guard
// is installed, so that the handler later reads it without the heap. Not for a signal handler.
inline void copyText(char* target, std::size_t capacity, const std::string& text)
{
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

} // namespace Vemar::Platform
