#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The 8-bit fast path of a precalculated transform: 8-bit pixels of 3 or 4 channels in, 8-bit
// pixels of 1 to 4 channels out, straight from the grid. It gives exactly the bytes of the slow
// road (each byte x 257, the 16-bit evaluation of the grid, (v + 127) / 257), so a colour never
// depends on which road its pixel took.
//
// That is cheap because every 16-bit input the road can see is one of 256 per channel: a table
// per channel holds, for each byte, its 16-bit value after the grid's input curve located in the
// grid (node and 16-bit fraction) exactly as the 16-bit interpolation locates it. A pixel's three
// fractions then pick the tetrahedron and weigh its four nodes in whole 32-bit sums, rounded to
// 16 bits as the 16-bit evaluation rounds (see Finish), then packed. Four inputs interpolate two
// slices so and blend them as the 16-bit evaluation does.
// The SSE2 form weighs the four outputs of a pixel side by side; the AVX2 form works out four
// pixels' cells at once, a block ahead of weighing them four pixels a register, arranged apart for
// processors that run 256-bit vectors as two halves (AVX2Halves); the scalar twin gives the same
// bytes.
//
// 16-bit pixels take the same grid and arithmetic (Convert16): their cells are worked out per
// sample, as the 16-bit interpolation finds them, instead of from the byte tables.
// Immutable after Build; any number of threads may convert with it.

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

    // AVX2Halves: the AVX2 form as processors that run 256-bit vectors as two 128-bit halves
    // run it fastest; the same instructions, so it runs wherever AVX2 does.
    enum class Form { Scalar, SSE2, AVX2, AVX2Halves };
    // Whether ConvertWith and its like run this form here, rather than a narrower one.
    static bool Runs(Form form);

    // count pixels of Inputs() bytes to pixels of Outputs() bytes; the widest form the processor
    // runs (CMMForm()); every form gives the same bytes. In place too: out may be in, or start
    // before it, when Outputs() <= Inputs(): each pixel (each block of pixels in the wider forms)
    // is read whole before its output is stored, and no store reaches past its own pixels. No
    // other overlap is allowed.
    void Convert(const uint8_t* in, uint8_t* out, int count) const;
    // The given form (Form::Scalar: the reference the others are checked against), or, where it
    // does not run (Runs), the widest the processor runs.
    void ConvertWith(Form form, const uint8_t* in, uint8_t* out, int count) const;

    // The same evaluation stopped before the pack: count pixels of Inputs() bytes to pixels of
    // Outputs() 16-bit words, exactly the 16-bit evaluation of each byte x 257, for callers that
    // pack the words by rules of their own. In place as Convert, when a pixel's words take no more
    // bytes than its input (2 x Outputs() <= Inputs()).
    void ConvertWords(const uint8_t* in, uint16_t* out, int count) const;
    void ConvertWordsWith(Form form, const uint8_t* in, uint16_t* out, int count) const;

    // The words of ConvertWords packed to bytes by the 8-bit Lab rule, (min(v, 0xFF00) + 127) / 256,
    // for a grid of 3 outputs, in one pass where CMMForm() says AVX2 or AVX2Halves: converts the run's leading
    // pixels, in blocks of 8, and returns how many (0 in the other forms and for other outputs,
    // where the caller packs the words itself, and fewer than count where a block does not fill).
    // In place as Convert.
    int ConvertHigh8Blocks(const uint8_t* in, uint8_t* out, int count) const;
    // The same in the given form where it runs (Runs), else in CMMForm(): 0 but in the AVX2 forms.
    int ConvertHigh8BlocksWith(Form form, const uint8_t* in, uint8_t* out, int count) const;

    // count pixels of Inputs() 16-bit words to pixels of Outputs() words: exactly the transform's
    // 16-bit evaluation of each (the grid's input curves, then the grid). In place as Convert, when
    // Outputs() <= Inputs().
    void Convert16(const uint16_t* in, uint16_t* out, int count) const;
    void Convert16With(Form form, const uint16_t* in, uint16_t* out, int count) const;

