#pragma once

#include "adobeiface/tessaly/PeerFilterRun.h"
#include "tools/demo/image/DemoImage.h"
#include "tools/demo/image/ProgressLine.h"

#include "cmm/Profile.h"

#include <optional>
#include <string>
#include <vector>

// Between the demo's image and what goes over the exchange: the document Tessaly sends for it
// (its colour channels in their own model and depth, the alpha as the document's transparency,
// the profile it is meant in, the channels read from their tiles as they go out), and a CMYK
// result's way to sRGB through the colour engine. The result comes back through ResultPlanes.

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

// A file that says sRGB beside a profile of its own (a PNG with both an sRGB and an iCCP chunk):
// the result says its colour space once, by the profile when the choice keeps it, and carries no
// sRGB chunk either way (ResultPlanes). The line that says so; empty for any other file.
std::string SrgbBesideProfile(const DemoImage& image, const ProfileChoice& choice);

// The document takes the image's channels (the image keeps its description alone), so that their
// tiles go once they are sent.
AdobeIFace::Tessaly::PeerTiledDocument DocumentFor(
    DemoImage& image, const CMM::cProfile::ptr_t& profile, const QString& title);

// An 8-bit CMYK image converted to 8-bit sRGB with the colour engine from the given profile, on
// the engine's most accurate path: every pixel through the whole transform, with no precalculated
// grid between (one image's conversion can afford it), pieces of a band of tile rows shared out
// among the processors, each read from the tiles and stored as it is done. The result, which
// shares the alpha channel, is flagged sRGB. Nothing, with the reason, when memory runs out.
std::optional<DemoImage> CmykToSrgb(
    const DemoImage& cmyk, const CMM::cProfile::ptr_t& profile, const ProgressFn& progress, std::string& error);

} // namespace Vemar::Demo
