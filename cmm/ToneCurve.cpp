#include "cmm/ToneCurve.h"

#include "cmm/ColorMath.h"
#include "cmm/FloatRounding.h"
#include "cmm/Interpolation.h"
#include "cmm/SampledCurve.h"

#include <QtGlobal>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Vemar::CMM {

namespace {

float Pow(float base, float exponent)
{
    return float(std::pow(double(base), double(exponent)));
}

// y(x) of a parametric type for x in 0..1; p holds the type's parameters (g, a, b, c, d, e, f).
float EvalParametric(int type, const float* p, float x)
{
    const float g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
    switch (type) {
    case 1:
        return Pow(x, g);
    case 2: {
        const float t = a * x + b;
        return (x >= -b / a && t > 0.0f) ? Pow(t, g) : 0.0f;
    }
    case 3:
        return x >= -b / a ? Pow(a * x + b, g) + c : c;
    case 4: {
        if (x < d)
            return c * x;
        const float t = a * x + b;
        return t > 0.0f ? Pow(t, g) : 0.0f;
    }
    case 5:
        return x >= d ? Pow(a * x + b, g) + e : c * x + f;
    case -1:
        return Pow(x, 1.0f / g);
    case -2: {
        const float v = (Pow(x, 1.0f / g) - b) / a;
        return v > 0.0f ? v : 0.0f;
    }
    case -3: {
        if (x < c)
            return -b / a;
        const float v = (Pow(x - c, 1.0f / g) - b) / a;
        return v > 0.0f ? v : 0.0f;
    }
    case -4:
        return x >= Pow(a * d + b, g) ? (Pow(x, 1.0f / g) - b) / a : x / c;
    case -5:
        return x >= Pow(a * d + b, g) + e ? (Pow(x - e, 1.0f / g) - b) / a : (x - f) / c;
    default:
        return 0.0f;
    }
}

void AppendLE32(uint32_t& running, uint32_t v)
{
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    running = ChecksumUpdate(running, bytes, 4);
}

} // namespace

int ParametricParamCount(int type)
{
    switch (std::abs(type)) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 4;
    case 4:
        return 5;
    case 5:
        return 7;
    default:
        return 0;
    }
}

cToneCurve& cToneCurve::operator=(const cToneCurve& other)
{
    if (this == &other)
        return *this;
    checksum_ = other.checksum_;
    type_ = other.type_;
    table_ = other.table_;
    if (other.type_ != 0)
        std::memcpy(params_, other.params_, sizeof(params_));
    return *this;
}

cToneCurve& cToneCurve::operator=(cToneCurve&& other) noexcept
{
    if (this == &other)
        return *this;
    checksum_ = other.checksum_;
    type_ = other.type_;
    table_ = std::move(other.table_);
    if (other.type_ != 0)
        std::memcpy(params_, other.params_, sizeof(params_));
    return *this;
}

void cToneCurve::swap(cToneCurve& other)
{
    std::swap(checksum_, other.checksum_);
    std::swap(type_, other.type_);
    table_.swap(other.table_);
    // type_ now holds the other curve's old type and the reverse.
    const bool takeOther = type_ != 0;
    const bool giveMine = other.type_ != 0;
    float mine[ParamCount];
    std::memcpy(mine, params_, sizeof(mine));
    if (takeOther)
        std::memcpy(params_, other.params_, sizeof(params_));
    if (giveMine)
        std::memcpy(other.params_, mine, sizeof(mine));
}

void cToneCurve::BuildParametric(int n, int type, const float* params)
{
    const int count = ParametricParamCount(type);
    if (count == 0)
        qFatal("Unsupported parametric curve type=%d\n", std::abs(type) - 1);
    if (unsigned(n) > unsigned(MaxEntries))
        n = MaxEntries;

    std::memset(params_, 0, sizeof(params_));
    std::memcpy(params_, params, sizeof(float) * size_t(count));
    type_ = type;
    table_.assign(size_t(n), 0);

    for (int i = 0; i < n; ++i) {
        // A one-entry curve samples the formula at 0.
        const float x = n > 1 ? float(i) / float(n - 1) : 0.0f;
        const float y = EvalParametric(type, params_, x);
        table_[size_t(i)] = RoundToWord(y * 65535.0f);
    }
    checksum_ = Checksum();
}

void cToneCurve::SetTable(std::vector<uint16_t> table)
{
    table_ = std::move(table);
    type_ = 0;
    checksum_ = 0;
}

uint32_t ChecksumUpdate(uint32_t running, const void* bytes, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool out = (running & 0x80000000u) != 0;
            running = (running << 1) | ((p[i] >> bit) & 1u);
            if (out)
                running ^= 0x04C11DB7u;
        }
    }
    return running;
}

