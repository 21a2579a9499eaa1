#pragma once

#include <windows.h>

namespace Vemar::Glimmet::Windows {

// The module's handle, kept by DllMain (resources and the registered path come from it).
HMODULE ModuleHandle();
void SetModuleHandle(HMODULE module);

// Live class factories, thumbnail objects and server locks: the module may unload only at 0.
LONG ModuleObjectCount();
void ModuleObjectCreated();
void ModuleObjectDestroyed();

} // namespace Vemar::Glimmet::Windows
