#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The 8-bit fast path of a precalculated transform: 8-bit pixels of 3 or 4 channels in, 8-bit
// pixels of 1 to 4 channels out, straight from the grid with no 16-bit working pixel in between.
// Each input byte maps through a small table (after the grid's input curve, when it has one) to
// its grid cell and a 7-bit weight; the cell is interpolated tetrahedrally (3 inputs), or as two
// tetrahedral slices blended along the first of 4 inputs, as the 16-bit grid evaluation does.
// The four outputs of a node are kept as 9-bit values in the four 16-bit lanes of one 64-bit word,
// so one multiply weighs all four at once (weights sum to 128: no lane can carry into the next).
// Results stay within one 8-bit step of the 16-bit evaluation. Immutable after Build; any number
// of threads may convert with it.

namespace Vemar::CMM {

class cLUT;

class cPrecalc8
{
public:
    // Null unless the LUT is a grid (with or without input curves) of 3 or 4 inputs, 1 to 4 outputs
    // and at least 2 points.
    static std::shared_ptr<const cPrecalc8> Build(const cLUT& lut);

    int Inputs() const { return inputs_; }
    int Outputs() const { return outputs_; }

    // count pixels of Inputs() bytes to pixels of Outputs() bytes; in and out must not overlap.
    // The SSE2 form unless CMMUsesSSE2() says no; the scalar twin gives the same bytes.
    void Convert(const uint8_t* in, uint8_t* out, int count) const;
    void ConvertScalar(const uint8_t* in, uint8_t* out, int count) const;

private:
    using RowFn = void (cPrecalc8::*)(const uint8_t* in, uint8_t* out, int count) const;
    template <int NI, int NO, bool SSE2> void Row(const uint8_t* in, uint8_t* out, int count) const;

    struct Axis
    {
        uint32_t offset; // node index of the cell's lower node along this input
        uint32_t key; // weight (0..128) in bits 24-31 above the input's node stride
    };

    int inputs_ = 0;
    int outputs_ = 0;
    RowFn rows_[2] = {}; // scalar, SSE2
    uint32_t strides_[4] = {}; // node index step of each input
    Axis axes_[4][256] = {};
    std::vector<uint64_t> nodes_; // lane o (bits 16o..16o+15) holds output o as 1 + (0..510)
};

// Four 16-bit lanes of 256 x (0..255) plus rounding, to four bytes: the last step of a pixel.
uint32_t PackLanesScalar(uint64_t acc);
uint32_t PackLanesSSE2(uint64_t acc);

// Whether the colour engine's SSE2 forms may run: the processor has SSE2 and VEMAR_SCALAR_ONLY
// is not 1. Worked out once.
bool CMMUsesSSE2();

} // namespace Vemar::CMM
