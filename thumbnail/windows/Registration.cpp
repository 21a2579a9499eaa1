/*
 * Writes and removes the registry entries through which the shell finds this module: a class key
 * under CLSID with the module's path, and a shellex key below the document type that names the
 * class. Whether regDeleteTree is set decides both the class and the shellex key, so registering
 * and unregistering must be given the same choice of functions to meet the same keys. Registry
 * status codes are turned into HRESULTs on the way out.
 */
#include "thumbnail/windows/Registration.h"

#include "thumbnail/windows/ComResult.h"
#include "thumbnail/windows/Guids.h"

#include <objbase.h>
#include <shlobj.h>
#include <strsafe.h>

#include <iterator>

namespace Vemar::Glimmet::Windows {

namespace {

constexpr std::size_t KeyPathCharacters = 260;
constexpr const wchar_t* ClassName = L"ShellExtThumbnailHandler.VemarFormat Class";
constexpr const wchar_t* DocumentExtension = L".vemar";
constexpr const wchar_t* ProviderShellex = L"%s\\shellex\\{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const wchar_t* ExtractorShellex = L"%s\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";

// Both pointers count as absent until SetModuleRegistryFunctions() stores a resolved set.
RegistryFunctions moduleFunctions;

struct ClassText
{
    // A GUID in braces takes 38 characters and a terminator, so 39 of the 40 are used.
    wchar_t text[40] = {};
};

// The class identifier that the functions at hand choose, as StringFromGUID2 writes it.
ClassText RegisteredClass(const RegistryFunctions& functions)
{
    ClassText clsid;
    // RegDeleteTreeW exists from Windows Vista on, as does the thumbnail provider interface.
    // ShellexKeyPath() makes the same test, which keeps the class and the handler key in step.
    StringFromGUID2(functions.regDeleteTree ? CLSID_VemarThumbnailProvider : CLSID_VemarThumbnailHandlerXP,
        clsid.text, static_cast<int>(std::size(clsid.text)));
    return clsid;
}

// Sets a string value below HKEY_CLASSES_ROOT, creating the key; the stored size leaves out the
// terminating zero.
HRESULT WriteHkcrValue(const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* data)
{
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(
        HKEY_CLASSES_ROOT, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes, not characters: "Apartment" is stored as 18.
        const DWORD bytes = static_cast<DWORD>(lstrlenW(data) * sizeof(wchar_t));
        status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
        RegCloseKey(key);
    }
    // A failed status becomes a failure code, for example 5 (access denied) gives 0x80070005.
    return ResultFromWin32(static_cast<DWORD>(status));
}

struct ProgId
{
    // 520 bytes as stored, and room for the terminator the registry does not promise.
    wchar_t text[260 + 1] = {};
};

// The default value of HKEY_CLASSES_ROOT\.vemar, or ".vemar" itself when it cannot be read or is empty.
ProgId ReadProgId()
{
    ProgId progId;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, DocumentExtension, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // Leaves the last of the 261 elements free: a full 520 bytes put the terminator at index
        // 260. A longer value fails with ERROR_MORE_DATA and is treated as unreadable.
        DWORD bytes = 520;
        DWORD type = 0;
        const LONG status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(progId.text), &bytes);
        RegCloseKey(key);
        // A failed query or another value type may leave bytes in the buffer, so the text is
        // emptied to reach the fallback below.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            progId.text[0] = L'\0';
        else
            progId.text[bytes / sizeof(wchar_t)] = L'\0';
    }
    if (progId.text[0] == L'\0')
        StringCchCopyW(progId.text, std::size(progId.text), DocumentExtension);
    return progId;
}

HRESULT ShellexKeyPath(const RegistryFunctions& functions, wchar_t (&path)[KeyPathCharacters])
{
    const ProgId progId = ReadProgId();
    // A long ProgId may not fit with the shellex part into 260 characters. The call then fails,
    // and the callers stop instead of using a truncated path that names another key.
    return StringCchPrintfW(
        path, KeyPathCharacters, functions.regDeleteTree ? ProviderShellex : ExtractorShellex, progId.text);
}

