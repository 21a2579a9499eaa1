#pragma once

#include "thumbnail/codecs/VemarZipCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vemar::Glimmet {

// 16 x 16 orthonormal DCT basis, B[n][k] for sample position n and frequency k, in float32 as the
// lossy tiles were encoded with it.
using DctBasis = std::array<std::array<float, 16>, 16>;
// Fills a basis table: B[n][0] = 1/4, B[n][k] = cos((2n + 1) k pi / 32) sqrt(1/8), the cosine in
// double and then both factors as float32.
void InitDctBasis(DctBasis& basis);
// The process-wide basis, filled once by InitDctBasis (thread-safe) and never changed.
const DctBasis& LossyDctBasis();

// Dequantisation step of the coefficient in block column u and block row v (0..15 each).
int LossyQuantStep(int u, int v);

// Lossy tiles: a zlib stream of 4096 signed 8-bit DCT coefficients for the sixteen 16 x 16 blocks of
// the tile, each block's coefficients in anti-diagonal order (first the upper-left triangles of all
// blocks, then the lower-right ones). Every read decodes one whole tile. Coefficients that a short
// stream does not deliver are 0, so a damaged tile decodes to defined samples.
class VemarLossyCodec : public VemarZipCodec
{
public:
    static constexpr std::size_t TileSamples = 4096;

    std::size_t read64(SectionReader& reader, double* destination, std::size_t count) override;
    std::size_t read32(SectionReader& reader, float* destination, std::size_t count) override;
    std::size_t read16(SectionReader& reader, std::uint16_t* destination, std::size_t count) override;
    std::size_t read8(SectionReader& reader, std::uint8_t* destination, std::size_t count) override;

    // The tile's 4096 transformed values (before the offset of 128), row-major, from 4096 coefficient
    // bytes in stream order. Exposed for tests and the benchmark.
    static void InverseTransform(const std::uint8_t* coefficientBytes, float* plane);

private:
    void decode(SectionReader& reader, std::size_t inflateBytes);

    std::array<std::uint8_t, TileSamples * 4> coefficientBytes_{};
    std::array<float, TileSamples> plane_{};
};

} // namespace Vemar::Glimmet
