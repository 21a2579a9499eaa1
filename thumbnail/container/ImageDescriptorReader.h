#pragma once

#include "thumbnail/container/ReaderLimits.h"
#include "thumbnail/image/ProfileData.h"
#include "thumbnail/stream/SectionReader.h"

namespace Vemar::Glimmet {

// Reads an image descriptor section: after its header fields (a name and five numbers, none of
// which the thumbnail needs) the first ICC profile chunk gives the document's embedded profile. The
// result is empty when there is none or it cannot be read whole.
CMM::ProfileData::ptr_t ReadImageDescriptor(SectionReader& section, const ReaderLimits& limits = {});

// An ICC profile chunk: the profile's length n, then the profile as a zlib stream read through the
// leading-byte zip codec. True, with the profile, when exactly n bytes come out; a length of 0 or
// beyond the limit gives false without reading or allocating.
bool ReadEmbeddedProfile(SectionReader& chunk, CMM::ProfileData::ptr_t& profile, const ReaderLimits& limits = {});

} // namespace Vemar::Glimmet
