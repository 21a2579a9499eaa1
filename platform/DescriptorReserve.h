#pragma once

// The descriptors the process holds from its start for what its ends read and write, so that no
// end opens anything: by then plug-in code may have filled the descriptor table, or a thread of its
// may take every number that comes free, and an open at the end would fail, or take a number that
// thread then takes from under it. Each is opened once, at start-up, and kept for the process's
// whole life; none is ever closed to be opened again (a file opened anew in a held one's place, the
// log whose name has come to name another file, takes its number in one step: dup3).
//
// Held here: the process's own files in /proc that a crash report reads, each read again from its
// start at every use: the memory map (/proc/self/maps) and the status (/proc/self/status), read at
// an offset (pread), and the descriptor and thread folders (/proc/self/fd, /proc/self/task), listed
// again from their start (lseek, getdents64). Held beside them, by what uses them: the log
// (CriticalLine.h), the crash report's file (CrashReport.h), standard error's non-waiting open, or
// for a socket its copy and /dev/null (StandardError.h), and Qt's runtime folder (EndRemovals.h).
// Nine at most in all (the swap file and the folder's lock aside), a few hundred bytes of the
// kernel's each; opening them costs a few system calls at start-up. The removal of the runtime
// folder's contents opens folders, but in a child made for it, whose table is its own (OwnFiles.h).
//
// And the two answers about the table itself: how much room the process started with, measured
// before it opened anything (a run that had too little is refused at once, rather than fail at an
// open on its way), and "has the full table been told": an open of the process's own that meets a
// full table (EMFILE) says so once, in front of the next log line.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

enum class ProcFile
{
    Maps, // /proc/self/maps
    Status, // /proc/self/status
    Descriptors, // /proc/self/fd, a folder
    Threads, // /proc/self/task, a folder
};

// Opens the four (close-on-exec, above the standard descriptors) for this process. The first call
// counts; later ones do nothing. Not inside a signal handler.
void holdProcFiles();
// The descriptor held for file, or -1 when none is: its open failed at start-up (error, when
// given, then says why), none was made yet, or this is a child forked from the process that holds
// them (they show the parent: a child opens its own). Async-signal-safe; any thread.
int heldProcFile(ProcFile file, int* error = nullptr);
// Its path, for what opens its own.
const char* procFilePath(ProcFile file);

// How many more descriptors the process's table takes now, counted up to most: it takes as many
// copies of one descriptor as it can, up to most, and lets them go. Not inside a signal handler.
int descriptorRoom(int most);
// The room the process started with: what descriptorRoom says at the first ask, which a program's
// main makes before it opens anything of its own (after its standard descriptors), and the same
// answer at every later ask, whatever the process holds by then; counted up to kStartingRoomCounted.
// So a check made later, once the start has opened what it holds for the run (the swap file, Qt's
// runtime folder), judges the room the run had from its start. Not inside a signal handler.
constexpr int kStartingRoomCounted = 64;
int startingDescriptorRoom();

// Notes that an open of the process's own failed with error: EMFILE means the table is full.
// Async-signal-safe.
void noteFailedOpen(int error);
// Whether an open met a full descriptor table (EMFILE) since the process started. Async-signal-safe.
bool descriptorTableWasFull();
// True once, at the first ask after an open met a full table, whoever asks (a log line about to be
// written, or a line of its own that says so): the table is told full once. Async-signal-safe.
bool fullTableToTell();
// That line's text.
constexpr const char* kFullTableLine
    = "The process's descriptor table is full (EMFILE): what needs another descriptor fails while it stays full";

} // namespace Vemar::Platform
