#pragma once

#include "platform/SignalSafeLine.h"

#include <string>

// The critical line an end of the process leaves (a crash, a plug-in's exit, an end Tendril cut
// short): appended to the log in the log handler's format, then repeated on standard error, with
// neither the heap nor Qt, for an end on which another thread may have left either half changed or
// that runs inside a signal. The log goes first and is a regular file; standard error may be a pipe
// nobody empties, where the line waits its bound at most (StandardError.h). Neither is written
// through a link planted at its name.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// The log the lines go to (empty: none) and the start of each (program name, blank, version); the
// local time's offset is taken now. Safe to call again; the latest wins. Not inside a signal handler.
void prepareCriticalLines(const std::string& logPath, const std::string& logPrefix);

// Writes the critical line to the log and standard error. Async-signal-safe; any thread.
void announceCritical(const char* message);
void announceCritical(const SignalSafeLine& message);

// Opens the log for appending without following a link at its name; only a regular file with one
// name is accepted; never as a standard descriptor, and with a full descriptor table in a held one's
// room (DescriptorReserve.h). Returns the descriptor or -1. Async-signal-safe.
int openLogForAppend(const char* path);
// Closes what openLogForAppend gave. Async-signal-safe.
void closeLog(int fd);

} // namespace Vemar::Platform
