// Hand-worked values of the three over-compositing families, and the properties they keep over
// every member. Each worked case fills one 16-element step with the same inputs and checks every
// lane on the SSE2 member and on its scalar twin, reached through the kernel index by name.
//
// Results and first colours bound for an 8-bit or 16-bit target are clamped to its range (NaN to
// 0) on every path; the cases marked "clamped" are those where keeping the low bits of the
// rounded integer would have given another value (2.0 would have turned white into 254).

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/OverReference.h"
#include "kernels/reference/WorkedValue.h"
#include "kernels/reference/TilePlanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;

// k (ignored by over), then c1, a1, c2, a2; integers for 8-bit and 16-bit operands.
struct Case
{
    // Formats in the name run target first, then c1, a1, c2, a2, so
    // TileKernel_over<u8,u8,f32,u8,f32> takes float alphas and 8-bit colours. The four inputs of
    // the case have to be written in the units of those last four formats.
    const char* member;
    // Narrowed to float before it reaches the member. For over_k it stands in for the second
    // alpha, so 0.5 means half opacity whatever a2 holds; for over_wk the second alpha is the
    // product, so 0.5 with an 8-bit a2 of 255 also gives one half.
    double k;
    // An integer operand is given as stored, a float one as the value itself. So 8-bit 200, 128,
    // 100, 128 and 16-bit-alpha 200, 32896, 25700, 32896 are the same inputs (32896 is 128 * 257)
    // and both expect 133, while a float alpha of 0.25 differs from an 8-bit 64.
    double in[4];
    // For 200, 128, 100, 128 both alphas are about 0.50196, so U = a1 + a2 - a1 * a2 is about
    // 0.75196 and N = c1 * a1 * (1 - a2) + c2 * a2 about 0.39292. N / U is about 0.52253, times
    // 255 about 133.25, hence 133. Where N < U fails the quotient counts as 1, which is why a NaN
    // expects full scale. Where U is exactly 0 the first colour is expected instead.
    Expected out;
};

