#pragma once

#include <string>
#include <vector>

// The file a result is written to. It starts as a new temporary file in the result's own folder
// (".<name>.<scope>.<process id>.XXXXXX", the scope naming the range the process id holds in:
// Platform::processIdScope), made before the filter run so that a folder that takes no file is
// found before the work rather than after it, and held under an advisory lock until it is in place
// or gone; the result is written into it and put in place with one rename only when it is
// complete. Until then an earlier result at the path stays as it was, and a failed or abandoned
// write removes the temporary file. Errors carry the system's reason.

namespace Vemar::Demo {

class ResultFile
{
public:
    ResultFile() = default;
    // Removes the temporary file unless it was put in place.
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Removes the temporary files in folder that processes no longer running left (killed outright,
    // they removed nothing): hidden files of this user's named as this class names them, for a
    // result whose name ends in nameEnd, whose lock nobody holds. On a file system shared over a
    // network, where a lock may be another machine's, only those of processes of this machine's boot
    // and this process's id range that no longer run (Platform::isLocalFileSystem). The paths
    // removed, sorted.
    static std::vector<std::string> removeAbandoned(const std::string& folder, const std::string& nameEnd);

    // Makes the temporary file beside path; false, with the reason, when the folder takes none,
    // something other than a file stands at path, or the file there may not be replaced (another
    // user's in a folder with the sticky bit, an immutable or append-only file or folder).
    bool create(const std::string& path, std::string& error);

    // What stood at the path when the temporary file was made, and is replaced by the rename.
    enum class Earlier
    {
        Nothing,
        File, // a file: the earlier result
        Link, // a link, replaced as a link: whatever it leads to stays
        Other, // a pipe, a socket or a device
    };
    Earlier earlier() const { return earlier_; }

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }
    int descriptor() const { return descriptor_; }

    // Closes the temporary file and renames it to the path; false, with the reason, when either
    // fails (the temporary file is then removed).
    bool commit(std::string& error);
    // Closes and removes the temporary file.
    void discard();

private:
    std::string path_;
    std::string temporary_;
    int descriptor_ = -1;
    Earlier earlier_ = Earlier::Nothing;
};

} // namespace Vemar::Demo
