#pragma once

#include <string>

// What every end of the process removes first: the files a crashed or stopped process would
// otherwise leave until the next start-up purge. Registered once, while nothing can go wrong yet,
// so that an end, inside a signal or not, looks nothing up.
//
// All of it belongs to the process that registered it: in a child forked from it (plug-in code that
// forks), an end is the child's own, and the parent's files stay the parent's.
//
// Which functions may run inside a signal handler is said at each.

namespace Vemar::Platform {

// Registers a file the ends remove (the swap file, which a crashed process would otherwise leave
// until the next start-up purge). Its identity is taken now: when its name later names another
// file, that file is left alone; so is it in any process but the one that registered it (a forked
// child that crashes or ends). An empty or missing path clears the registration; false then. Not
// inside a signal handler.
bool removeFileOnCrash(const std::string& path);
// Registers, in the same way, a folder the ends remove after that file, with everything in it (Qt's
// runtime folder, which Tendril makes when the session names none, and which plug-in code may write
// into): its entries are removed through the folder opened now without following a link and held
// for the process's life, never through a link inside it, and a walk bounded however deep plug-in
// code goes on writing and whatever it does to the descriptor table (removeFolderContents); a walk
// that runs out of its time says so in a critical line. Not inside a signal handler.
bool removeFolderOnCrash(const std::string& path);
// Removes the registered file and folder now, opening nothing in this process: the file by its name,
// the folder as said above; and the hidden file that waits for a crash report, unless a crash
// claimed it (CrashReport.h). Async-signal-safe.
void removeRegisteredFileAndFolder();

} // namespace Vemar::Platform