// clang-format off
const Case Cases[] = {
    // ---- over, all operands 8-bit: the grouping of U and N decides the first three
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {160, 174, 212, 30}, v(169)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {160, 102, 100, 102}, v(123)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {232, 242, 69, 67}, v(188)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {200, 255, 100, 128}, v(150)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {77, 0, 0, 0}, v(77)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {10, 0, 90, 255}, v(90)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {90, 255, 10, 0}, v(90)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {255, 255, 255, 255}, v(255)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {200, 128, 100, 128}, v(133)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {0, 255, 255, 128}, v(128)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {255, 64, 0, 192}, v(19)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {10, 1, 250, 1}, v(130)},
    {"TileKernel_over<u8,u8,u8,u8,u8>", 0, {90, 255, 30, 255}, v(30)},
    {"TileKernel_over<u8,u8,u16,u16,u16>", 0, {200, 32896, 25700, 32896}, v(133)},
    {"TileKernel_over<u8,u8,f32,u8,f32>", 0, {200, 0.5, 100, 0.5}, v(133)},
    {"TileKernel_over<u8,u8,f32,u8,f32>", 0, {255, 0.25, 0, 0.75}, v(20)},      // 0.25 is not 64/255
    // a denormal first alpha takes part as such
    {"TileKernel_over<u8,u8,f32,u8,u8>", 0, {99, 1e-44, 0, 0}, v(109)},
    {"TileKernel_over<u8,u8,f32,u8,u8>", 0, {99, 0x1p-100, 0, 0}, v(99)},
    // a 16-bit first colour: integer narrowing where U is 0, the nearest x / 257 at full opacity
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {129, 0, 0, 0}, v(0)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {130, 0, 0, 0}, v(1)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {386, 0, 0, 0}, v(1)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {387, 0, 0, 0}, v(2)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {32768, 0, 0, 0}, v(127)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {65407, 0, 0, 0}, v(254)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {65408, 0, 0, 0}, v(255)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {129, 255, 0, 0}, v(1)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {32768, 255, 0, 0}, v(128)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {65407, 255, 0, 0}, v(255)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {65535, 255, 0, 0}, v(255)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {1000, 1, 0, 0}, v(4)},
    {"TileKernel_over<u8,u16,u8,u8,u8>", 0, {65535, 128, 0, 128}, v(85)},
    // a float first colour where U is 0
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {0.5, 0, 0, 0}, v(128)},
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {2.5 / 255, 0, 0, 0}, v(2)},       // ties to even
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {1.0, 0, 0, 0}, v(255)},
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {1.5, 0, 0, 0}, v(255)},          // clamped
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {1.002, 0, 0, 0}, v(255)},        // clamped
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {-0.1, 0, 0, 0}, v(0)},           // clamped
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {200.0, 0, 0, 0}, v(255)},
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {NaN, 0, 0, 0}, v(0)},
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {Inf, 0, 0, 0}, v(255)},          // clamped
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {-Inf, 0, 0, 0}, v(0)},
    // ... and through the quotient
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {2.0, 255, 0, 0}, v(255)},
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {-1.0, 255, 0, 0}, v(0)},         // clamped
    {"TileKernel_over<u8,f32,u8,u8,u8>", 0, {NaN, 255, 0, 0}, v(255)},
    // 16-bit targets
    {"TileKernel_over<u16,u8,u8,u8,u8>", 0, {1, 0, 0, 0}, v(257)},
    {"TileKernel_over<u16,u8,u8,u8,u8>", 0, {128, 0, 0, 0}, v(32896)},
    {"TileKernel_over<u16,u8,u8,u8,u8>", 0, {10, 128, 20, 128}, v(4286)},
    {"TileKernel_over<u16,u8,f32,u8,f32>", 0, {7, 0.5, 0, -1.0}, v(1799)},    // U is exactly 0
    {"TileKernel_over<u16,u8,f32,u8,f32>", 0, {7, -1.0, 0, 0}, v(65535)},     // N < U fails
    {"TileKernel_over<u16,u16,u8,u8,u8>", 0, {40000, 128, 200, 64}, v(44564)},
    {"TileKernel_over<u16,u16,u16,u16,u16>", 0, {40000, 32768, 10000, 16384}, v(28000)},
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {0.75, 0.5, 0.25, 0.5}, v(27306)},
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {0.5, 0, 0, 0}, v(32768)},
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {2.0, 0, 0, 0}, v(65535)},    // clamped
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {-0.5, 0, 0, 0}, v(0)},       // clamped
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {70000.0, 0, 0, 0}, v(65535)}, // clamped
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {0.5, -0.0, 0, -0.0}, v(32768)},
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {0.25, 2.0, 0, 2.0}, v(16384)}, // U is exactly 0
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {0.25, 1.0, 0, 1e8}, v(16384)}, // 1e8 + 1 rounds to 1e8
    {"TileKernel_over<u16,f32,f32,f32,f32>", 0, {1.5, 1.0, 0, 0}, v(65535)},
    // float targets
    {"TileKernel_over<f32,u8,u8,u8,u8>", 0, {200, 128, 100, 64}, bits(0x3F209890)},
    {"TileKernel_over<f32,u16,u8,u8,u8>", 0, {1000, 128, 200, 64}, bits(0x3EA5704C)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {0.25, 0.5, 0.75, 0.5}, bits(0x3F155555)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {0.1, 0.8, 0.1, 0.1}, bits(0x3DCCCCCC)}, // one ulp below 0.1
    {"TileKernel_over<f32,u8,u8,u8,u8>", 0, {3, 0, 0, 0}, bits(0x3C40C0C2)},
    {"TileKernel_over<f32,u16,u8,u8,u8>", 0, {257, 0, 0, 0}, bits(0x3B808080)},
    {"TileKernel_over<f32,u16,u8,u8,u8>", 0, {32768, 0, 0, 0}, bits(0x3F000080)},
    {"TileKernel_over<f32,u8,u8,u8,u8>", 0, {255, 1, 255, 254}, bits(0x3F7FFFFF)},
    {"TileKernel_over<f32,u8,u8,u8,u8>", 0, {0, 96, 128, 255}, bits(0x3F008082)},
    {"TileKernel_over<f32,u8,f32,u8,f32>", 0, {255, -2.0, 0, 0.5}, v(2.0)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {-1.0, Inf, 0.5, -0.5}, bits(0xFFC00000)}, // -inf / inf
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {-0.5, 1.0, 0.3, 0}, v(-0.5)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {2.0, 1.0, 0.3, 0}, v(1.0)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {0, 0, -1.0, 1.0}, v(-1.0)},
    {"TileKernel_over<f32,f32,f32,f32,f32>", 0, {-0.0, 0, 0.3, 0}, bits(0x80000000)},

    // ---- over_k: the second alpha is the opacity k; a2 is never read
    {"TileKernel_over_k<u8,u8,u8,u8,u8>", 0.0, {37, 200, 90, 0}, v(37)},
    {"TileKernel_over_k<u8,u8,u8,u8,u8>", 1.0, {37, 200, 90, 0}, v(90)},
    {"TileKernel_over_k<u8,u8,u8,u8,u8>", 0.5, {37, 0, 90, 0}, v(90)},
    {"TileKernel_over_k<u8,u8,f32,u8,u8>", -1.0, {37, 0.5, 90, 0}, v(37)},    // U is exactly 0
    {"TileKernel_over_k<u8,u8,u8,u8,u8>", NaN, {37, 0, 90, 0}, v(255)},
    {"TileKernel_over_k<u8,u8,u8,u8,u8>", Inf, {37, 0, 90, 0}, v(255)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {0.25, 0, 0, 0}, v(64)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {0.75, 0, 0, 0}, v(191)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {100.0, 0, 0, 0}, v(255)},    // clamped
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {1.0 + 0x1p-9, 0, 0, 0}, v(255)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {1e10, 0, 0, 0}, v(255)},     // clamped
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {-0.001, 0, 0, 0}, v(0)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {-0.002, 0, 0, 0}, v(0)},     // clamped
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {-0.25, 255, 0, 0}, v(0)},    // clamped
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {0.75, 255, 0, 0}, v(191)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {1.5, 255, 0, 0}, v(255)},
    // c1 * a1 / a1 is not always c1: one apart from the zero-alpha route
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {0.005882352590560913, 171, 0, 0}, v(2)},
    {"TileKernel_over_k<u8,f32,u8,u8,u8>", 0.0, {0.005882352590560913, 0, 0, 0}, v(1)},
    {"TileKernel_over_k<u8,u16,u8,u8,u8>", 0.0, {129, 255, 0, 0}, v(1)},
    {"TileKernel_over_k<u8,u16,u8,u8,u8>", 0.0, {129, 0, 0, 0}, v(0)},
    {"TileKernel_over_k<u8,u16,u8,u8,u8>", 0.0, {386, 255, 0, 0}, v(2)},
    {"TileKernel_over_k<u8,u16,u8,u8,u8>", 0.0, {386, 0, 0, 0}, v(1)},
    {"TileKernel_over_k<u8,u16,u8,u8,u8>", 0.0, {65535, 255, 0, 0}, v(255)},
    {"TileKernel_over_k<u16,u8,u8,u8,u8>", 0.0, {127, 0, 0, 0}, v(32639)},
    {"TileKernel_over_k<u16,u8,u8,u8,u8>", 0.0, {200, 0, 0, 0}, v(51400)},
    {"TileKernel_over_k<u16,u8,u8,u8,u8>", NaN, {200, 0, 0, 0}, v(65535)},
    {"TileKernel_over_k<f32,u16,u8,u8,u8>", 0.5, {65535, 255, 0, 0}, v(0.5)},
    {"TileKernel_over_k<f32,u16,u8,u8,u8>", 0.0, {40000, 0, 0, 0}, bits(0x3F1C409C)},
    {"TileKernel_over_k<f32,u16,u8,u8,u8>", 1.0, {0, 100, 200, 0}, bits(0x3F48C8CB)}, // U just below 1
    {"TileKernel_over_k<f32,u16,u8,u8,u8>", 1.5, {65535, 255, 0, 0}, v(-0.5)},
    {"TileKernel_over_k<f32,u16,u8,u8,u8>", -0.5, {65535, 0, 255, 0}, v(1.0)},
    {"TileKernel_over_k<f32,u16,u8,f32,u8>", -1.0, {0, 0, 2.0, 0}, v(2.0)},
    {"TileKernel_over_k<f32,u16,f32,u8,u8>", 2.0, {40000, 2.0, 0, 0}, bits(0x3F1C409C)},
    {"TileKernel_over_k<f32,u16,f32,u8,u8>", 0.0, {40000, -0.0, 0, 0}, bits(0x3F1C409C)},
    {"TileKernel_over_k<f32,f32,u8,u8,u8>", 0.5, {0.5, 255, 0, 0}, v(0.25)},
    {"TileKernel_over_k<f32,f32,u8,u8,u8>", 0.5, {0.5, 255, 255, 0}, v(0.75)},
    {"TileKernel_over_k<f32,f32,u8,u8,u8>", 0.25, {0.5, 51, 255, 0}, bits(0x3F4FFFFF)},
    {"TileKernel_over_k<f32,f32,u16,u16,u8>", 0.25, {0.5, 13107, 65535, 0}, v(0.8125)},
    {"TileKernel_over_k<f32,f32,f32,f32,f32>", 0.5, {-Inf, 0.5, 0.2, 0}, v(-Inf)},
    {"TileKernel_over_k<f32,f32,f32,f32,f32>", 0.5, {Inf, 0.5, 0.2, 0}, v(1.0)},
    {"TileKernel_over_k<f32,f32,f32,f32,f32>", Inf, {-0.5, -0.5, -0.5, 0}, bits(0xFFC00000)},
    {"TileKernel_over_k<f32,f32,f32,f32,f32>", -Inf, {0.3, -0.5, 0.3, 0}, v(1.0)},
    {"TileKernel_over_k<f32,u8,u8,u8,u8>", 0.0, {7, 3, 0, 0}, bits(0x3CE0E0E3)},   // (c1 * a1) / a1 is not c1
    {"TileKernel_over_k<f32,u8,u8,u8,u8>", 0.3, {0, 0, 15, 0}, bits(0x3D70F0F3)},
    {"TileKernel_over_k<f32,u8,u8,u8,u8>", 0.1, {255, 6, 255, 0}, bits(0x3F7FFFFF)},
    {"TileKernel_over_k<f32,u8,u8,u8,u8>", 1.0, {0, 96, 128, 0}, bits(0x3F008082)},
    {"TileKernel_over_k<f32,u8,u8,u8,u8>", -1.0, {0, 255, 255, 0}, v(-1.0)},
    {"TileKernel_over_k<u16,f32,u8,u8,u8>", 0.5, {0.25, 255, 0, 0}, v(8192)},
    {"TileKernel_over_k<u16,f32,u8,u8,u8>", 2.0, {0.5, 255, 0, 0}, v(0)},       // clamped
    {"TileKernel_over_k<u16,f32,u8,u8,u8>", 0.0, {1.0 + 0x1p-17, 0, 0, 0}, v(65535)}, // clamped
    {"TileKernel_over_k<u16,f32,u8,u8,u8>", 0.0, {-1.0 / 65535, 0, 0, 0}, v(0)}, // clamped
    {"TileKernel_over_k<u16,f32,u8,u8,u8>", 0.0, {1.5, 255, 0, 0}, v(65535)},
    {"TileKernel_over_k<u16,u16,u8,f32,u8>", 1.0, {12345, 0, 0.5, 0}, v(32768)},
    {"TileKernel_over_k<u16,u16,u8,f32,u8>", 1.0, {12345, 0, 0.75, 0}, v(49151)},
    {"TileKernel_over_k<u16,u16,u8,f32,u8>", -1.0, {12345, 0, 1.5, 0}, v(65535)}, // clamped
    {"TileKernel_over_k<u16,u16,u8,u8,u8>", 0.0, {12345, 0, 77, 0}, v(12345)},

    // ---- over_wk: the second alpha is k times a2
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", 1.0, {17, 255, 200, 255}, v(200)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", 0.5, {0, 255, 255, 255}, v(128)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", 1.0, {255, 128, 0, 128}, v(85)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", 2.0, {255, 255, 0, 255}, v(0)},    // clamped
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", -0.5, {0, 255, 255, 255}, v(0)},   // clamped
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", -1.0, {0, 64, 255, 255}, v(255)},  // clamped
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", -1.0079350471496582, {0, 128, 255, 255}, v(255)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", NaN, {17, 0, 200, 0}, v(255)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", -Inf, {17, 0, 200, 0}, v(255)},
    {"TileKernel_over_wk<u8,u8,u8,u8,u8>", 0.3, {17, 0, 200, 0}, v(17)},
    {"TileKernel_over_wk<u8,u16,u8,u8,u8>", 0.3, {129, 0, 0, 0}, v(0)},
    {"TileKernel_over_wk<u8,u16,u8,u8,u8>", 0.3, {32896, 0, 0, 0}, v(128)},
    {"TileKernel_over_wk<u8,u16,u8,u8,u8>", 1.0, {129, 255, 0, 0}, v(1)},
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 0.3, {1.002, 0, 0, 0}, v(255)},   // clamped
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 0.3, {-1.0, 0, 0, 0}, v(0)},      // clamped
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 0.3, {0.25, 0, 0, 0}, v(64)},
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 1.0, {1.002, 255, 0, 0}, v(255)},
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 1.0, {-0.5, 255, 0, 0}, v(0)},    // clamped
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 1.0, {NaN, 255, 0, 0}, v(255)},
    {"TileKernel_over_wk<u8,f32,u8,u8,u8>", 1.0, {-Inf, 255, 0, 0}, v(0)},
    {"TileKernel_over_wk<u8,u8,f32,u8,u8>", 2.0, {37, 2.0, 0, 255}, v(37)},   // U is exactly 0
    {"TileKernel_over_wk<u8,u8,f32,u8,u8>", -1.0, {37, 0.5, 0, 255}, v(37)},
    {"TileKernel_over_wk<u8,u8,f32,u8,u8>", 0.0, {37, -0.0, 0, 255}, v(37)},
    {"TileKernel_over_wk<u8,u8,f32,u8,u8>", 0.5, {37, NaN, 0, 255}, v(255)},
    {"TileKernel_over_wk<u16,u8,u8,u8,u8>", 1.0, {17, 255, 200, 255}, v(51400)},
    {"TileKernel_over_wk<u16,u8,u8,u8,u8>", 1.0, {17, 0, 128, 255}, v(32896)},
    {"TileKernel_over_wk<u16,u8,u8,u8,u8>", -1.0, {0, 64, 255, 255}, v(65535)}, // clamped
    {"TileKernel_over_wk<u16,u8,u8,u8,u8>", -1.0079350471496582, {0, 128, 255, 255}, v(65535)}, // clamped
    {"TileKernel_over_wk<u16,u8,f32,u8,u8>", -1.0, {100, -0.0, 0, 0}, v(25700)},
    {"TileKernel_over_wk<u16,u16,u8,u8,u8>", 0.5, {65535, 255, 0, 255}, v(32768)},
    {"TileKernel_over_wk<u16,u16,u8,u8,u8>", 2.0, {65535, 255, 0, 255}, v(0)}, // clamped
    {"TileKernel_over_wk<u16,u16,f32,f32,f32>", -1.0, {100, 0.5, 0.3, 1.0}, v(100)},
    {"TileKernel_over_wk<u16,f32,f32,f32,f32>", 0.5, {0.25, 1.0, 1.0, 0.5}, v(28672)},
    {"TileKernel_over_wk<u16,f32,u8,u8,u8>", 0.3, {0.99999, 0, 0, 0}, v(65534)},
    {"TileKernel_over_wk<u16,f32,u8,u8,u8>", 0.3, {1.00001, 0, 0, 0}, v(65535)}, // clamped
    {"TileKernel_over_wk<u16,f32,u8,u8,u8>", 0.3, {-0.25, 0, 0, 0}, v(0)},     // clamped
    {"TileKernel_over_wk<u16,f32,u8,u8,u8>", 0.3, {40000.0, 0, 0, 0}, v(65535)}, // clamped
    {"TileKernel_over_wk<f32,u8,u8,u8,u8>", 0.3, {255, 0, 0, 0}, v(1.0)},
    {"TileKernel_over_wk<f32,u8,u8,u8,u8>", 0.3, {3, 0, 0, 0}, bits(0x3C40C0C2)},
    {"TileKernel_over_wk<f32,u16,u8,u8,u8>", 0.3, {257, 0, 0, 0}, bits(0x3B808080)},
    {"TileKernel_over_wk<f32,u16,u8,u8,u8>", 2.0, {65535, 255, 0, 255}, bits(0xBF800000)},
    // every other grouping of U or N, or a division by 255, gives one unit in the last place less
    {"TileKernel_over_wk<f32,u8,u8,u8,u8>", 0.75, {138, 159, 112, 133}, bits(0x3EFA96CE)},
    {"TileKernel_over_wk<f32,f32,f32,f32,f32>", 0.5, {0.1, 0.8, 0.7, 0.2}, bits(0x3E3153AB)},
    {"TileKernel_over_wk<f32,u8,u8,f32,u8>", -1.0, {9, 0, 2.0, 255}, v(2.0)},
};
// clang-format on

