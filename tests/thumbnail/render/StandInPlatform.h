/*
 * Takes the place of a real system under the renderer, so that tests can steer it and see what it
 * was asked. Profiles carry just a name; createTransform joins two names into a log entry, and the
 * conversion itself depends on the ColourType, not on the profiles. The flags haveStandard and
 * refuseTransforms must be set before rendering, while the log and counters are read after it. A
 * Transform refers back to its colour system, so the platform has to outlive it.
 */
#pragma once

// The platform that native rendering tests and benchmarks draw through: bitmaps in memory and the
// stand-in colour arithmetic, with a record of the colour-system calls.

#include "thumbnail/render/MemoryBitmap.h"
#include "thumbnail/render/RenderPlatform.h"

#include "thumbnail/StandInColour.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace VemarTest {

using namespace Vemar::Glimmet;

class StandInProfile : public ColourProfile
{
public:
    explicit StandInProfile(std::string name)
        : name(std::move(name))
    { }
    std::string name;
};

class StandInColourSystem : public ColourSystem
{
public:
    std::shared_ptr<const ColourProfile> standardProfile() override
    {
        calls.push_back("standard");
        return haveStandard ? std::make_shared<StandInProfile>("sRGB") : nullptr;
    }
    // The enum value indexes names, so BuiltinProfile must count from 0 in the order Gray, CMYK,
    // Lab.
    std::shared_ptr<const ColourProfile> builtinProfile(BuiltinProfile which) override
    {
        static const char* const names[] = {"Gray", "CMYK", "Lab"};
        const std::string name = names[static_cast<int>(which)];
        calls.push_back("builtin " + name);
        return std::make_shared<StandInProfile>(name);
    }
    // Logs the length and ignores the contents: a 200-byte profile gives "open 200".
    std::shared_ptr<const ColourProfile> openProfile(const CMM::ProfileData::ptr_t& profile) override
    {
        calls.push_back("open " + std::to_string(profile->bytes().size()));
        return std::make_shared<StandInProfile>("embedded");
    }
    // Both arguments must be StandInProfile objects, since static_cast does not check. The entry
    // is written before the refusal, so a refused transform is logged too.
    std::unique_ptr<ColourTransform> createTransform(const ColourProfile& source, const ColourProfile& target) override
    {
        calls.push_back("transform " + static_cast<const StandInProfile&>(source).name + " -> "
            + static_cast<const StandInProfile&>(target).name);
        if (refuseTransforms)
            return nullptr;
        return std::make_unique<Transform>(*this);
    }

    std::vector<std::string> calls;
    std::size_t translatedColours = 0;
    bool haveStandard = true;
    bool refuseTransforms = false;

private:
    class Transform : public ColourTransform
    {
    public:
        explicit Transform(StandInColourSystem& system)
            : system_(system)
        { }
        bool translateToRgb(const ColourWords* input, std::size_t count, ColourType type, ColourWords* output) override
        {
            // Counted before converting, so the total includes the colours of a run that then
            // fails. On failure the colours before the refused one are already in output.
            system_.translatedColours += count;
            for (std::size_t i = 0; i < count; ++i) {
                if (!StandInToRgb(input[i].words, static_cast<int>(type), output[i].words))
                    return false;
            }
            return true;
        }

    private:
        StandInColourSystem& system_;
    };
};

class StandInPlatform : public RenderPlatform
{
public:
    ColourSystem& colour() override { return colourSystem; }
    std::unique_ptr<BitmapSurface> createBitmap(std::int32_t width, std::int32_t height) override
    {
        // Tests compare this with 0 to see that a request ended before a bitmap was made.
        ++bitmapsMade;
        return std::make_unique<MemoryBitmap>(width, height);
    }
    // Notes the picture's length and the requested size without reading the picture; the empty
    // result stands for one that gave no bitmap.
    ThumbnailBitmap loadPreviewPicture(SectionReader& picture, std::int32_t size) override
    {
        pictureRequests.push_back({picture.size(), size});
        return {};
    }

    StandInColourSystem colourSystem;
    int bitmapsMade = 0;
    std::vector<std::pair<std::uint64_t, std::int32_t>> pictureRequests;
};

} // namespace VemarTest
