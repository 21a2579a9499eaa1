// A stand-in for the system's colour management (mscms.dll) in the thumbnail extension's tests
// under wine: wine's own is built on a colour-management engine that must not run in our tests.
// It serves the few functions the extension calls with the simple, exact arithmetic of
// StandInColour.h, and appends one line per call, with its arguments, to the file that the
// environment variable VEMAR_COLOUR_LOG names. Loaded in place of wine's through WINEDLLOVERRIDES.

#include "thumbnail/StandInColour.h"

#include <windows.h>

#include <icm.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The name the stand-in gives its sRGB profile, and knows again when asked to open it.
constexpr wchar_t StandardProfileName[] = L"C:\\windows\\system32\\spool\\drivers\\color\\vemar-standin-srgb.icm";

struct StandInProfile
{
    char space[5] = {};
};

struct StandInTransform
{
    char spaces[2][5] = {};
};

void Log(const char* format, ...)
{
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VEMAR_COLOUR_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    FILE* file = std::fopen(path, "a");
    if (file == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace

extern "C" {

BOOL WINAPI GetStandardColorSpaceProfileW(PCWSTR machine, DWORD id, PWSTR name, PDWORD size)
{
    Log("GetStandardColorSpaceProfileW machine=%s id=%s size=%lu name=%s", machine ? "set" : "null",
        id == LCS_sRGB ? "sRGB" : "other", size ? static_cast<unsigned long>(*size) : 0ul, name ? "buffer" : "null");
    if (size == nullptr || id != LCS_sRGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = sizeof StandardProfileName;
    if (name == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(name, StandardProfileName, needed);
    *size = needed;
    return TRUE;
}

HPROFILE WINAPI OpenColorProfileW(PPROFILE profile, DWORD access, DWORD share, DWORD creation)
{
    if (profile == nullptr)
        return nullptr;
    auto* opened = new (std::nothrow) StandInProfile;
    if (opened == nullptr)
        return nullptr;
    if (profile->dwType == PROFILE_FILENAME) {
        const bool standard = profile->pProfileData != nullptr
            && lstrcmpiW(static_cast<const wchar_t*>(profile->pProfileData), StandardProfileName) == 0;
        std::memcpy(opened->space, standard ? "RGB " : "????", 4);
        Log("OpenColorProfileW type=filename name=%s access=%lu share=%lu creation=%lu", standard ? "standard" : "other",
            access, share, creation);
    } else {
        // The colour space signature of an ICC header.
        const auto* bytes = static_cast<const unsigned char*>(profile->pProfileData);
        if (bytes != nullptr && profile->cbDataSize >= 128)
            std::memcpy(opened->space, bytes + 16, 4);
        else
            std::memcpy(opened->space, "????", 4);
        Log("OpenColorProfileW type=membuffer size=%lu space=%s access=%lu share=%lu creation=%lu",
            static_cast<unsigned long>(profile->cbDataSize), opened->space, access, share, creation);
    }
    return opened;
}

BOOL WINAPI CloseColorProfile(HPROFILE profile)
{
    auto* opened = static_cast<StandInProfile*>(profile);
    Log("CloseColorProfile space=%s", opened ? opened->space : "null");
    delete opened;
    return profile != nullptr;
}

HTRANSFORM WINAPI CreateMultiProfileTransform(PHPROFILE profiles, DWORD count, PDWORD intents, DWORD intentCount,
    DWORD flags, DWORD preferredCmm)
{
    if (profiles == nullptr || count != 2 || intents == nullptr || intentCount < 1) {
        Log("CreateMultiProfileTransform refused count=%lu", static_cast<unsigned long>(count));
        return nullptr;
    }
    auto* transform = new (std::nothrow) StandInTransform;
    if (transform == nullptr)
        return nullptr;
    for (int i = 0; i < 2; ++i)
        std::memcpy(transform->spaces[i], static_cast<StandInProfile*>(profiles[i])->space, 4);
    Log("CreateMultiProfileTransform from=%s to=%s intents=%lu intent=%lu flags=0x%lx cmm=0x%lx", transform->spaces[0],
        transform->spaces[1], static_cast<unsigned long>(intentCount), static_cast<unsigned long>(intents[0]),
        static_cast<unsigned long>(flags), static_cast<unsigned long>(preferredCmm));
    return transform;
}

BOOL WINAPI DeleteColorTransform(HTRANSFORM transform)
{
    Log("DeleteColorTransform");
    delete static_cast<StandInTransform*>(transform);
    return transform != nullptr;
}

BOOL WINAPI TranslateColors(HTRANSFORM transform, PCOLOR input, DWORD count, COLORTYPE inputType, PCOLOR output,
    COLORTYPE outputType)
{
    Log("TranslateColors count=%lu in=%d out=%d", static_cast<unsigned long>(count), static_cast<int>(inputType),
        static_cast<int>(outputType));
    if (transform == nullptr || outputType != COLOR_RGB)
        return FALSE;
    for (DWORD i = 0; i < count; ++i) {
        std::uint16_t in[4];
        std::uint16_t out[4];
        std::memcpy(in, &input[i], sizeof in);
        if (!VemarTest::StandInToRgb(in, static_cast<int>(inputType), out))
            return FALSE;
        std::memcpy(&output[i], out, sizeof out);
    }
    return TRUE;
}

} // extern "C"