Val input(Fmt fmt, double x)
{
    // The table holds doubles, so a value such as 0.1 is rounded to the nearest float here, before
    // the kernel sees it. Values written as exact floats, such as 0.005882352590560913, pass
    // through unchanged.
    if (fmt == Fmt::F32)
        return Val::f32(static_cast<float>(x));
    // The cast drops any fraction and is defined just for values that fit the unsigned type, so
    // integer operands in the table must be whole, non-negative and within the format's range. A
    // negative or NaN input belongs to a float operand.
    return fmt == Fmt::U8 ? Val::u8(static_cast<uint32_t>(x)) : Val::u16(static_cast<uint32_t>(x));
}

// Compares one lane with its expectation exactly, with no tolerance, because many cases differ
// from a plausible neighbouring result by a single unit.
bool matches(Val got, const Expected& want)
{
    // Floats are compared as bit patterns, since == would reject an expected NaN and would accept
    // 0.0 where -0.0 is wanted.
    if (got.fmt == Fmt::F32) {
        // Used where a decimal would hide the point of the case: 0x3F7FFFFF is one unit below 1.0,
        // and 0xFFC00000 is a NaN with its sign bit set, which no ordinary number could express.
        if (want.byBits)
            return bitsOfFloat(got.x) == want.bits;
        // The expected value is narrowed to float first, so the comparison is against the float
        // nearest to the decimal in the table and not against the double.
        return bitsOfFloat(got.x) == bitsOfFloat(static_cast<float>(want.value));
    }
    // An integer result has no float pattern, so an expectation given in bits can't match it and
    // the case fails. The integer converts to double exactly, which makes == sound here.
    return !want.byBits && static_cast<double>(got.i) == want.value;
}

