#pragma once

// What a termination signal leaves behind. SIGTERM (Tessaly, or whoever stops Tendril), SIGINT (a
// terminal's Ctrl-C, which reaches the whole foreground group) and SIGHUP (a closed terminal) end
// the process as their default action does, but the swap file's name goes first, as after a
// crash: such an end skips every destructor, and the file would otherwise wait for the next
// start-up's purge. A signal the starter set to be ignored stays ignored; one it blocked (a starter
// that takes the signals with sigwait passes its mask on) is unblocked, so that it still ends the
// process.

namespace Vemar::Platform {

void installTerminationCleanup();

} // namespace Vemar::Platform
