#include "thumbnail/windows/ModuleState.h"

namespace Vemar::Glimmet::Windows {

namespace {

HMODULE moduleHandle = nullptr;
// Changed only through interlocked operations: objects of several apartments come and go at once.
volatile LONG moduleObjectCount = 0;

} // namespace

HMODULE ModuleHandle()
{
    return moduleHandle;
}

void SetModuleHandle(HMODULE module)
{
    moduleHandle = module;
}

LONG ModuleObjectCount()
{
    return InterlockedCompareExchange(&moduleObjectCount, 0, 0);
}

void ModuleObjectCreated()
{
    InterlockedIncrement(&moduleObjectCount);
}

void ModuleObjectDestroyed()
{
    InterlockedDecrement(&moduleObjectCount);
}

} // namespace Vemar::Glimmet::Windows
