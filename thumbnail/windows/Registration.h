#pragma once

#include <windows.h>

namespace Vemar::Glimmet::Windows {

// The two optional registry functions, resolved when the module loads from the modules the process
// already has; either may be missing. Which of them exists decides which thumbnail object the
// module registers: the provider where RegDeleteTreeW exists, the image extractor before.
struct RegistryFunctions
{
    using DeleteTree = LONG(WINAPI*)(HKEY, LPCWSTR);
    DeleteTree regDeleteTree = nullptr; // RegDeleteTreeW of Advapi32.dll
    DeleteTree shDeleteKey = nullptr;   // SHDeleteKeyW of shlwapi.dll
};

RegistryFunctions ResolveRegistryFunctions();
// The functions resolved at module load.
const RegistryFunctions& ModuleRegistryFunctions();
void SetModuleRegistryFunctions(const RegistryFunctions& functions);

// Writes the class key, its in-process server key (modulePath, apartment threading) and the shellex
// key of the ".vemar" documents' ProgID (or of ".vemar" itself when it names none); stops at the
// first failing write. Tells the shell about the new association when everything was written.
HRESULT RegisterServer(const wchar_t* modulePath, const RegistryFunctions& functions);
// Deletes the class key tree and the shellex key tree written by RegisterServer.
HRESULT UnregisterServer(const RegistryFunctions& functions);

} // namespace Vemar::Glimmet::Windows
