#pragma once

// Registry helpers of the Windows test driver: everything below HKEY_CLASSES_ROOT.

#include <windows.h>

#include <optional>
#include <string>

namespace GlimmetDriver {

// The string value of a key (the default value when name is null); nothing when the key or value
// is missing.
inline std::optional<std::wstring> ReadValue(const std::wstring& keyPath, const wchar_t* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[1024] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    buffer[bytes / sizeof(wchar_t)] = L'\0';
    return std::wstring(buffer);
}

inline bool KeyExists(const std::wstring& keyPath)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

inline void DeleteKeyTree(const std::wstring& keyPath)
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, keyPath.c_str());
}

// Creates the key; with a value, sets its default value.
inline bool WriteDefault(const std::wstring& keyPath, const std::optional<std::wstring>& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    LONG status = ERROR_SUCCESS;
    if (value)
        status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
            static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // namespace GlimmetDriver