// Runs each case found in the index through a full step on both paths, so that a wrong lane, a
// wrong path or a disagreement between the two shows up with the inputs that caused it.
TEST(TileKernelOverWorkedValues, EveryLaneOnBothPaths)
{
    for (const Case& c : Cases) {
        const TileKernelMemberInfo* member = overMemberNamed(c.member);
        if (member == nullptr)
            continue;
        // A step is tied to one member, whose formats decide how the raw numbers of the case are
        // read below.
        OverStep step(*member);
        // The fields are k, c1, a1, c2, a2 in that order. The four planes start empty and are
        // filled once the operand formats are known.
        OverInputs in{static_cast<float>(c.k), {}, {}, {}, {}};
        // operandFmt counts operands from 0 and leaves out the target, so 0 to 3 are c1, a1, c2,
        // a2. The formats array of a member counts the target as entry 0, which puts the same
        // operands at 1 to 4.
        in.c1 = input(step.operandFmt(0), c.in[0]);
        in.a1 = input(step.operandFmt(1), c.in[1]);
        in.c2 = input(step.operandFmt(2), c.in[2]);
        in.a2 = input(step.operandFmt(3), c.in[3]);
        // Identical lanes give the whole step one shape: with U at 0 every quarter is transparent,
        // otherwise none is. Steps that mix the two are the business of the next test.
        for (int lane = 0; lane < 16; ++lane)
            step.set(lane, in);
        // The same filled step is run twice, so both paths see identical inputs and are held to
        // the hand-worked value and not merely to each other.
        for (bool sse2 : {true, false}) {
            const std::vector<Val> out = step.run(sse2);
            for (int lane = 0; lane < 16; ++lane)
                EXPECT_TRUE(matches(out[lane], c.out))
                    << c.member << " (" << (sse2 ? "SSE2" : "scalar") << "), k " << c.k << ", inputs " << c.in[0]
                    << ", " << c.in[1] << ", " << c.in[2] << ", " << c.in[3] << ": lane " << lane << " is "
                    << describe(out[lane]);
        }
    }
}

