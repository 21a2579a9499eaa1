#pragma once

#include "adobeiface/tessaly/PeerFilterRun.h"
#include "tools/demo/DemoImage.h"
#include "tools/demo/ProgressLine.h"

#include "cmm/Profile.h"

#include <optional>
#include <string>
#include <vector>

// Between the demo's image and what goes over the exchange: the document Tessaly sends for it
// (its colour channels in their own model and depth, the alpha as the document's transparency,
// the profile it is meant in), the image the result blocks make, and a CMYK result's way to sRGB
// through the colour engine.

namespace Vemar::Demo {

// The profile the document is meant in, and what the result carries.
struct ProfileChoice
{
    // The file's own when the colour engine reads it and it describes the image's colour space
    // (a device or colour-space profile of its model), for CMYK else the bundled CMYK profile;
    // null (the model's default) otherwise.
    CMM::cProfile::ptr_t document;
    // The file's own profile is that profile: the result, in the same colour space, carries it.
    bool ownProfile = false;
};

// Each choice that departs from the file is added to notes, in words that say what became of the
// file's profile.
ProfileChoice ChooseProfile(const DemoImage& image, std::vector<std::string>& notes);

AdobeIFace::Tessaly::PeerDocument DocumentFor(
    const DemoImage& image, const CMM::cProfile::ptr_t& profile, const QString& title);

// The image the result blocks make (colour channels, then the transparency when the document had
// one), taking their memory; empty with the reason when the blocks do not fit the image. It
// carries the input's profile only when the choice kept it, the input's sRGB flag only when the
// file had no profile of its own, and the input's PNG chunks.
std::optional<DemoImage> ResultImage(const DemoImage& input, const ProfileChoice& profile,
    std::vector<std::vector<uint8_t>>&& blocks, std::string& error);

// An 8-bit CMYK image converted to 8-bit sRGB with the colour engine from the given profile, on
// the engine's most accurate path: every pixel through the whole transform, with no precalculated
// grid between (one image's conversion can afford it), rows shared out among the processors. The
// result is flagged sRGB.
std::optional<DemoImage> CmykToSrgb(
    const DemoImage& cmyk, const CMM::cProfile::ptr_t& profile, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
