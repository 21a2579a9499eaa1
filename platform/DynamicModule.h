#pragma once

#include <string>

// Loading of shared modules at run time (plug-ins).

namespace Vemar::Platform {

using ModuleHandle = void*;

// Null when the module cannot be loaded; the reason goes to `lastModuleError`.
ModuleHandle loadModule(const std::string& path);
// Null when the module has no such export.
void* findModuleSymbol(ModuleHandle module, const std::string& name);
void unloadModule(ModuleHandle module);
std::string lastModuleError();

} // namespace Vemar::Platform