// A float first colour reaches a float target where U is zero with all its bits, in a step that
// takes the shortcut and in one that composites its other lanes: a signalling NaN stays
// signalling, -0.0 stays negative.
TEST(TileKernelOverWorkedValues, FloatFirstColourKeepsItsBitsWhereUnionAlphaIsZero)
{
    // In order: a signalling NaN, a negative quiet NaN with a payload, -0.0, the smallest
    // denormal, 2.0 and -infinity. Arithmetic on the first would set its quiet bit, and flushing
    // denormals would lose the fourth. 2.0 shows that nothing is clamped on this route, whereas
    // dividing with an opaque first alpha turns 2.0 into 1.0.
    const uint32_t patterns[] = {0x7FA00001u, 0xFFC12345u, 0x80000000u, 0x00000001u, 0x40000000u, 0xFF800000u};
    // One member per family, each with float target and float first colour, since only that
    // pairing can carry a bit pattern through. The first alpha differs between them: 8-bit, 16-bit
    // and float.
    for (const char* name : {"TileKernel_over<f32,f32,u8,u8,u8>", "TileKernel_over_k<f32,f32,u16,u8,u8>",
             "TileKernel_over_wk<f32,f32,f32,u8,u16>"}) {
        const TileKernelMemberInfo* member = overMemberNamed(name);
        // Without the member there is nothing to build a step from, so the test stops here and
        // does not go on to dereference a null pointer.
        ASSERT_NE(member, nullptr);
        // False leaves U at 0 in all 16 lanes, the case that needs no division at all. True puts
        // lanes with a non-zero U beside the transparent ones in each quarter, so the first colour
        // has to be chosen lane by lane.
        for (bool mixed : {false, true}) {
            OverStep step(*member);
            for (int lane = 0; lane < 16; ++lane) {
                // Odd lanes composite and even ones stay transparent, which gives each quarter of
                // four lanes two of both kinds.
                const bool composite = mixed && lane % 2 == 1;
                // An alpha of 1 here is one unit of the format, so 1/255 for 8-bit, 1/65535 for
                // 16-bit and full opacity for float. Even the smallest of these makes U non-zero.
                // The colour is built from its bits because a decimal can't spell a particular
                // NaN.
                OverInputs in{composite ? 0.5f : 0.0f, Val::f32(floatFromBits(patterns[lane % std::size(patterns)])),
                    input(step.operandFmt(1), composite ? 1 : 0), input(step.operandFmt(2), 0),
                    input(step.operandFmt(3), composite ? 1 : 0)};
                step.set(lane, in);
            }
            for (bool sse2 : {true, false}) {
                const std::vector<Val> out = step.run(sse2);
                // In a mixed step the odd lanes hold composited results, which this test has no
                // expectation for, so they are stepped over. The even lanes then reach the
                // patterns at even positions: the signalling NaN, -0.0 and 2.0.
                for (int lane = 0; lane < 16; lane += mixed ? 2 : 1)
                    EXPECT_EQ(bitsOfFloat(out[lane].x), patterns[lane % std::size(patterns)])
                        << name << (sse2 ? " (SSE2)" : " (scalar)") << (mixed ? ", mixed step" : "") << ", lane "
                        << lane;
            }
        }
    }
}

