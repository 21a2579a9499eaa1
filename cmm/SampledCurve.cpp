#include "cmm/SampledCurve.h"

#include "cmm/FloatRounding.h"

#include <QtGlobal>

#include <cmath>
#include <cstdlib>

namespace Vemar::CMM {

SampledCurve SampleCurve(const cToneCurve& curve, int count)
{
    SampledCurve out(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = float(curve.Eval(NodeInput(i, count)));
    return out;
}

cToneCurve CurveFromSamples(const SampledCurve& samples, float maximum)
{
    std::vector<uint16_t> table(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const float v = samples[i];
        if (v <= 0.0f)
            table[i] = 0;
        else if (v >= maximum)
            table[i] = 0xFFFF;
        else
            table[i] = RoundToWord(v * 65535.0f / maximum);
    }
    cToneCurve curve;
    curve.SetTable(std::move(table));
    return curve;
}

void ClampSamples(SampledCurve& samples, float lo, float hi)
{
    for (float& v : samples)
        v = ClampFloat(v, lo, hi);
}

void SampleRange(const SampledCurve& samples, float& minimum, float& maximum)
{
    float lo = 65536.0f, hi = 0.0f;
    for (float v : samples) {
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    minimum = lo < 0.0f ? 0.0f : lo;
    maximum = hi > 65535.0f ? 65535.0f : hi;
}

SampledCurve JoinSamples(const SampledCurve& x, const SampledCurve& y, int count)
{
    float minX, maxX, minY, maxY;
    SampleRange(x, minX, maxX);
    SampleRange(y, minY, maxY);
    SampledCurve out(size_t(count > 0 ? count : 0), minY);
    const size_t n = x.size() < y.size() ? x.size() : y.size();
    // A line needs two points on each side and two target values.
    if (count < 2 || n < 2)
        return out;
    for (int i = 1; i < count; ++i) {
        const float t = float(i) * (maxX - minX) / float(count - 1) + minX;
        size_t j = 1;
        while (j < n - 1 && !(x[j] >= t))
            ++j;
        const float x0 = x[j - 1], x1 = x[j];
        const float y0 = y[j - 1], y1 = y[j];
        // A vertical segment has no slope; take its end.
        const float v = x1 == x0 ? y1 : y0 + (y1 - y0) * (t - x0) / (x1 - x0);
        out[size_t(i)] = ClampFloat(v, minY, maxY);
    }
    return out;
}

void RescaleSamples(SampledCurve& samples, float lo, float hi, int n)
{
    for (float& v : samples) {
        if (v <= lo)
            v = 0.0f;
        else if (v >= hi)
            v = float(n - 1);
        else
            v = (v - lo) * float(n - 1) / (hi - lo);
    }
}

cToneCurve JoinCurvesSmooth(const cToneCurve& a, const cToneCurve& b, int count)
{
    const SampledCurve sa = SampleCurve(a, count);
    const SampledCurve sb = SampleCurve(b, count);
    SampledCurve joined = JoinSamples(sb, sa, count);
    float lo, hi;
    SampleRange(sa, lo, hi);
    ClampSamples(joined, lo, hi);
    Smooth(joined, 0.001f);
    return CurveFromSamples(joined, 65535.0f);
}

void WhittakerSmooth(const float* w, const float* y, float* z, float lambda, int m)
{
    if (m < 4) {
        for (int i = 0; i < m; ++i)
            z[i] = y[i];
        return;
    }
    // The band of W + lambda D'D: diagonal, first and second off-diagonal.
    std::vector<float> d(static_cast<size_t>(m)), c(size_t(m), 0.0f), e(size_t(m), 0.0f);
    for (int i = 0; i < m; ++i)
        d[size_t(i)] = w[i];
    for (int r = 0; r + 2 < m; ++r) {
        // Row r of D is (1, -2, 1) at columns r, r+1, r+2.
        d[size_t(r)] += lambda;
        d[size_t(r + 1)] += 4.0f * lambda;
        d[size_t(r + 2)] += lambda;
        c[size_t(r)] += -2.0f * lambda;
        c[size_t(r + 1)] += -2.0f * lambda;
        e[size_t(r)] += lambda;
    }
    // LDL' factorisation in place: d becomes D, c and e the two sub-diagonals of L.
    std::vector<float> u(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        float di = d[size_t(i)];
        float ui = w[i] * y[i];
        if (i >= 1) {
            di -= d[size_t(i - 1)] * c[size_t(i - 1)] * c[size_t(i - 1)];
            ui -= c[size_t(i - 1)] * u[size_t(i - 1)];
        }
        if (i >= 2) {
            di -= d[size_t(i - 2)] * e[size_t(i - 2)] * e[size_t(i - 2)];
            ui -= e[size_t(i - 2)] * u[size_t(i - 2)];
        }
        // Only zero weights everywhere make the system singular; then there is nothing to fit.
        if (!(di > 0.0f) || !std::isfinite(di)) {
            for (int k = 0; k < m; ++k)
                z[k] = y[k];
            return;
        }
        float ci = c[size_t(i)];
        if (i >= 1)
            ci -= d[size_t(i - 1)] * c[size_t(i - 1)] * e[size_t(i - 1)];
        d[size_t(i)] = di;
        c[size_t(i)] = ci / di;
        e[size_t(i)] = e[size_t(i)] / di;
        u[size_t(i)] = ui;
    }
    for (int i = m - 1; i >= 0; --i) {
        float v = u[size_t(i)] / d[size_t(i)];
        if (i + 1 < m)
            v -= c[size_t(i)] * z[i + 1];
        if (i + 2 < m)
            v -= e[size_t(i)] * z[i + 2];
        z[i] = v;
    }
}

bool Smooth(cToneCurve& curve, float lambda)
{
    const int n = curve.EntryCount();
    const std::vector<uint16_t>& table = curve.Table();
    bool linear = true;
    for (int i = 0; i < n && linear; ++i) {
        const int expected = NodeInput(i, n);
        if (std::abs(int(table[size_t(i)]) - expected) > 3)
            linear = false;
    }
    if (linear)
        return false;
    if (n > MaxSmoothPoints) {
        qCritical("Smooth: too many points.\n");
        return false;
    }
    std::vector<float> w(size_t(n), 1.0f), y(static_cast<size_t>(n)), z(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        y[size_t(i)] = float(table[size_t(i)]);
    WhittakerSmooth(w.data(), y.data(), z.data(), lambda, n);

    int zeros = 0, fulls = 0;
    for (int i = n - 1; i >= 1; --i) {
        if (!(z[size_t(i)] >= z[size_t(i - 1)]))
            return false;
        if (z[size_t(i)] == 0.0f)
            ++zeros;
        if (z[size_t(i)] >= 65535.0f)
            ++fulls;
    }
    if (zeros > n / 3 || fulls > n / 3)
        return false;
    std::vector<uint16_t>& out = curve.Table();
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = RoundToWord(z[size_t(i)]);
    return true;
}

bool Smooth(SampledCurve& samples, float lambda)
{
    const int n = int(samples.size());
    if (n > MaxSmoothPoints) {
        qCritical("Smooth: too many points.\n");
        return false;
    }
    std::vector<float> w(static_cast<size_t>(n)), z(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        w[size_t(i)] = samples[size_t(i)] < 0.0f ? 0.0f : 1.0f;
    WhittakerSmooth(w.data(), samples.data(), z.data(), lambda, n);
    samples = std::move(z);
    return true;
}

} // namespace Vemar::CMM
