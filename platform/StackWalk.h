#pragma once

#include "platform/SignalSafeLine.h"

// The crash report's backtrace: this thread's stack walked through the signal's frame into the code
// that faulted, each frame named "module(symbol+0x12) [0xaddress]" (or "module(+0x1234)" without a
// symbol) from the table of noted modules (DynamicModule.h), each entry checked against what the
// memory map shows at the address, and from the memory map alone for code no entry holds. Never
// through the loader, whose lock a thread inside a module's load holds while the module's
// constructors run. Every read that may meet memory gone meanwhile (the code at a bad address, a
// corrupted stack, an unloaded module's symbols and their names) is made under a fault guard: a
// fault there comes back to the reader as "cannot be read".
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Loads the unwinder (its first use allocates) and notes the modules. Not inside a signal handler.
void prepareStackWalk();

// Writes "backtrace:" and a line for each frame to fd, first saying so when the memory map, through
// which the frames are named (MemoryMap.h), cannot be read. context is the signal's (ucontext_t),
// null for none; what fd did not take is added to tally. Only the thread that reports a crash calls
// it: the fault guard, the frames and the lines and names they are written with are the process's
// one set. Async-signal-safe.
void writeBacktrace(int fd, void* context, WriteTally* tally);

// For the fatal-signal handler: when the fault came from a guarded read of this thread's, goes back
// to that read, which then reports it could not read, and never returns; otherwise returns false.
// Async-signal-safe.
bool resumeGuardedRead();

} // namespace Vemar::Platform