// ---- properties over every member -----------------------------------------------------------

struct MemberView
{
    // Decides where the second alpha comes from: Plane reads a2, Constant uses k alone, Scaled
    // multiplies k by a2.
    OverFamily family;
    // Besides naming the expected format, it decides which properties apply: two of them hold just
    // for integer targets, where rounding hides an error of one float unit.
    Fmt dst;
    // Same order as the operands of a member, so the view can be filled straight from its formats
    // array.
    Fmt c1, a1, c2, a2;
};

// The stored value that means 1.0 in the format: 1.0 itself for float, the largest integer
// otherwise. It serves both as an opaque alpha and as white.
Val fullScale(Fmt f)
{
    return f == Fmt::F32 ? Val::f32(1.0f) : input(f, maxOf(f));
}

// For a float this is positive zero. The sign matters because results are compared by bits, and a
// -0.0 would not match.
Val zeroOf(Fmt f)
{
    return input(f, 0);
}

// A value of the format within its nominal range; at least one unit when nonZero.
Val randomIn(Fmt f, std::mt19937& rng, bool nonZero = false)
{
    // The distribution covers 0 up to but not including 1. With nonZero, anything below 0.001 is
    // replaced by 0.5, which keeps the alpha well away from zero as well as off it.
    if (f == Fmt::F32) {
        const float x = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        return Val::f32(nonZero && x < 1e-3f ? 0.5f : x);
    }
    // The range has 256 or 65536 values, and both divide the generator's 2^32 outputs evenly, so
    // the remainder favours no value. Zero and full scale can both come up.
    const uint32_t x = rng() % (maxOf(f) + 1);
    return input(f, nonZero && x == 0 ? 1 : x);
}

// Inputs whose second alpha (a2, k or k * a2 by family) is exactly 0 or exactly 1.
void setSecondAlpha(const MemberView& m, OverInputs& in, bool full, std::mt19937& rng)
{
    // The same request, a second alpha of 0 or 1, needs different inputs per family. Callers
    // therefore fill in k and a2 here, after drawing the other operands, and any k they set
    // earlier is overwritten except for Plane, which ignores it.
    switch (m.family) {
    case OverFamily::Plane:
        in.a2 = full ? fullScale(m.a2) : zeroOf(m.a2);
        break;
    case OverFamily::Constant:
        in.k = full ? 1.0f : 0.0f;
        // The members of this family don't use a2, so it gets random content: a member that let it
        // into the result would break the properties that expect an exact colour.
        in.a2 = randomIn(m.a2, rng);
        break;
    case OverFamily::Scaled:
        // A transparent second layer is made through a2 and not through k, so that the product is
        // what reaches zero while k itself is 0.6784. For an opaque one both factors have to be 1.
        in.k = full ? 1.0f : 0.6784f;
        in.a2 = full ? fullScale(m.a2) : zeroOf(m.a2);
        break;
    }
}

// The expected value where a colour comes back through N / U with U equal to 1: it passes through
// float on its way to the target. This is not the same as converting the stored integer directly.
// A 16-bit 129 becomes 129 / 65535 * 255, about 0.502, and so 1 in an 8-bit target, while the
// direct narrowing used where U is 0 gives 0.
Val quotientInTarget(const MemberView& m, Val colour)
{
    return convert(Val::f32(widened(colour)), m.dst);
}

// A property is a generator of inputs plus an independent way to know the answer. The expected
// value is derived from a single operand or a constant, never by compositing, so an error in the
// formula can't hide in both places.
struct Property
{
    const char* name;
    // Leaves out members for which the statement is not true to the last bit, or which lack the
    // operand it is about.
    bool (*applies)(const MemberView&);
    // Inputs of one lane; the lanes of a step share k, so make sets k from the step's first lane.
    OverInputs (*make)(const MemberView&, std::mt19937&);
    // Gets the inputs exactly as the lane was filled, including the shared k, and returns a value
    // already in the target format.
    Val (*expected)(const MemberView&, const OverInputs&);
};

// For properties that hold in all formats and families.
bool always(const MemberView&)
{
    return true;
}

