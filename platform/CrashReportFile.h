#pragma once

#include <atomic>
#include <cstddef>

// The crash report's file (CrashReport.h), made before any crash so that a crash opens nothing (plug-in
// code may have filled the descriptor table by then): made without a name (O_TMPFILE) in the report's
// folder, so that a run without a crash leaves nothing behind, and given the report's name at the
// crash (linkat through /proc/self/fd, which needs no new descriptor).
//
// Where the folder's file system makes no file without a name (NFS, SMB, FAT, an older overlayfs), a
// hidden file beside the report takes its place, said once in the log: held under its lock, renamed
// into place at the crash, removed at every other end. Its name says whose it is,
// ".crash.dmp.<scope>.<process id>.<start time>.XXXXXX" (the scope: this boot and process-id
// namespace, Platform::processIdScope; the start time: the process's, in the kernel's ticks since
// boot), so that the next start tells the file of a run that was killed from a live run's even where
// the system gives no file locks: one whose lock can be taken goes, and where locks are refused, one
// of this scope whose process has ended (or is another process by now, of another start time).
//
// One per process, for its report. Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

class CrashReportFile
{
public:
    static constexpr std::size_t kPathMax = 4096;

    // Makes the file for a report at path, in path's folder, in place of one made for another
    // folder, after removing what killed runs left there; one made for that folder already is kept.
    // Not inside a signal handler.
    void prepare(const char* path);
    // Gives the file the report's name at path for the crash on this thread, once, whatever stood
    // at that name (a link too) removed rather than written through: the file made beforehand, or
    // where none was made, one opened now (the table may still have room). Async-signal-safe.
    void claim(const char* path);
    // The claimed file's descriptor, -1 when none could be had; whether it is the one made
    // beforehand, which stays open as everything held for the ends does. Async-signal-safe.
    int claimed() const { return claimed_; }
    bool claimedHeld() const { return claimedHeld_; }
    // Removes the hidden file that waits for a report, unless a crash claimed it; not in a child
    // forked from the process. Async-signal-safe.
    void discard();

private:
    // The file made in folder: without a name, or the hidden one (its path into waiting_); -1 when
    // neither can be made. Not inside a signal handler.
    int make(const char* folder);
    // Takes made as the file, in the place of the one held: the held one's number stays the report's.
    void hold(int made);
    // Gives the held file the report's name at path; false when it cannot be.
    bool name(int held, const char* path) const;

    // The file made beforehand, and whether it was taken (claimed or discarded) since.
    std::atomic<int> fd_{-1};
    std::atomic<bool> taken_{false};
    // The folder it was made in, and the hidden file's path (empty for a file without a name).
    char folder_[kPathMax] = {};
    char waiting_[kPathMax] = {};
    // What the crash claimed; only the thread that took the crash touches these.
    int claimed_ = -1;
    bool claimedHeld_ = false;
    bool claimDone_ = false;
};

} // namespace Vemar::Platform
