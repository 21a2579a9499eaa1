#pragma once

#include "cmm/LUT.h"

#include <cstdint>

// The grids a transform samples from its own pipeline: prelinearisation curves, the soft-proofing
// preview grid and the gamut-check grids. The precalculation itself is cXForm::Precalculate.
// Every function replaces the target LUT as a whole; failure leaves it empty (not usable).

namespace Vemar::CMM {

class cProfile;
class cXForm;

// Lab (16-bit, version 2) -> proof -> Lab, 33 points, with identity input curves.
void ComputePreview(cLUT& target, const cProfile& proof, int intent, const cProfile& labRef);

// A one-output grid whose non-zero output marks an out-of-gamut colour of the proof profile. With
// an input profile the grid is sampled over that profile's device values (the input pixels of a
// precalculated transform); without one over Lab, 53 points.
void ComputeGamutCheck(cLUT& target, const cProfile* input, const cProfile& proof, int intent, const cProfile& labRef);

// The out-of-gamut measure of one Lab node: 0 in gamut, else how far beyond the tolerance.
struct sGamutCargo;
int GamutSampler(const uint16_t in[], uint16_t out[], void* cargo);

// The CMYK ink limit sampler of the ink-limiting device link (cargo: float limit in per cent).
int InkLimitingSampler(const uint16_t in[], uint16_t out[], void* cargo);

} // namespace Vemar::CMM