// The generators draw from one random sequence, so adding, removing or reordering a property
// changes the inputs of those that follow. A failure is best reproduced with the table left as it
// was.
const Property Properties[] = {
    {"transparent layers give the first colour in the target format", always,
        [](const MemberView& m, std::mt19937& rng) {
            // Both alphas are 0, so U is 0 and the first colour is converted directly, without the
            // quotient. The second colour is random to show that it has no influence. k and a2 are
            // placeholders until setSecondAlpha runs.
            OverInputs in{0.0f, randomIn(m.c1, rng), zeroOf(m.a1), randomIn(m.c2, rng), {}};
            setSecondAlpha(m, in, false, rng);
            return in;
        },
        [](const MemberView& m, const OverInputs& in) { return convert(in.c1, m.dst); }},
    {"an opaque first layer under a transparent second gives the first colour", always,
        [](const MemberView& m, std::mt19937& rng) {
            // With a1 at 1 and the second alpha at 0, U is 1 and N is c1, so the colour takes the
            // route through the division. That is why the expectation differs from the property
            // above although the visible colour is the same.
            OverInputs in{0.0f, randomIn(m.c1, rng), fullScale(m.a1), randomIn(m.c2, rng), {}};
            setSecondAlpha(m, in, false, rng);
            return in;
        },
        [](const MemberView& m, const OverInputs& in) { return quotientInTarget(m, in.c1); }},
    {"an opaque second layer over an empty or opaque first gives the second colour", always,
        [](const MemberView& m, std::mt19937& rng) {
            // The first alpha is either 0 or 1 and nothing between, because then U comes out as
            // exactly 1 and the second colour survives unchanged even in a float target. Operands
            // in braces are evaluated left to right, so the random draws have a fixed order.
            OverInputs in{
                0.0f, randomIn(m.c1, rng), rng() % 2 ? fullScale(m.a1) : zeroOf(m.a1), randomIn(m.c2, rng), {}};
            setSecondAlpha(m, in, true, rng);
            return in;
        },
        [](const MemberView& m, const OverInputs& in) { return quotientInTarget(m, in.c2); }},
    {"an opaque second layer over any first alpha gives the second colour in an integer target",
        [](const MemberView& m) { return m.dst != Fmt::F32; },
        [](const MemberView& m, std::mt19937& rng) {
            // Here a1 may be anything, and U can then round to just below 1. In the worked case
            // with c2 at 128 and a1 at 96 the float result is 0x3F008082, one unit above 128 /
            // 255, which is 0x3F008081. Hence the restriction to integer targets, where both round
            // to 128.
            OverInputs in{0.0f, randomIn(m.c1, rng), randomIn(m.a1, rng), randomIn(m.c2, rng), {}};
            setSecondAlpha(m, in, true, rng);
            return in;
        },
        [](const MemberView& m, const OverInputs& in) { return quotientInTarget(m, in.c2); }},
    {"black over black stays black", always,
        [](const MemberView& m, std::mt19937& rng) {
            // Both alphas are kept off zero so that U is non-zero and the result really is 0 / U.
            // With U at 0 the first colour would simply be copied and the division left untested.
            // k is non-zero for the same reason.
            return OverInputs{
                0.6784f, zeroOf(m.c1), randomIn(m.a1, rng, true), zeroOf(m.c2), randomIn(m.a2, rng, true)};
        },
        [](const MemberView& m, const OverInputs&) { return zeroOf(m.dst); }},
    {"white over white stays white in an integer target", [](const MemberView& m) { return m.dst != Fmt::F32; },
        [](const MemberView& m, std::mt19937& rng) {
            // N and U should be equal, but they are rounded separately and N can end up one unit
            // smaller: 255, 1, 255, 254 gives 0x3F7FFFFF in a float target. An integer target
            // still rounds that to full scale.
            return OverInputs{
                0.6784f, fullScale(m.c1), randomIn(m.a1, rng, true), fullScale(m.c2), randomIn(m.a2, rng, true)};
        },
        [](const MemberView& m, const OverInputs&) { return fullScale(m.dst); }},
    {"a NaN opacity gives full scale everywhere", [](const MemberView& m) { return m.family != OverFamily::Plane; },
        [](const MemberView& m, std::mt19937& rng) {
            // NaN times 0 is still NaN, so even lanes whose alphas are zero have a NaN union alpha
            // and must not fall back to the first colour. Drawing zero alphas about half the time
            // makes sure this is reached. N < U is false for a NaN, which gives 1.0, or full
            // scale.
            return OverInputs{std::numeric_limits<float>::quiet_NaN(), randomIn(m.c1, rng),
                rng() % 2 ? zeroOf(m.a1) : randomIn(m.a1, rng), randomIn(m.c2, rng),
                rng() % 2 ? zeroOf(m.a2) : randomIn(m.a2, rng)};
        },
        [](const MemberView& m, const OverInputs&) { return fullScale(m.dst); }},
    {"a NaN first alpha gives full scale", [](const MemberView& m) { return m.a1 == Fmt::F32; },
        [](const MemberView& m, std::mt19937& rng) {
            // The first alpha takes part in U in all three families, so one NaN there is enough
            // whatever k and a2 are. An integer a1 can't hold a NaN, hence the condition on its
            // format.
            return OverInputs{0.6784f, randomIn(m.c1, rng), Val::f32(std::numeric_limits<float>::quiet_NaN()),
                randomIn(m.c2, rng), randomIn(m.a2, rng)};
        },
        [](const MemberView& m, const OverInputs&) { return fullScale(m.dst); }},
};

