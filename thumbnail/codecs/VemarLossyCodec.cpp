#include "thumbnail/codecs/VemarLossyCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vemar::Glimmet {

namespace {

constexpr int BlockSize = 16;
constexpr int BlocksPerRow = 4;
constexpr int TileWidth = 64;
constexpr int UpperTriangle = 136; // anti-diagonals 0..15 of a block
constexpr int LowerTriangle = 120; // anti-diagonals 16..30

// Block positions (row * 16 + column) in the order the coefficient bytes arrive.
struct ScanOrder
{
    std::array<std::uint8_t, 256> position{};
    ScanOrder()
    {
        int k = 0;
        for (int s = 0; s <= 15; ++s)
            for (int row = s, column = 0; row >= 0; --row, ++column)
                position[k++] = static_cast<std::uint8_t>(row * BlockSize + column);
        for (int s = 16; s <= 30; ++s)
            for (int row = 15, column = s - 15; column <= 15; --row, ++column)
                position[k++] = static_cast<std::uint8_t>(row * BlockSize + column);
    }
};

const ScanOrder& scanOrder()
{
    static const ScanOrder order;
    return order;
}

// The basis transposed, so that the inner loops run over output positions and vectorise while each
// sum still adds its terms in frequency order.
struct TransposedBasis
{
    std::array<float, 256> byFrequency{}; // [k * 16 + n] = B[n][k]
    TransposedBasis()
    {
        const DctBasis& basis = LossyDctBasis();
        for (int n = 0; n < 16; ++n)
            for (int k = 0; k < 16; ++k)
                byFrequency[k * 16 + n] = basis[n][k];
    }
};

const TransposedBasis& transposedBasis()
{
    static const TransposedBasis basis;
    return basis;
}

struct QuantTable
{
    std::array<float, 256> step{}; // [v * 16 + u]
    QuantTable()
    {
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; ++u)
                step[v * 16 + u] = static_cast<float>(LossyQuantStep(u, v));
    }
};

const QuantTable& quantTable()
{
    static const QuantTable table;
    return table;
}

std::uint8_t to8Bit(float x)
{
    const float v = x + 128.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v);
}

std::uint16_t to16Bit(float x)
{
    const float v = (x + 128.0f) * 257.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<std::uint16_t>(v);
}

float toFloat(float x)
{
    const float v = (x + 128.0f) / 255.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

// Writes convert(sample) for the first count samples of the decoded plane, at most a tile's worth;
// returns how many it wrote.
template <typename T, typename Convert>
std::size_t deliverPlane(
    const float* plane, std::size_t tileSamples, T* destination, std::size_t count, Convert convert)
{
    const std::size_t n = std::min(count, tileSamples);
    for (std::size_t i = 0; i < n; ++i)
        destination[i] = convert(plane[i]);
    return n;
}

} // namespace

void InitDctBasis(DctBasis& basis)
{
    const double pi = std::acos(-1.0);
    const float scale = static_cast<float>(std::sqrt(1.0 / 8.0));
    for (int n = 0; n < 16; ++n) {
        basis[n][0] = 0.25f;
        for (int k = 1; k < 16; ++k)
            basis[n][k] = static_cast<float>(std::cos((2 * n + 1) * k * pi / 32.0)) * scale;
    }
}

const DctBasis& LossyDctBasis()
{
    static const DctBasis basis = [] {
        DctBasis b{};
        InitDctBasis(b);
        return b;
    }();
    return basis;
}

int LossyQuantStep(int u, int v)
{
    const int s = u + v;
    if (s <= 6)
        return 16 + 4 * s;
    return std::min(100, 45 + 5 * (s - 7));
}

void VemarLossyCodec::InverseTransform(const std::uint8_t* coefficientBytes, float* plane)
{
    // Plain pointers into the tables keep the loops cheap in unoptimised builds too, where every
    // std::array subscript is a call; the fuzz and damage sweeps decode thousands of tiles there.
    const std::uint8_t* order = scanOrder().position.data();
    const float* q = quantTable().step.data();
    const float* basis = transposedBasis().byFrequency.data(); // [k * 16 + n] = B[n][k]

    for (int block = 0; block < 16; ++block) {
        // Dequantised coefficients C[v][u] of this block.
        float c[256];
        const std::uint8_t* upper = coefficientBytes + block * UpperTriangle;
        const std::uint8_t* lower = coefficientBytes + 16 * UpperTriangle + block * LowerTriangle;
        for (int k = 0; k < UpperTriangle; ++k)
            c[order[k]] = static_cast<float>(static_cast<std::int8_t>(upper[k]));
        for (int k = 0; k < LowerTriangle; ++k)
            c[order[UpperTriangle + k]] = static_cast<float>(static_cast<std::int8_t>(lower[k]));
        for (int i = 0; i < 256; ++i)
            c[i] *= q[i];

        // Horizontal pass: T[v][x] = sum over u of C[v][u] B[x][u].
        float t[256];
        for (int v = 0; v < 16; ++v) {
            float* row = t + v * 16;
            for (int x = 0; x < 16; ++x)
                row[x] = 0.0f;
            for (int u = 0; u < 16; ++u) {
                const float coefficient = c[v * 16 + u];
                const float* wave = basis + u * 16;
                for (int x = 0; x < 16; ++x)
                    row[x] += coefficient * wave[x];
            }
        }

        // Vertical pass: out[y][x] = sum over v of T[v][x] B[y][v].
        const int blockRow = block / BlocksPerRow;
        const int blockColumn = block % BlocksPerRow;
        float* origin = plane + blockRow * BlockSize * TileWidth + blockColumn * BlockSize;
        for (int y = 0; y < 16; ++y) {
            float out[16] = {};
            for (int v = 0; v < 16; ++v) {
                const float weight = basis[v * 16 + y];
                const float* row = t + v * 16;
                for (int x = 0; x < 16; ++x)
                    out[x] += row[x] * weight;
            }
            std::memcpy(origin + y * TileWidth, out, sizeof out);
        }
    }
}

void VemarLossyCodec::decode(SectionReader& reader, std::size_t inflateCount)
{
    // Whatever a short stream leaves out stays 0 rather than the previous tile's coefficients.
    std::fill(coefficientBytes_.begin(), coefficientBytes_.end(), 0);
    inflateBytes(reader, coefficientBytes_.data(), std::min(inflateCount, coefficientBytes_.size()));
    InverseTransform(coefficientBytes_.data(), plane_.data());
}

std::size_t VemarLossyCodec::read64(SectionReader& reader, double* destination, std::size_t count)
{
    decode(reader, 4 * count);
    return deliverPlane(
        plane_.data(), TileSamples, destination, count, [](float x) { return static_cast<double>(toFloat(x)); });
}

std::size_t VemarLossyCodec::read32(SectionReader& reader, float* destination, std::size_t count)
{
    decode(reader, 4 * count);
    return deliverPlane(plane_.data(), TileSamples, destination, count, toFloat);
}

std::size_t VemarLossyCodec::read16(SectionReader& reader, std::uint16_t* destination, std::size_t count)
{
    decode(reader, count);
    return deliverPlane(plane_.data(), TileSamples, destination, count, to16Bit);
}

std::size_t VemarLossyCodec::read8(SectionReader& reader, std::uint8_t* destination, std::size_t count)
{
    decode(reader, count);
    return deliverPlane(plane_.data(), TileSamples, destination, count, to8Bit);
}

} // namespace Vemar::Glimmet
