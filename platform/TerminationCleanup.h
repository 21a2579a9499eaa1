#pragma once

#include <csignal>

// What a termination signal leaves behind. SIGTERM (Tessaly, or whoever stops Tendril), SIGINT (a
// terminal's Ctrl-C, which reaches the whole foreground group) and SIGHUP (a closed terminal) end
// the process as their default action does, but the registered file and folder go first, as after
// a crash: such an end skips every destructor, and they would otherwise stay behind (in a child
// forked from the process they stay: they are the parent's). Its end is taken as every end is
// (ProcessEnd.h): one that comes once a crash has begun, or once another thread began an end, waits
// for that end (a crash report's for a bound), and is never the process's; a crash that comes after
// it waits for it in turn.
// A signal the starter set to be ignored stays ignored, and one it blocked stays blocked: the
// starter blocked it on purpose, and a process that wants its child to end on one starts the child
// without it blocked.

namespace Vemar::Platform {

// Takes over the three signals that are not ignored. Their mask is left as it is.
void installTerminationCleanup();

// Holds the three signals back in the calling thread while it makes what their handler is to
// remove, so that none comes between the making and the handler's installation; the thread gets
// back exactly the mask it had when the guard goes. A signal that came meanwhile is delivered then,
// to whatever handles it by that time, unless the earlier mask blocked it too. Threads started
// meanwhile inherit the held mask: start none.
class TerminationSignalsHeld
{
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

} // namespace Vemar::Platform
