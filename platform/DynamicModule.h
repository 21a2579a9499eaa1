#pragma once

#include <string>

// Loading of shared modules at run time (plug-ins). A module, once loaded, stays for the process:
// its code ran as it loaded (its constructors) and may still run on threads it started, so there
// is no unloading.
//
// A failure's reason is handed out at once and never left pending with the calling thread: the
// system keeps it in memory of that thread's own, which is released only late in the thread's end,
// after leak checkers have stopped looking at the thread.

namespace Vemar::Platform {

using ModuleHandle = void*;

// Null when the module cannot be loaded; the reason goes to error when given. Loading the same
// module again gives the same handle.
ModuleHandle loadModule(const std::string& path, std::string* error = nullptr);
// Null when the module has no such export; the reason goes to error when given.
void* findModuleSymbol(ModuleHandle module, const std::string& name, std::string* error = nullptr);
// Whether a load of a module has begun in this process: from then on code of a module may run
// (its constructors run within the load). Any thread; async-signal-safe.
bool moduleLoadBegun();

} // namespace Vemar::Platform
