#pragma once

#include <string>

// Loading of shared modules at run time (plug-ins).
//
// A failure's reason is handed out at once and never left pending with the calling thread: the
// system keeps it in memory of that thread's own, which is released only late in the thread's end,
// after leak checkers have stopped looking at the thread.

namespace Vemar::Platform {

using ModuleHandle = void*;

// Null when the module cannot be loaded; the reason goes to error when given.
ModuleHandle loadModule(const std::string& path, std::string* error = nullptr);
// Null when the module has no such export; the reason goes to error when given.
void* findModuleSymbol(ModuleHandle module, const std::string& name, std::string* error = nullptr);
void unloadModule(ModuleHandle module);

} // namespace Vemar::Platform
