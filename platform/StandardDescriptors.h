#pragma once

// Standard input, output and error as the descriptors 0, 1 and 2 that everything takes them for.
// A process started with one of them closed (by a launcher, or as a service) would give that number
// to the next file it opens: the C library, Qt, a sanitizer and plug-in code would then write what
// they print into that file (the swap file, the log) at its offset. So a program's main first makes
// each one that is closed open on /dev/null, before it opens anything of its own (Tendril's and the
// demo's do), and what the process keeps open from its start (DescriptorReserve.h) lies above them.
// Plug-in code may close one of them later: a file the process opens for itself after that and
// writes to (a log opened again, a crash report's file, standard error's second open) is moved
// above them (aboveStandardDescriptors), so that what others print to the closed one never lands in
// it.

namespace Vemar::Platform {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, for reading and writing
// (or, where the system has no /dev/null, on the root folder, which takes no byte either way): the
// first call of a program's main. False when one stays closed. Not inside a signal handler.
bool openStandardDescriptors();

// Returns fd itself when it is above the standard descriptors; else a copy of it above them
// (close-on-exec), closing fd, or -1 (fd closed too) when no copy can be made. -1 stays -1. For a
// file a run keeps or writes while plug-in code may have closed a standard descriptor.
// Async-signal-safe.
int aboveStandardDescriptors(int fd);

} // namespace Vemar::Platform
