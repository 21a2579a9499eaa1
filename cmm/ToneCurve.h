#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A tone curve: a table of evenly spaced 16-bit samples mapping 0..65535 to 0..65535 (entry i is the
// output for the input i x 65535 / (n - 1)). A curve built from an ICC parametric formula keeps the
// formula and a checksum of its table, so its inverse can be built from the formula as long as the
// table still holds what the formula produced. A plain value, not shared.

namespace Vemar::CMM {

class cToneCurve
{
public:
    static constexpr int MaxEntries = 65530;
    static constexpr int ParamCount = 10;

    cToneCurve() = default;
    cToneCurve(const cToneCurve& other) = default;
    // Parameters are taken over only from a parametric source (type not 0).
    cToneCurve& operator=(const cToneCurve& other);
    cToneCurve(cToneCurve&& other) noexcept = default;
    cToneCurve& operator=(cToneCurve&& other) noexcept;
    ~cToneCurve() = default;

    // Exchanges checksum, type and table; parameters move only from a parametric curve.
    void swap(cToneCurve& other);

    // (Re)builds the curve from an ICC parametric formula. type is the ICC function type plus 1
    // (1..5) or its negation for the inverse; params holds the 1, 3, 4, 5 or 7 parameters of the
    // type. n is limited to 65530. An unknown type is a programming error (fatal).
    void BuildParametric(int n, int type, const float* params);

    // A table-only curve (type 0, checksum 0).
    void SetTable(std::vector<uint16_t> table);

    // Checksum of the present state; compare with StoredChecksum().
    uint32_t Checksum() const;
    uint32_t StoredChecksum() const { return checksum_; }
    void SetStoredChecksum(uint32_t checksum) { checksum_ = checksum; }

    int Type() const { return type_; }
    const float* Params() const { return params_; }
    int EntryCount() const { return int(table_.size()); }
    int Domain() const { return int(table_.size()) - 1; }
    const uint16_t* Data() const { return table_.data(); }
    const std::vector<uint16_t>& Table() const { return table_; }
    // Writable table; a change is noticed by Reverse through the checksum.
    std::vector<uint16_t>& Table() { return table_; }
    bool IsEmpty() const { return table_.empty(); }

    uint16_t Eval(uint16_t x) const;
    uint16_t EvalReverse(uint16_t y) const;

    // The inverse curve of count entries (0: the curve's own count): analytic for an unchanged
    // parametric curve, else by reverse evaluation of the table.
    cToneCurve Reverse(int count = 0) const;
    void Reverse(cToneCurve& out, int count = 0) const;

    // Resamples to count entries when it differs; the curve becomes table-only.
    void Resample(int count);

    // Replaces the first n / 50 entries by a straight line from 0.
    void LimitSlope();
    bool HasFullRange() const;
    bool IsMonotonic() const;
    // The mean exponent of the table, or -1 when its spread exceeds threshold.
    float EstimateGamma(float threshold) const;

private:
    uint32_t checksum_ = 0;
    int32_t type_ = 0;
    float params_[ParamCount] = {};
    std::vector<uint16_t> table_;
};

// The number of parameters of a parametric type (sign ignored), 0 for an unknown type.
int ParametricParamCount(int type);

// Y^-1(X(x)) as a 256-entry table-only curve.
cToneCurve JoinCurves(const cToneCurve& x, const cToneCurve& y);

// Three 257-entry identity curves: one table-only, two parametric gamma 1.0.
void BuildIdentityCurves(cToneCurve curves[3]);

// The X, Y, Z curves (4096 entries) of a lightness curve taken along the neutral axis.
void XYZCurvesFromLCurve(const cToneCurve& lCurve, cToneCurve out[3]);

// One step of the curve checksum (CRC-32 polynomial, most significant bit first, no reflection).
uint32_t ChecksumUpdate(uint32_t running, const void* bytes, size_t length);

} // namespace Vemar::CMM