HRESULT RegisterClsidKey(const wchar_t* modulePath, const wchar_t* clsid)
{
    wchar_t path[KeyPathCharacters];
    HRESULT result = StringCchPrintfW(path, KeyPathCharacters, L"CLSID\\%s", clsid);
    if (SUCCEEDED(result))
        result = WriteHkcrValue(path, nullptr, ClassName);
    if (SUCCEEDED(result))
        result = StringCchPrintfW(path, KeyPathCharacters, L"CLSID\\%s\\InprocServer32", clsid);
    if (SUCCEEDED(result))
        result = WriteHkcrValue(path, nullptr, modulePath);
    // The path still names InprocServer32, where COM looks for the threading model. Each step runs
    // only if the one before succeeded, and keys already written stay in place on failure.
    if (SUCCEEDED(result))
        result = WriteHkcrValue(path, L"ThreadingModel", L"Apartment");
    return result;
}

HRESULT RegisterShellexKey(const RegistryFunctions& functions, const wchar_t* clsid)
{
    wchar_t path[KeyPathCharacters];
    HRESULT result = ShellexKeyPath(functions, path);
    if (SUCCEEDED(result))
        result = WriteHkcrValue(path, nullptr, clsid);
    return result;
}

// Deletes a key with everything below it. Without either tree function the keys this module writes
// are leaves or hold only its own InprocServer32 key, so deleting that first and then the key does it.
LONG DeleteTree(const RegistryFunctions& functions, const wchar_t* path)
{
    if (functions.regDeleteTree)
        return functions.regDeleteTree(HKEY_CLASSES_ROOT, path);
    if (functions.shDeleteKey)
        return functions.shDeleteKey(HKEY_CLASSES_ROOT, path);
    wchar_t server[KeyPathCharacters];
    // RegDeleteKeyW refuses a key that has subkeys, so the child goes first. Its result is ignored
    // because a shellex key has no such child; if a child does remain, the deletion below reports
    // it.
    if (SUCCEEDED(StringCchPrintfW(server, KeyPathCharacters, L"%s\\InprocServer32", path)))
        RegDeleteKeyW(HKEY_CLASSES_ROOT, server);
    return RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
}

} // namespace

RegistryFunctions ResolveRegistryFunctions()
{
    // A module that is not loaded or an export that is missing leaves its pointer null, which
    // DeleteTree() takes as the sign to try the next way.
    RegistryFunctions functions;
    // Only modules already in the process: loading one here could run its code under the loader lock.
    if (const HMODULE advapi = GetModuleHandleW(L"Advapi32.dll"))
        functions.regDeleteTree = reinterpret_cast<RegistryFunctions::DeleteTree>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteTreeW")));
    if (const HMODULE shlwapi = GetModuleHandleW(L"shlwapi.dll"))
        functions.shDeleteKey = reinterpret_cast<RegistryFunctions::DeleteTree>(
            reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHDeleteKeyW")));
    return functions;
}

const RegistryFunctions& ModuleRegistryFunctions()
{
    return moduleFunctions;
}

void SetModuleRegistryFunctions(const RegistryFunctions& functions)
{
    moduleFunctions = functions;
}

HRESULT RegisterServer(const wchar_t* modulePath, const RegistryFunctions& functions)
{
    const ClassText clsid = RegisteredClass(functions);
    // The class comes first, so the shellex key is not pointed at a class whose registration has
    // just failed.
    HRESULT result = RegisterClsidKey(modulePath, clsid.text);
    if (FAILED(result))
        return result;
    result = RegisterShellexKey(functions, clsid.text);
    // Tells the shell that associations changed, so that it need not be restarted to notice the
    // handler; sent only when both keys are written.
    if (SUCCEEDED(result))
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}

HRESULT UnregisterServer(const RegistryFunctions& functions)
{
    const ClassText clsid = RegisteredClass(functions);
    wchar_t path[KeyPathCharacters];
    HRESULT result = StringCchPrintfW(path, KeyPathCharacters, L"CLSID\\%s", clsid.text);
    if (FAILED(result))
        return result;
    LONG status = DeleteTree(functions, path);
    // Any error here, a missing class key included, ends the call before the shellex key is
    // touched.
    if (status != ERROR_SUCCESS)
        return ResultFromWin32(static_cast<DWORD>(status));
    result = ShellexKeyPath(functions, path);
    if (FAILED(result))
        return result;
    // The path buffer now holds the shellex key, and the status of this deletion is the result of
    // the whole call.
    status = DeleteTree(functions, path);
    return ResultFromWin32(static_cast<DWORD>(status));
}

} // namespace Vemar::Glimmet::Windows
