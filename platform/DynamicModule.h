#pragma once

#include <cstddef>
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
// The modules the process holds are noted, at start and before and after each load, in a table of
// their address ranges that any thread may read without a lock, inside a signal too (moduleAt):
// code that must say where a call or a crash's frame came from while the loader may be busy asks
// the table, never the loader (whose lookups wait for the lock a loading thread holds). A module
// loaded since the last note is in no entry, and an entry counts only while the file the process's
// memory map showed at the module's start when it was noted is what the map shows at the address
// (plug-in code may unload a module and load another in its place between two notes). The file is
// known by the map's device and inode, never by what its path names: those may differ (a btrfs
// volume, a file removed or replaced since it was mapped).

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

// Notes the modules the process holds now that are not noted yet, and those gone since as gone: at
// start (prepareCrashReport does) and before and after each load (loadModule does). Not inside a
// signal; any thread.
void noteModules();

// Where an address lies among the modules noted.
enum class ModuleOrigin
{
    Unknown, // in no module noted: not code of a module, or of one loaded since the last note
    Program, // in the program or a module it held before its first load (its own libraries)
    Loaded, // in a module that came with a load (the module loaded, or one it brought)
};
struct ModuleAt
{
    ModuleOrigin origin = ModuleOrigin::Unknown;
    // The module's path as the loader names it, empty for the program itself; it stays valid for
    // the process. Empty too for Unknown.
    const char* path = "";
    // The module's file, the program's too; it stays valid for the process.
    const char* file = "";
    uintptr_t base = 0; // what its addresses are relative to
    const void* symbols = nullptr; // its dynamic symbols (ElfW(Sym)), none when unknown
    const char* names = nullptr; // their names
    std::size_t symbolCount = 0;
};
// Reads the process's memory map for the check (MemoryMap.h), on little stack. Any thread, at
// once with others; async-signal-safe.
ModuleAt moduleAt(const void* address);

} // namespace Vemar::Platform