private:
    // A row's converter: to bytes (T = uint8_t) or to the 16-bit words before the pack (uint16_t).
    template <class T, class S = uint8_t> using RowFn = void (cPrecalc8::*)(const S* in, T* out, int count) const;
    // S is the input sample: bytes, or 16-bit words (whose cells are worked out per sample).
    template <int NI, int NO, bool SSE2, class T, class S = uint8_t> void Row(const S* in, T* out, int count) const;
    template <int NI, int NO, bool Halved, class T> void RowAVX2(const uint8_t* in, T* out, int count) const;
    // The AVX2 form's blocks from the start of a row, arranged for vectors run as halves where
    // Halved; returns how many pixels it converted (in Precalc8AVX2.cpp).
    template <int NI, int NO, bool Halved, class T> int BlocksAVX2(const uint8_t* in, T* out, int count) const;
    template <int NI, bool Halved> int High8BlocksAVX2(const uint8_t* in, uint8_t* out, int count) const;
    // rows by Form, for these inputs and outputs.
    template <class T, class S> static void SelectRows(int inputs, int outputs, RowFn<T, S> (&rows)[4]);
    // The AVX2 entries: the AVX2 form for bytes, the SSE2 form for 16-bit words.
    template <int NI, int NO, bool Halved, class T, class S> static constexpr RowFn<T, S> Widest();

    // The cell tables, together so that one address reaches them all.
    struct Cells
    {
        // Per input and byte: the offset of the lower node along that input (in nodes) and the
        // fraction towards the next one (0..0xFFFF).
        uint32_t offset[4][256] = {};
        uint16_t fraction[4][256] = {};
        // The same fractions of the last three inputs as four 16-bit lanes (x y z x), x, y and z
        // the tetrahedron's axes: the lanes of an input's own axis set, the rest 0.
        uint64_t lanes[4][256] = {};
        // First input of four: the offset from the lower slice to the upper one (0 on the last
        // node).
        uint32_t slice[256] = {};
        // Node offsets of the second and third corner of each tetrahedron, by the order of the
        // three fractions (bit 0: x > y, bit 1: y > z, bit 2: z > x; code 7 cannot occur).
        uint32_t second[8] = {};
        uint32_t third[8] = {};
        // For the AVX2 form, the last three inputs' lanes and offsets in one entry (by axis, x y
        // z), so that three loads and two additions give a pixel both: the fraction in the
        // axis's own lane of lanes 0-2 (the rest 0), the offset along the axis in lane 3. Filled
        // only where every cell's far corner lies within 16 bits of the first node (hasPacked
        // false otherwise).
        uint64_t packed[3][256] = {};
        bool hasPacked = false;
    };
    Cells cells_;
    uint32_t far_ = 0; // offset of the cell's far corner
    int inputs_ = 0;
    int outputs_ = 0;
    RowFn<uint8_t> rows_[4] = {}; // by Form
    RowFn<uint16_t> words_[4] = {}; // by Form
    RowFn<uint16_t, uint16_t> rows16_[4] = {}; // by Form
    // What 16-bit samples need to find their cells: each input's node stride, the grid's domain
    // and the input curves (empty without them).
    uint32_t strides_[4] = {};
    int32_t domain_ = 0;
    std::vector<uint16_t> curves_[4];
    // Node n's output o in lane o (bits 16o..16o+15), unused lanes 0; followed by far_ + 1 zero
    // nodes: on the last node of an axis the corners above it lie there, with weight 0.
    std::vector<uint64_t> nodes_;
};

// The last step of a tetrahedral cell, for four outputs: sums[o] = sum of the four corners'
// values weighed by weights that add up to 0xFFFF, first[o] = the value of the cell's first corner.
// Gives the 16-bit results of the 16-bit interpolation packed to bytes (byte o = output o).
uint32_t FinishScalar(const uint32_t sums[4], const uint16_t first[4]);
uint32_t FinishSSE2(const uint32_t sums[4], const uint16_t first[4]);

// Whether the colour engine's SSE2 forms may run: the platform's usable features have SSE2 (not
// under VEMAR_SCALAR_ONLY=1). Worked out once.
bool CMMUsesSSE2();
// The widest form of the 8-bit fast path that may run: AVX2 where the usable features have it
// (AVX2Halves where the processor runs 256-bit vectors as two halves: not vectors256Whole),
// else as CMMUsesSSE2() says; VEMAR_SCALAR_ONLY=1 gives Scalar. Worked out once.
cPrecalc8::Form CMMForm();

} // namespace Vemar::CMM
