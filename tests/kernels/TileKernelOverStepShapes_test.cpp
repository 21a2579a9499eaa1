// The SSE2 over members choose per step and per quarter of a step how to composite: a quarter
// whose union alphas are all zero takes the first colour without dividing, a quarter with some
// takes it lane by lane, and a step holding an infinite or NaN union alpha is composited again in
// the general form. Every member of the three families runs here on rows built to reach each of
// those shapes, with the inputs that tell the quick form from the general one (negative,
// denormal, infinite and NaN union alphas, infinite and NaN colours), against its scalar twin
// bit for bit.

#include "kernels/TileKernelIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
const float Denormal = 1e-42f;

// Values of each role; integer planes take their format's zero, maximum, middle and smallest.
const float FloatAlphas[]
    = {0.5f, 1.0f, 0.0f, -0.0f, -1.0f, 2.0f, 3.0f, Denormal, 1e20f, -1e20f, 3e38f, Inf, -Inf, NaN};
const float FloatColours[] = {0.25f, 1.0f, 0.0f, -0.0f, -1.0f, 1e30f, -1e30f, Denormal, Inf, -Inf, NaN};
const uint32_t U8Values[] = {128, 255, 0, 1};
const uint32_t U16Values[] = {32768, 65535, 0, 1};
const float Opacities[] = {0.6784f, 1.0f, 0.0f, -1.0f, 2.0f, Denormal, 1e20f, Inf, NaN};

constexpr int Width = 64; // four steps

// How lanes of a row are made: which lanes keep zero alphas, and how values are picked.
struct RowShape
{
    const char* name;
    bool (*transparent)(int lane); // both alphas zero
    bool ordinaryOnly; // only the first value of each list (no edge values)
    int stride; // walk through the value lists
};

const RowShape Shapes[] = {
    {"edge values everywhere", [](int) { return false; }, false, 1},
    {"edge values, one transparent lane a quarter", [](int lane) { return lane % 4 == 1; }, false, 3},
    {"edge values, transparent quarters", [](int lane) { return lane / 4 % 3 == 0; }, false, 5},
    {"ordinary values, transparent quarters and lanes",
        [](int lane) { return lane / 4 % 4 == 1 || lane % 8 == 6 || lane >= 48; }, true, 1},
    {"ordinary values, whole transparent step", [](int lane) { return lane >= 16 && lane < 32; }, true, 1},
};

class Row
{
public:
    Row(int32_t format, bool alpha, const RowShape& shape, int salt)
        : m_bytes(Width * 4)
    {
        for (int lane = 0; lane < Width; ++lane) {
            const bool zero = alpha && shape.transparent(lane);
            const int pick = shape.ordinaryOnly ? 0 : lane * shape.stride + salt;
            if (format == -3) {
                const float* list = alpha ? FloatAlphas : FloatColours;
                const int count = alpha ? int(std::size(FloatAlphas)) : int(std::size(FloatColours));
                const float value = zero ? 0.0f : list[pick % count];
                std::memcpy(&m_bytes[4 * lane], &value, 4);
            } else if (format == -2) {
                const uint16_t value = zero ? 0 : uint16_t(U16Values[pick % 4]);
                std::memcpy(&m_bytes[2 * lane], &value, 2);
            } else {
                m_bytes[lane] = zero ? 0 : uint8_t(U8Values[pick % 4]);
            }
        }
    }

    const void* data() const { return m_bytes.data(); }

private:
    std::vector<unsigned char> m_bytes;
};

class OverStepShapes : public ::testing::TestWithParam<const char*>
{
};

TEST_P(OverStepShapes, Sse2MatchesScalarTwinOnEveryShape)
{
    const std::string name = GetParam();
    const TileKernelFamilyInfo* family = nullptr;
    const std::vector<TileKernelFamilyInfo> families = tileKernelFamilies();
    for (const TileKernelFamilyInfo& f : families)
        if (name == f.family)
            family = &f;
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(family->count, 243);

    const KernelSize size{Width, 1};
    int run = 0;
    for (int32_t m = 0; m < family->count; ++m) {
        const TileKernelMemberInfo& member = family->members[m];
        for (const RowShape& shape : Shapes) {
            for (int salt = 0; salt < 3; ++salt, ++run) {
                const Row c1(member.formats[1], false, shape, salt);
                const Row a1(member.formats[2], true, shape, salt + 1);
                const Row c2(member.formats[3], false, shape, salt + 2);
                const Row a2(member.formats[4], true, shape, salt * 2 + 3);
                const void* operands[4] = {c1.data(), a1.data(), c2.data(), a2.data()};
                const float k = Opacities[run % std::size(Opacities)];
                uint32_t kBits;
                std::memcpy(&kBits, &k, sizeof kBits);

                std::vector<unsigned char> sse2(Width * 4, 0xA5);
                std::vector<unsigned char> scalar(Width * 4, 0xA5);
                member.sse2(&size, kBits, sse2.data(), operands);
                member.scalar(&size, kBits, scalar.data(), operands);
                ASSERT_EQ(sse2, scalar) << tileKernelMemberName(member) << ", " << shape.name << ", salt " << salt
                                        << ", k " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OverFamilies, OverStepShapes, ::testing::Values("over", "over_k", "over_wk"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace Vemar::DataStorage
