#pragma once

#include <windows.h>

namespace Vemar::Glimmet::Windows {

// A Win32 error code as an HRESULT, as HRESULT_FROM_WIN32 does: 0 and below pass unchanged.
inline HRESULT ResultFromWin32(DWORD code)
{
    return static_cast<LONG>(code) <= 0 ? static_cast<HRESULT>(code)
                                        : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

inline HRESULT LastErrorResult()
{
    return ResultFromWin32(GetLastError());
}

} // namespace Vemar::Glimmet::Windows
