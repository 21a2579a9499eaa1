#pragma once

#include <cstddef>

// Writing to standard error (and an end's line to standard output) without waiting for ever.
// Standard error may be a pipe that its reader leaves full (Tessaly may read it from the same event
// loop that waits for Tendril): a plain write then waits until the reader reads, and an end of the
// process that writes its line there would never come. A write here waits for standard error
// kStandardErrorWaitMs at most, through a second open of the same pipe or terminal that does not
// wait (opened anew, so the open file that the reader or a terminal shares with this process keeps
// its own flags; the process never changes them). A socket is written with send's own flag not to
// wait, and a regular file as it is.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// How long one write waits for standard error to take it.
constexpr int kStandardErrorWaitMs = 1000;

// Notes what standard error is and opens what its writes and an end need, so that neither a write
// inside a signal nor an end opens anything (a full descriptor table would refuse it): the second,
// non-waiting open of a pipe or a terminal, or for a socket a copy of it and /dev/null. Held for the
// process's life. The first call counts; later ones do nothing. Not inside a signal handler; any
// thread.
void prepareStandardError();

// How long a write waits: its bound always (an end's own lines, of which there are one or two), or,
// once a write has given up and none has gone out whole since, not at all (the log's lines, which
// may come one after another).
enum class StandardErrorWait
{
    Always,
    UnlessStuck,
};

// Writes size bytes to standard error, waiting for it kStandardErrorWaitMs at most. True when
// everything went out. Async-signal-safe; any thread.
bool writeStandardError(const char* data, std::size_t size, StandardErrorWait wait = StandardErrorWait::Always);

// Writes size bytes to standard output the same way, waiting kStandardErrorWaitMs at most: for an
// end's line, where standard output too may be a pipe its reader leaves full. It goes past the C
// library's stream (whose lock another thread's print may hold while it waits on that pipe), so
// whatever the stream holds is not written before it. Not prepared: a pipe's or a terminal's
// second open is made at each call. True when everything went out. Async-signal-safe; any thread.
bool writeStandardOutput(const char* data, std::size_t size);

// For an end of the process: whatever else writes to this process's standard error until the end
// (the C library, a sanitizer's report) gives up rather than waits. A pipe's or a terminal's
// becomes its non-waiting open, which takes what fits. A socket's becomes /dev/null, which takes
// everything and sends none of it (a socket's open file cannot be made not to wait without making
// it so for everyone who shares it); writeStandardError goes on writing to the socket itself. What
// takes the place of standard error is what prepareStandardError opened, as long as standard error
// is what it was then; else it is opened now, where the table gives a descriptor. The open file
// shared with others keeps its flags, and the other end of a socket sees nothing but fewer lines.
// Async-signal-safe; any thread.
void stopWaitingForStandardError();

} // namespace Vemar::Platform
