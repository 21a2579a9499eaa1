#pragma once

#include "DemoImage.h"
#include "ProgressLine.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include "cmm/Profile.h"

#include <optional>
#include <string>
#include <vector>

// Between the demo's image and what goes over the exchange: the document Tessaly sends for it
// (its colour channels in their own model and depth, the alpha as the document's transparency,
// the profile it is meant in), the image the result blocks make, and a CMYK result's way to sRGB
// through the colour engine.

namespace Vemar::Demo {

// The profile the document is meant in: the file's own when the colour engine reads it and it
// fits the model, for CMYK else the bundled CMYK profile; null (the model's default) otherwise.
// Each choice that departs from the file is added to notes.
CMM::cProfile::ptr_t DocumentProfile(const DemoImage& image, std::vector<std::string>& notes);

Testing::PeerDocument DocumentFor(const DemoImage& image, const CMM::cProfile::ptr_t& profile, const QString& title);

// The image the result blocks make (colour channels, then the transparency when the document had
// one), taking their memory; empty with the reason when the blocks do not fit the image.
std::optional<DemoImage> ResultImage(
    const DemoImage& input, std::vector<std::vector<uint8_t>>&& blocks, std::string& error);

// An 8-bit CMYK image converted to 8-bit sRGB with the colour engine from the given profile.
std::optional<DemoImage> CmykToSrgb(
    const DemoImage& cmyk, const CMM::cProfile::ptr_t& profile, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
