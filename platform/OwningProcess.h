#pragma once

// Which process the ends belong to. The process that sets up its ends (the fatal-signal handler,
// the removals of EndRemovals.h, the descriptors held for them) notes itself; a child forked from it
// (plug-in code that forks) then knows that a crash or an exit of its own is its own, and that the
// parent's files, log and end stay the parent's.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Notes this process as the one that set up the ends. Not inside a signal handler.
void noteOwningProcess();
// Whether this is a child forked from the process that noted itself: "is this end mine" on every
// end's path. False before any process noted itself. Async-signal-safe.
bool inForkedChild();

} // namespace Vemar::Platform
