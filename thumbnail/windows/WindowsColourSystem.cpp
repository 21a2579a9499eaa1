/*
 * Opens colour profiles and converts rows of colours to RGB through the system's colour functions.
 * Profiles from the system's sRGB file, the module's resources or bytes given by the caller all
 * end in a SystemProfile, which closes its handle when the last shared pointer goes.
 * createTransform joins two of them into a SystemTransform, which then translates row by row. The
 * sRGB and resource profiles are cached under one lock; other profiles and the transforms are made
 * anew on each call without it.
 */
#include "thumbnail/windows/WindowsColourSystem.h"

#include "thumbnail/windows/ModuleState.h"
#include "thumbnail/windows/SlimLock.h"

#include <icm.h>

#include <cstring>
#include <vector>

namespace Vemar::Glimmet::Windows {

namespace {


// An open profile handle; the bytes of a profile opened from memory stay with it.
class SystemProfile : public ColourProfile
{
public:
    SystemProfile(HPROFILE handle, CMM::ProfileData::ptr_t bytes)
        : handle(handle)
        , bytes_(std::move(bytes))
    { }
    // The body runs before the members are destroyed, so the handle is closed while the bytes it
    // was opened on still exist.
    ~SystemProfile() override { CloseColorProfile(handle); }
    SystemProfile(const SystemProfile&) = delete;
    SystemProfile& operator=(const SystemProfile&) = delete;

    const HPROFILE handle;

private:
    CMM::ProfileData::ptr_t bytes_;
};

// Owns a transform handle and two row buffers that successive calls reuse, so one transform must
// not serve two threads at once.
class SystemTransform : public ColourTransform
{
public:
    explicit SystemTransform(HTRANSFORM handle)
        : handle_(handle)
    { }
    ~SystemTransform() override { DeleteColorTransform(handle_); }
    SystemTransform(const SystemTransform&) = delete;
    SystemTransform& operator=(const SystemTransform&) = delete;

    bool translateToRgb(const ColourWords* input, std::size_t count, ColourType type, ColourWords* output) override
    {
        // COLOR is wider than its four words where pointers are 64-bit, so the row is copied over.
        in_.resize(count);
        out_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            in_[i] = COLOR{};
            std::memcpy(&in_[i], input[i].words, sizeof input[i].words);
        }
        // Results are copied out only after this succeeds, so a failure leaves the output row
        // untouched.
        if (!TranslateColors(handle_, in_.data(), static_cast<DWORD>(count), static_cast<COLORTYPE>(type), out_.data(),
                COLOR_RGB))
            return false;
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(output[i].words, &out_[i], sizeof output[i].words);
        return true;
    }

private:
    HTRANSFORM handle_;
    std::vector<COLOR> in_;
    std::vector<COLOR> out_;
};

// Opens a profile over bytes in memory without copying them itself. The owner keeps those bytes
// alive as long as the handle; null suits bytes that outlast the profile anyway.
std::shared_ptr<const ColourProfile> OpenMemoryProfile(const void* data, DWORD size, DWORD shareMode,
    DWORD creationMode, CMM::ProfileData::ptr_t owner)
{
    PROFILE profile{};
    profile.dwType = PROFILE_MEMBUFFER;
    profile.pProfileData = const_cast<void*>(data);
    profile.cbDataSize = size;
    const HPROFILE handle = OpenColorProfileW(&profile, PROFILE_READ, shareMode, creationMode);
    if (handle == nullptr)
        return nullptr;
    return std::make_shared<SystemProfile>(handle, std::move(owner));
}

std::shared_ptr<const ColourProfile> OpenStandardProfile()
{
    DWORD size = 0;
    // Without a buffer this call only asks for the size; if none is reported, size stays 0 and the
    // check below ends the attempt.
    GetStandardColorSpaceProfileW(nullptr, LCS_sRGB, nullptr, &size);
    // The size is in bytes; a name needs at least its terminator, and no path is longer than 32767
    // characters.
    if (size < sizeof(wchar_t) || size > 32768 * sizeof(wchar_t))
        return nullptr;
    // One character is added for a terminator: 120 bytes give 60 + 1 = 61 characters, the last of
    // which is set to zero again after the call.
    std::vector<wchar_t> name(size / sizeof(wchar_t) + 1, L'\0');
    if (!GetStandardColorSpaceProfileW(nullptr, LCS_sRGB, name.data(), &size))
        return nullptr;
    name.back() = L'\0';
    PROFILE profile{};
    profile.dwType = PROFILE_FILENAME;
    profile.pProfileData = name.data();
    profile.cbDataSize = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    const HPROFILE handle = OpenColorProfileW(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_ALWAYS);
    if (handle == nullptr)
        return nullptr;
    return std::make_shared<SystemProfile>(handle, nullptr);
}

std::shared_ptr<const ColourProfile> OpenResourceProfile(const wchar_t* name)
{
    const HMODULE module = ModuleHandle();
    const HRSRC resource = FindResourceW(module, name, L"ICC");
    if (resource == nullptr)
        return nullptr;
    const DWORD size = SizeofResource(module, resource);
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr || size == 0)
        return nullptr;
    const void* data = LockResource(loaded);
    // No owner is passed because resource bytes are part of the loaded module, and the cache
    // holding the profile goes when the module unloads.
    std::shared_ptr<const ColourProfile> profile = data ? OpenMemoryProfile(data, size, 0, 0, nullptr) : nullptr;
    FreeResource(loaded);
    return profile;
}

} // namespace

WindowsColourSystem& WindowsColourSystem::instance()
{
    // Destroyed when the module unloads, closing the profiles it holds.
    static WindowsColourSystem system;
    return system;
}

WindowsColourSystem::WindowsColourSystem() = default;

std::shared_ptr<const ColourProfile> WindowsColourSystem::standardProfile()
{
    // Held during the open too, so that two threads arriving together do not both open the
    // profile.
    SlimLockGuard guard(lock_);
    if (!standard_)
        standard_ = OpenStandardProfile();
    return standard_;
}

std::shared_ptr<const ColourProfile> WindowsColourSystem::builtinProfile(BuiltinProfile which)
{
    // The order must match the values of BuiltinProfile, which index this table and builtin_
    // without a range check: 1 gives "CMYK".
    static const wchar_t* const names[] = {L"Gray", L"CMYK", L"Lab"};
    const auto slot = static_cast<std::size_t>(which);
    SlimLockGuard guard(lock_);
    if (!builtin_[slot])
        builtin_[slot] = OpenResourceProfile(names[slot]);
    return builtin_[slot];
}

std::shared_ptr<const ColourProfile> WindowsColourSystem::openProfile(const CMM::ProfileData::ptr_t& profile)
{
    const auto& bytes = profile->bytes();
    // The length is passed on as a DWORD, so a longer profile is refused rather than cut short by
    // the cast.
    if (bytes.empty() || bytes.size() > MAXDWORD)
        return nullptr;
    return OpenMemoryProfile(bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0, profile);
}

std::unique_ptr<ColourTransform> WindowsColourSystem::createTransform(const ColourProfile& source,
    const ColourProfile& target)
{
    // Both profiles must have been opened by this class, as the casts are not checked.
    HPROFILE profiles[2] = {static_cast<const SystemProfile&>(source).handle,
        static_cast<const SystemProfile&>(target).handle};
    DWORD intent = INTENT_PERCEPTUAL;
    const HTRANSFORM transform = CreateMultiProfileTransform(profiles, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE);
    if (transform == nullptr)
        return nullptr;
    return std::make_unique<SystemTransform>(transform);
}

} // namespace Vemar::Glimmet::Windows
