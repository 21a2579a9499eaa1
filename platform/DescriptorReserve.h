#pragma once

#include <sys/types.h>

// A few descriptors held from the start, for what must not fail when plug-in code has filled the
// process's descriptor table: the log's lines and the removals of an end. An open that meets a full
// table (EMFILE) frees one of them and tries once more; closed here, its number becomes a held one
// again in one step (dup2 over it), so no other thread can take it meanwhile.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Opens the held descriptors (on /dev/null, close-on-exec, above the standard ones). The first call
// counts; later ones do nothing. Not inside a signal handler.
void reserveDescriptors();

// openat(2) as given; when the table is full, once more in the room of a held descriptor (when one
// is left). Async-signal-safe; any thread.
int openAtWithReserve(int folder, const char* path, int flags, mode_t mode = 0);
// Closes what openAtWithReserve gave: a descriptor that took a held one's room is held again.
// Async-signal-safe; any thread.
void closeToReserve(int fd);

// Whether an open met a full descriptor table (EMFILE) since the process started. Async-signal-safe.
bool descriptorTableWasFull();
// True once, at the first ask after an open met a full table: the log line being written then says
// that first, so that what failed for want of a descriptor has its cause beside it.
// Async-signal-safe.
bool fullTableToTell();
// That line's text.
constexpr const char* kFullTableLine
    = "The process's descriptor table is full (EMFILE): what needs another descriptor fails while it stays full";

} // namespace Vemar::Platform
