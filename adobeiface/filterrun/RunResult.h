#pragma once

#include "adobeiface/filterrun/RunDocument.h"

// The colour inversions of a run's document and the result as Tessaly receives it.

namespace Vemar::AdobeIFace::Stub {

// The colour channels (1..16 but Alpha and the transparency plane) of the pyramid's current
// level, or of the level, become the type's maximum minus the sample. Throws std::runtime_error
// when the level's element type has no invert operation.
void InvertColorChannels(DataStorage::DataPyramid& pyramid);
void InvertLevelColorChannels(DataStorage::PyramidLevel& level);

// The result of a successful run before it is sent: the output channels (and the output
// transparency, once the plug-in wrote it) blended through the selection with the input, then,
// for a CMYK document, the output's colour channels inverted back. Throws std::runtime_error when
// the types have no blend or invert operation.
void FinishResult(RunDocument& document);

} // namespace Vemar::AdobeIFace::Stub
