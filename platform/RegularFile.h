#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A regular file opened for reading without waiting on what is not one: opening a named pipe waits
// for a writer, opening a device may act on the device, and a folder or a socket holds no bytes to
// read. For files whose names come from outside (a monitor's profile, a profile named by a user).
// One owner; any thread.

namespace Vemar::Platform {

// What a file of that mode (st_mode) is when it is not a regular file: "a named pipe, not a regular
// file", "a device, not a regular file", ...; empty for a regular file.
std::string notRegularFile(uint32_t mode);

class ReadableRegularFile
{
public:
    // Opens the file at path (links followed) read-only and close-on-exec. Anything other than a
    // regular file is refused before it is opened, and what was opened is looked at again, for a
    // name that another file took in between. On failure isOpen() is false and errorString() says
    // why: the system's error text, or what the path names ("a named pipe, not a regular file").
    explicit ReadableRegularFile(const std::string& path);
    ~ReadableRegularFile(); // closes the descriptor
    ReadableRegularFile(const ReadableRegularFile&) = delete;
    ReadableRegularFile& operator=(const ReadableRegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The descriptor, -1 when not open; it stays this object's to close.
    int descriptor() const { return fd_; }
    // The file's size when it was opened.
    int64_t size() const { return size_; }
    // What the file's size and times say now of changes since it was opened.
    enum class Change
    {
        None,
        // Its change time moved while its size and modification time stayed: a rename over its
        // path, a link, a change of its mode, owner or an extended attribute, which leave its bytes
        // as they were, or a write whose modification time was then set back as it was (`touch -r`,
        // `rsync --inplace -t`, archive tools), which does not.
        ChangeTimeOnly,
        // Its size or modification time moved: it was written (or they cannot be looked at).
        Written,
    };
    // The times cannot tell of a write already under way when the file was opened (the times move
    // as a write begins), of writes through a shared mapping of it after the first into a page,
    // nor of a write within the tick of the times before it (a second on some file systems): bytes
    // read before and after may then come from different versions of it all the same.
    Change changeSinceOpen() const;
    const std::string& errorString() const { return error_; }

    // Reads up to count bytes at offset, independent of any file position, retrying interrupted
    // and partial reads: the bytes read, fewer at the file's end, or -1 on an error (errorString()
    // then says which).
    int64_t readAt(void* buffer, size_t count, int64_t offset);

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t modified_[2] = {}; // seconds, nanoseconds
    int64_t changed_[2] = {}; // the change time, seconds and nanoseconds
    std::string error_;
};

} // namespace Vemar::Platform
