#pragma once

#include "thumbnail/image/ProfileData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vemar::Glimmet {

// One colour as the platform's colour system takes it: four 16-bit words whose meaning the colour
// type gives (red, green, blue; cyan, magenta, yellow, black; L, a, b; gray), laid out as the
// Windows COLOR union.
struct ColourWords
{
    std::uint16_t words[4] = {0, 0, 0, 0};
};

// Colour types of a row handed to a transform; the values are those of Windows' COLORTYPE.
enum class ColourType : int
{
    Gray = 1,
    Rgb = 2,
    Lab = 5,
    Cmyk = 7,
};

// An opened profile of the platform's colour system.
class ColourProfile
{
public:
    virtual ~ColourProfile() = default;
};

// A transform from one profile to another, used one row at a time.
class ColourTransform
{
public:
    virtual ~ColourTransform() = default;
    // Translates count colours of the given type into RGB colours; false when the colour system
    // refuses.
    virtual bool translateToRgb(const ColourWords* input, std::size_t count, ColourType type, ColourWords* output) = 0;
};

// Profiles the module carries as resources.
enum class BuiltinProfile : int
{
    Gray,
    Cmyk,
    Lab,
};

// The colour system thumbnails are converted through. On Windows this is the system's colour
// management; natively, tests and benchmarks stand it in.
class ColourSystem
{
public:
    virtual ~ColourSystem() = default;

    // The process-wide sRGB profile, opened on first use; null when it cannot be opened (the next
    // call tries again).
    virtual std::shared_ptr<const ColourProfile> standardProfile() = 0;
    // A process-wide profile the module carries, with the same lifetime rules.
    virtual std::shared_ptr<const ColourProfile> builtinProfile(BuiltinProfile which) = 0;
    // A document's embedded profile, opened for one request (the bytes stay with the opened profile);
    // null when refused.
    virtual std::shared_ptr<const ColourProfile> openProfile(const CMM::ProfileData::ptr_t& profile) = 0;
    // A perceptual transform from source to target; null when refused.
    virtual std::unique_ptr<ColourTransform> createTransform(const ColourProfile& source, const ColourProfile& target) = 0;
};

} // namespace Vemar::Glimmet