uint32_t cToneCurve::Checksum() const
{
    uint32_t running = 0xFFFFFFFFu;
    AppendLE32(running, uint32_t(type_));
    for (float p : params_) {
        uint32_t bits;
        std::memcpy(&bits, &p, 4);
        AppendLE32(running, bits);
    }
    AppendLE32(running, uint32_t(table_.size()));
    for (uint16_t v : table_) {
        const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
        running = ChecksumUpdate(running, bytes, 2);
    }
    return ~running;
}

uint16_t cToneCurve::Eval(uint16_t x) const
{
    return EvalCurve16(x, table_.data(), Domain());
}

uint16_t cToneCurve::EvalReverse(uint16_t y) const
{
    return ReverseCurve16(y, table_.data(), Domain());
}

void cToneCurve::Reverse(cToneCurve& out, int count) const
{
    if (count <= 0)
        count = EntryCount();
    if (type_ >= 1 && type_ <= 5 && checksum_ == Checksum()) {
        float params[ParamCount];
        std::memcpy(params, params_, sizeof(params));
        out.BuildParametric(count, -type_, params);
        return;
    }
    std::vector<uint16_t> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        table[size_t(i)] = EvalReverse(NodeInput(i, count));
    out.SetTable(std::move(table));
}

cToneCurve cToneCurve::Reverse(int count) const
{
    cToneCurve out;
    Reverse(out, count);
    return out;
}

void cToneCurve::Resample(int count)
{
    if (count < 0)
        count = 0;
    if (count == EntryCount())
        return;
    *this = CurveFromSamples(SampleCurve(*this, count), 65535.0f);
}

void cToneCurve::LimitSlope()
{
    const int n = EntryCount();
    const int k = (2 * n) / 100;
    if (n == 0 || k == 0)
        return;
    const float t = float(table_[size_t(k)]);
    for (int i = 0; i < k; ++i)
        table_[size_t(i)] = RoundToWord(t / float(k) * float(i));
}

bool cToneCurve::HasFullRange() const
{
    return !table_.empty() && table_.front() == 0 && table_.back() == 0xFFFF;
}

bool cToneCurve::IsMonotonic() const
{
    for (size_t i = table_.size(); i > 1; --i) {
        if (table_[i - 1] < table_[i - 2])
            return false;
    }
    return true;
}

float cToneCurve::EstimateGamma(float threshold) const
{
    const int n = EntryCount();
    // The sums run over thousands of exponents; single precision would lose the spread in them.
    double sum = 0.0, sum2 = 0.0;
    int k = 0;
    for (int i = 1; i < n; ++i) {
        const float y = float(table_[size_t(i)]) / 65535.0f;
        const float x = float(i) / float(n - 1);
        if (y > 0.0f && y < 1.0f && x > 0.07f) {
            const float g = float(std::log(double(y))) / float(std::log(double(x)));
            sum += g;
            sum2 += double(g) * g;
            ++k;
        }
    }
    // Without a usable entry there is no estimate.
    if (k == 0)
        return -1.0f;
    if (k > 1) {
        const double var = (k * sum2 - sum * sum) / (double(k - 1) * k);
        const double stdDev = std::sqrt(var > 0.0 ? var : 0.0);
        if (stdDev > threshold)
            return -1.0f;
    }
    return float(sum / k);
}

cToneCurve JoinCurves(const cToneCurve& x, const cToneCurve& y)
{
    std::vector<uint16_t> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = y.EvalReverse(x.Eval(uint16_t(i * 257)));
    cToneCurve out;
    out.SetTable(std::move(table));
    return out;
}

void BuildIdentityCurves(cToneCurve curves[3])
{
    std::vector<uint16_t> table(257);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = uint16_t(i * 257);
    table[256] = 0xFFFF;
    curves[0].SetTable(std::move(table));
    const float gamma = 1.0f;
    curves[1].BuildParametric(257, 1, &gamma);
    curves[2] = curves[1];
}

void XYZCurvesFromLCurve(const cToneCurve& lCurve, cToneCurve out[3])
{
    constexpr int N = 4096;
    std::vector<uint16_t> tx(N), ty(N), tz(N);
    for (int i = 0; i < N; ++i) {
        const uint16_t v = NodeInput(i, N);
        const float L = float(lCurve.Eval(v)) * 100.0f / 65535.0f;
        const sCIEXYZ xyz = XYZFromLab(sCIELab{L, 0.0f, 0.0f});
        tx[size_t(i)] = RoundToWord(xyz.X * 65535.0f / D50X);
        ty[size_t(i)] = RoundToWord(xyz.Y * 65535.0f);
        tz[size_t(i)] = RoundToWord(xyz.Z * 65535.0f / D50Z);
    }
    out[0].SetTable(std::move(tx));
    out[1].SetTable(std::move(ty));
    out[2].SetTable(std::move(tz));
}

} // namespace Vemar::CMM
