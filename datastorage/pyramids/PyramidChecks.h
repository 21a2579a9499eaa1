#pragma once

#include "cmm/Profile.h"

#include <cstdint>

// Whole-level checks on pyramids.

namespace Vemar::DataStorage {

class DataPyramid;
class PyramidLevel;

// Builds level `index` whole for every colour and alpha channel of level 0; nothing for an index
// the pyramid lacks.
void ValidateLevel(DataPyramid& pyramid, int32_t index);

// Whether the profile's colour space suits the colour channels of the pyramid (its level 0) or of
// the level: always without levels, for a 0 x 0 level or without a profile; Gray wants 'GRAY', RGB
// and Indexed 'RGB ', CMYK 'CMYK', Lab 'Lab ', any other model nothing.
bool ProfileFitsChannels(const DataPyramid& pyramid, const Vemar::CMM::cProfile::ptr_t& profile);
bool ProfileFitsChannels(const PyramidLevel& level, const Vemar::CMM::cProfile::ptr_t& profile);

} // namespace Vemar::DataStorage
