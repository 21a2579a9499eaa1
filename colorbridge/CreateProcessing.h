#pragma once

#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "datastorage/vocabulary/PixelFormat.h"

// The one entry through which pixels are colour managed. An empty result means no conversion is
// needed (same profile and colour model) or none is possible; the caller then copies the pixels
// unchanged in colour. A missing profile stands for its colour model's default profile.

namespace Vemar::DataStorage {

// intent, proofingIntent and flags: -1 selects the transform manager's default.
CMM::cProcessing::ptr_t CreateProcessing(const PixelFormat& inputFormat, CMM::cProfile::ptr_t inputProfile,
    const PixelFormat& outputFormat, CMM::cProfile::ptr_t outputProfile, int intent, int proofingIntent, int flags);

// The processor of a valid transform: a static one for the common word pairs, else the dynamic one.
// Empty (after a critical message) for an invalid transform, a planar or flavoured word, a word
// with two or more extra channels, or a word outside the four colour spaces.
CMM::cProcessing::ptr_t MakeFormatPairProcessing(const CMM::cXForm::ptr_t& transform);

} // namespace Vemar::DataStorage
