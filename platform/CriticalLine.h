#pragma once

#include "platform/SignalSafeLine.h"

#include <cstddef>
#include <string>

// The critical line an end of the process leaves (a crash, a plug-in's exit, an end Tendril cut
// short): appended to the log in the log handler's format, then repeated on standard error, with
// neither the heap nor Qt, for an end on which another thread may have left either half changed or
// that runs inside a signal. The log goes first and is a regular file; standard error may be a pipe
// nobody empties, where the line waits its bound at most (StandardError.h). Neither is written
// through a link planted at its name.
//
// The log is opened when the lines are prepared and held for the process's life, so that a line,
// the log handler's too, needs no new descriptor, which a full table would refuse it
// (DescriptorReserve.h).
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// The log the lines go to (empty: none) and the start of each (program name, blank, version); the
// local time's offset is taken now. The log is opened now, made when it is missing, and held. Safe
// to call again; the latest wins. Not inside a signal handler.
void prepareCriticalLines(const std::string& logPath, const std::string& logPrefix);

// Writes the critical line to the log and standard error. Async-signal-safe; any thread.
void announceCritical(const char* message);
void announceCritical(const SignalSafeLine& message);
// The same with the lines it makes formed in scratch, for a caller whose stack has no room for them
// (one line takes some 4.5 KiB; a signal's alternate stack may be 8 KiB): the caller makes sure no
// other thread uses scratch meanwhile.
void announceCritical(const SignalSafeLine& message, SignalSafeLine& scratch);

// Appends size bytes to the log at path in one write: through the descriptor held for the prepared
// log when path is its path (opened again in its place, where a descriptor can be had, when the
// name has come to name another file or none), else through an open of its own for this line. Only
// a regular file with one name is opened, never through a link at its name, and never as a
// standard descriptor. True when every byte was written into a file: the log at path, or, where its
// name has come to name another file or none and no descriptor can be had for the new one, the file
// held until then, which no name may reach any more. Async-signal-safe; any thread.
bool appendToLog(const char* path, const char* data, std::size_t size);

} // namespace Vemar::Platform