// Checks the properties on whole steps with a different random input in each lane, which also
// catches lanes that are swapped or that leak into one another.
TEST(TileKernelOverProperties, HoldForEveryMember)
{
    // A fixed seed makes a failure repeatable from run to run.
    std::mt19937 rng(0x0E22u);
    for (const TileKernelFamilyInfo& f : tileKernelFamilies()) {
        // The kernel index can list other families too; the properties are about compositing and
        // mean nothing for them.
        if (!isOverFamily(f.family))
            continue;
        for (int32_t i = 0; i < f.count; ++i) {
            const TileKernelMemberInfo& member = f.members[i];
            // Format codes are -1 for 8-bit, -2 for 16-bit and -3 for float, and -1 - code turns
            // them into 0, 1 and 2. This depends on the order of the Fmt enumerators, so the two
            // have to change together.
            const Fmt fmts[5] = {static_cast<Fmt>(-1 - member.formats[0]), static_cast<Fmt>(-1 - member.formats[1]),
                static_cast<Fmt>(-1 - member.formats[2]), static_cast<Fmt>(-1 - member.formats[3]),
                static_cast<Fmt>(-1 - member.formats[4])};
            const MemberView m{overFamilyOf(f.family), fmts[0], fmts[1], fmts[2], fmts[3], fmts[4]};
            for (const Property& p : Properties) {
                if (!p.applies(m))
                    continue;
                OverStep step(member);
                // The inputs are kept beside the step because the expected values are worked out
                // from them after the kernels have run.
                OverInputs lanes[16];
                for (int lane = 0; lane < 16; ++lane) {
                    lanes[lane] = p.make(m, rng);
                    // A kernel call takes a single k, so the lanes must agree on it before they
                    // are stored. The copy keeps this true even if a generator starts to draw k at
                    // random.
                    lanes[lane].k = lanes[0].k;
                    step.set(lane, lanes[lane]);
                }
                for (bool sse2 : {true, false}) {
                    const std::vector<Val> out = step.run(sse2);
                    for (int lane = 0; lane < 16; ++lane) {
                        // Worked out per lane, as the colours differ from lane to lane.
                        const Val want = p.expected(m, lanes[lane]);
                        // Bit equality, so black over black must give +0.0 in a float target and
                        // full scale must be exactly 1.0.
                        EXPECT_TRUE(sameBits(out[lane], want))
                            << p.name << ": " << tileKernelMemberName(member) << (sse2 ? " (SSE2)" : " (scalar)")
                            << ", c1 " << describe(lanes[lane].c1) << ", a1 " << describe(lanes[lane].a1) << ", c2 "
                            << describe(lanes[lane].c2) << ", a2 " << describe(lanes[lane].a2) << ", k "
                            << lanes[lane].k << ": " << describe(out[lane]) << ", expected " << describe(want);
                    }
                }
            }
        }
    }
}

// The constant-opacity family is handed a second alpha plane only to share the call shape of the
// others: no member reads it, on either path, so a null plane gives the same tile as a real one.
TEST(TileKernelOverProperties, ConstantOpacityMembersNeverReadTheSecondAlphaPlane)
{
    std::mt19937 rng(0x0A22u);
    std::vector<unsigned char> planes[4];
    for (std::vector<unsigned char>& p : planes) {
        // Room for 64 by 4 elements of four bytes, the widest format. The same planes then serve
        // members of any operand format, the narrower ones using less of them.
        p.resize(64 * 4 * 4);
        for (unsigned char& byte : p)
            byte = static_cast<unsigned char>(rng() % 200); // floats stay finite
    }
    const TileKernelFamilyInfo* constant = nullptr;
    for (const TileKernelFamilyInfo& f : tileKernelFamilies())
        if (std::string(f.family) == "over_k")
            constant = &f;
    ASSERT_NE(constant, nullptr);
    // Four rows of four 16-element steps, so the null plane is also tried beyond the first step
    // and the first row.
    const KernelSize size{64, 4};
    // Neither 0 nor 1, so both layers contribute to the result, and 0.375 is exact in binary.
    const float k = 0.375f;
    uint32_t kBits;
    // The entry point has one signature for all members and takes the opacity as raw bits. Copying
    // the bytes gives those bits without converting the value to an integer.
    std::memcpy(&kBits, &k, sizeof kBits);
    for (int32_t i = 0; i < constant->count; ++i) {
        const TileKernelMemberInfo& m = constant->members[i];
        for (bool sse2 : {true, false}) {
            const TileKernelErasedEntry entry = sse2 ? m.sse2 : m.scalar;
            // Both buffers start with the same filler. An 8-bit or 16-bit target needs less than
            // the whole buffer, and the bytes it leaves alone then compare equal.
            std::vector<unsigned char> withPlane(64 * 4 * 4, 0x5A);
            std::vector<unsigned char> withoutPlane(64 * 4 * 4, 0x5A);
            const void* operands[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
            entry(&size, kBits, withPlane.data(), operands);
            // Entry 3 is a2. With a null pointer there, a member that loaded from the plane would
            // most likely crash, even if it then discarded what it had read.
            operands[3] = nullptr;
            entry(&size, kBits, withoutPlane.data(), operands);
            EXPECT_EQ(withPlane, withoutPlane) << tileKernelMemberName(m) << (sse2 ? " (SSE2)" : " (scalar)");
        }
    }
}

} // namespace
} // namespace Vemar::DataStorage
