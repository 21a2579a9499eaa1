// The entry points of the thumbnail extension's module (Glimmet, Glimmet_64).

#include "thumbnail/codecs/VemarLossyCodec.h"
#include "thumbnail/windows/ComResult.h"
#include "thumbnail/windows/ModuleState.h"
#include "thumbnail/windows/Registration.h"
#include "thumbnail/windows/VemarClassFactory.h"
#include "thumbnail/windows/WindowsColourSystem.h"

#include <objbase.h>
#include <olectl.h>
#include <windows.h>

using namespace Vemar::Glimmet;
using namespace Vemar::Glimmet::Windows;

namespace {

// The module's own path; a path that does not fit is refused rather than registered cut short.
HRESULT ModulePath(wchar_t (&path)[MAX_PATH])
{
    const DWORD length = GetModuleFileNameW(ModuleHandle(), path, MAX_PATH);
    if (length == 0)
        return LastErrorResult();
    // A path cut short is reported as a length of 260, the buffer's size; 259 characters and the
    // terminator still fit.
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Stored for ModulePath and the resource profiles, which ask ModuleHandle() for the
        // module.
        SetModuleHandle(module);
        DisableThreadLibraryCalls(module);
        LossyDctBasis();
        // Creates the static object during loading, so later callers only fetch it; no profile is
        // opened yet.
        WindowsColourSystem::instance();
        // Resolved once here, so that the register and unregister entry points work from the same
        // pair.
        SetModuleRegistryFunctions(ResolveRegistryFunctions());
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    return GetClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow()
{
    // Live factories and thumbnail objects count, and so does each LockServer(TRUE) not yet
    // undone; unloading under one would take away code it still needs.
    return ModuleObjectCount() > 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH];
    const HRESULT result = ModulePath(path);
    if (FAILED(result))
        return result;
    return RegisterServer(path, ModuleRegistryFunctions());
}

STDAPI DllUnregisterServer()
{
    wchar_t path[MAX_PATH];
    const HRESULT result = ModulePath(path);
    if (FAILED(result))
        return result;
    return UnregisterServer(ModuleRegistryFunctions());
}
