#pragma once

// The advisory lock (flock) by which a file or folder the process makes for its run (the swap file,
// Qt's runtime folder) tells a start-up purge elsewhere that it is held. Where the system gives no
// locks (ENOLCK on a network file system without its lock service, a sandbox whose list of calls
// refuses them), what is made is held all the same, without one: the run goes on, and the refusal
// is kept for the program to say once (fileLocksRefused). A purge that cannot lock a file leaves it.
//
// Any thread.

namespace Vemar::Platform {

enum class LockTaken
{
    Locked,
    // Another holds it (EWOULDBLOCK): a purge under way, or the file of a run still alive.
    HeldElsewhere,
    // The system gives no locks here: what the caller made is held without one.
    Refused,
};

// Takes an exclusive lock on fd without waiting.
LockTaken lockExclusive(int fd);

// Why the system refused the first lock it was asked for (an errno value), 0 while none was refused.
int fileLocksRefused();

} // namespace Vemar::Platform
