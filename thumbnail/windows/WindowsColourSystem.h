#pragma once

#include "thumbnail/render/ColourSystem.h"

#include <windows.h>

#include <array>
#include <memory>

namespace Vemar::Glimmet::Windows {

// The system's colour management (mscms) behind the rendering's colour system. The sRGB profile
// and the module's three resource profiles ("Gray", "CMYK", "Lab" of type "ICC") are opened on
// first use and kept until the module unloads; the apartments of one process may ask at once, so
// each first use is guarded, and a failed open is tried again next time.
class WindowsColourSystem : public ColourSystem
{
public:
    // The one instance of the process.
    static WindowsColourSystem& instance();

    std::shared_ptr<const ColourProfile> standardProfile() override;
    std::shared_ptr<const ColourProfile> builtinProfile(BuiltinProfile which) override;
    std::shared_ptr<const ColourProfile> openProfile(const CMM::ProfileData::ptr_t& profile) override;
    std::unique_ptr<ColourTransform> createTransform(const ColourProfile& source, const ColourProfile& target) override;

private:
    WindowsColourSystem();

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::shared_ptr<const ColourProfile> standard_;
    std::array<std::shared_ptr<const ColourProfile>, 3> builtin_;
};

} // namespace Vemar::Glimmet::Windows
