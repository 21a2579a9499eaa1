#pragma once

#include <cstdint>
#include <string>

// Loading of shared modules at run time (plug-ins). A module, once loaded, stays for the process:
// its code ran as it loaded (its constructors) and may still run on threads it started, so there
// is no unloading.
//
// A failure's reason is handed out at once and never left pending with the calling thread: the
// system keeps it in memory of that thread's own, which is released only late in the thread's end,
// after leak checkers have stopped looking at the thread.
//
// Each load also notes the modules the process holds, before it and after it, in a table of their
// address ranges that any thread may read without a lock (moduleAt): code that must say where a
// call came from while the loader may be busy, or inside a signal, asks the table, never the
// loader (whose lookups wait for the lock a loading thread holds).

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

// Where an address lies among the modules noted at the loads.
enum class ModuleOrigin
{
    Unknown, // in no module noted: not code of a module, or of one loaded since the last load
    Program, // in the program or a module it held before its first load (its own libraries)
    Loaded, // in a module that came with a load (the module loaded, or one it brought)
};
struct ModuleAt
{
    ModuleOrigin origin = ModuleOrigin::Unknown;
    // The module's path as the loader names it, empty for the program itself; it stays valid for
    // the process. Empty too for Unknown.
    const char* path = "";
};
// Any thread; async-signal-safe.
ModuleAt moduleAt(const void* address);

} // namespace Vemar::Platform
