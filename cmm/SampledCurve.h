#pragma once

#include "cmm/ToneCurve.h"

#include <vector>

// Curves as sequences of floats in 0..65535, the working form for joining and smoothing, and the
// Whittaker smoother behind Smooth.

namespace Vemar::CMM {

using SampledCurve = std::vector<float>;

constexpr int MaxSmoothPoints = 4096;

// Value i is the curve at round(i x 65535 / (count - 1)).
SampledCurve SampleCurve(const cToneCurve& curve, int count);
// A table-only curve: v <= 0 gives 0, v >= maximum gives 65535, else v x 65535 / maximum.
cToneCurve CurveFromSamples(const SampledCurve& samples, float maximum);
void ClampSamples(SampledCurve& samples, float lo, float hi);
// Minimum and maximum, limited to 0..65535.
void SampleRange(const SampledCurve& samples, float& minimum, float& maximum);
// Y as a function of X resampled onto count evenly spaced X values.
SampledCurve JoinSamples(const SampledCurve& x, const SampledCurve& y, int count);
void RescaleSamples(SampledCurve& samples, float lo, float hi, int n);

// A(B^-1(x)) as a smoothed curve of count entries.
cToneCurve JoinCurvesSmooth(const cToneCurve& a, const cToneCurve& b, int count);

// Smooths a curve in place; false (curve unchanged) when it is already linear, too long, or the
// smoothed result is not monotonic or degenerate.
bool Smooth(cToneCurve& curve, float lambda);
// Smooths samples in place (negative samples get weight 0); false when there are too many.
bool Smooth(SampledCurve& samples, float lambda);

// Second-order Whittaker smoother: solves (W + lambda D'D) z = W y for m points (arrays of m).
// Needs at least 4 points; fewer copy y to z.
void WhittakerSmooth(const float* w, const float* y, float* z, float lambda, int m);

} // namespace Vemar::CMM
