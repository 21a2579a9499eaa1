// Hand-worked values of each kernel family: the roundings, narrowings and orders of operation
// that decide exact results. Each case fills one 16-element step with the same inputs and checks
// every lane, on the SSE2 member and on its scalar twin.
//
// Float results bound for an 8-bit or 16-bit element are clamped to the target's range (NaN to
// 0) on every path; the cases marked "clamped" are the ones where plain wrapping of the low bits
// would have given a different value (2.0 would turn white into 254, 1.002 into black).

#include "kernels/TileKernelIndex.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/WorkedValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace Vemar::DataStorage {
namespace {

using KernelReference::bitsOfFloat;
using KernelReference::floatFromBits;
using KernelReference::inv255;
using KernelReference::inv65535;

// Inputs in the member's argument order after the destination: k (when the family has one)
// then the operands; unused slots stay 0.
struct Case
{
    // Has to equal the text tileKernelMemberName gives for the wanted member, character for
    // character, because findMember uses it as a map key. The formats in the brackets run k (when
    // there is one), destination, operands: TileKernel_ipol3_wk<u8,u16,f32,f32,f32> takes a u8 k,
    // writes u16 and reads three float operands. The text before '<' also decides which test picks
    // the row up, through checkFamily.
    const char* member;
    // A double holds every u8 and u16 value exactly and also carries NaN, infinities and the sign
    // of zero, so one array type serves all formats. Four slots are enough for the longest list in
    // the table, k, a, b and w. A shorter row such as {128} leaves the rest at 0 by aggregate
    // initialisation; checkCase passes no unused slot to a kernel, but its failure message prints
    // all four.
    double in[4];
    // One value stands for all 16 lanes and for both implementations, since every lane gets the
    // same inputs. How it is read depends on the destination: v(44) in an add<u8,u8,u8> row is the
    // byte 44, v(1.0) in a row with an f32 destination is the float 1.0, and bits(0x80000000) asks
    // for that exact pattern, here negative zero.
    Expected out;
};

// clang-format off
const Case Cases[] = {
    // ---- invert: max - a in a's format, then converted
    {"TileKernel_invert<u8,u8>", {0}, v(255)},
    {"TileKernel_invert<u8,u8>", {1}, v(254)},
    {"TileKernel_invert<u8,u8>", {128}, v(127)},
    {"TileKernel_invert<u8,u8>", {255}, v(0)},
    {"TileKernel_invert<u16,u16>", {4660}, v(60875)},
    {"TileKernel_invert<u16,u16>", {65535}, v(0)},
    {"TileKernel_invert<u16,u16>", {0}, v(65535)},
    {"TileKernel_invert<u8,u16>", {0}, v(255)},
    {"TileKernel_invert<u8,u16>", {127}, v(255)},
    {"TileKernel_invert<u8,u16>", {128}, v(254)},
    {"TileKernel_invert<u8,u16>", {32768}, v(127)},
    {"TileKernel_invert<u8,u16>", {65407}, v(0)},
    {"TileKernel_invert<u8,f32>", {0.0}, v(255)},
    {"TileKernel_invert<u8,f32>", {0.5}, v(128)},        // 127.5 rounds to even
    {"TileKernel_invert<u8,f32>", {1.0}, v(0)},
    {"TileKernel_invert<u8,f32>", {1.5}, v(0)},          // clamped
    {"TileKernel_invert<u8,f32>", {-1.0}, v(255)},       // clamped
    {"TileKernel_invert<u16,u8>", {1}, v(65278)},
    {"TileKernel_invert<u16,f32>", {0.5}, v(32768)},
    {"TileKernel_invert<u16,f32>", {1.5}, v(0)},         // clamped
    {"TileKernel_invert<f32,u8>", {0}, v(1.0)},
    {"TileKernel_invert<f32,u8>", {255}, v(0.0)},
    {"TileKernel_invert<f32,f32>", {1.5}, v(-0.5)},

    // ---- erase: a * (max - b) in the wider operand format
    {"TileKernel_erase<u8,u8,u8>", {255, 0}, v(255)},
    {"TileKernel_erase<u8,u8,u8>", {255, 255}, v(0)},
    {"TileKernel_erase<u8,u8,u8>", {128, 128}, v(64)},
    {"TileKernel_erase<u8,u8,u8>", {255, 128}, v(127)},
    {"TileKernel_erase<u8,u8,u8>", {200, 100}, v(122)},
    {"TileKernel_erase<u16,u16,u16>", {65535, 0}, v(65535)},
    {"TileKernel_erase<u16,u16,u16>", {65535, 65535}, v(0)},
    {"TileKernel_erase<u16,u16,u16>", {32768, 32768}, v(16384)},
    {"TileKernel_erase<u16,u16,u16>", {65535, 1}, v(65534)},
    {"TileKernel_erase<f32,f32,f32>", {0.5, 0.5}, v(0.25)},
    {"TileKernel_erase<f32,f32,f32>", {0.5, 1.5}, v(-0.25)},
    {"TileKernel_erase<u8,u8,u16>", {128, 32768}, v(64)},
    {"TileKernel_erase<u16,u8,u8>", {128, 128}, v(16448)},

    // ---- ipol3 (a, b, w): computed in the wider of a and b, the weight converted into it
    {"TileKernel_ipol3<u8,u8,u8,u8>", {10, 200, 0}, v(10)},
    {"TileKernel_ipol3<u8,u8,u8,u8>", {10, 200, 255}, v(200)},
    {"TileKernel_ipol3<u8,u8,u8,u8>", {10, 200, 128}, v(105)},
    {"TileKernel_ipol3<u8,u8,u8,u8>", {0, 255, 128}, v(128)},
    {"TileKernel_ipol3<u8,u8,u8,u8>", {0, 255, 127}, v(127)},
    {"TileKernel_ipol3<u8,u8,u8,u16>", {10, 200, 129}, v(10)},
    {"TileKernel_ipol3<u8,u8,u8,u16>", {10, 200, 130}, v(11)},
    {"TileKernel_ipol3<u8,u8,u8,u16>", {10, 200, 65535}, v(200)},
    {"TileKernel_ipol3<u16,u16,u16,u16>", {0, 65535, 32768}, v(32768)},
    {"TileKernel_ipol3<u16,u16,u16,u16>", {0, 65535, 1}, v(1)},
    {"TileKernel_ipol3<u16,u16,u16,u16>", {1000, 50000, 0}, v(1000)},
    {"TileKernel_ipol3<u16,u16,u16,u16>", {1000, 50000, 65535}, v(50000)},
    {"TileKernel_ipol3<u8,u16,u16,u16>", {0, 65535, 32768}, v(127)},
    {"TileKernel_ipol3<f32,f32,f32,f32>", {0.25, 0.75, 0.5}, v(0.5)},
    {"TileKernel_ipol3<f32,f32,f32,f32>", {-0.5, 2.0, 0.25}, v(0.125)},
    {"TileKernel_ipol3<u8,f32,f32,f32>", {0.5, 0, 0.0}, v(128)},
    {"TileKernel_ipol3<u8,f32,f32,f32>", {1.5, 0, 0.0}, v(255)},     // clamped
    {"TileKernel_ipol3<u8,f32,f32,f32>", {-0.1, 0, 0.0}, v(0)},      // clamped
    {"TileKernel_ipol3<u8,f32,f32,f32>", {NaN, 0, 0.0}, v(0)},
    {"TileKernel_ipol3<u16,f32,f32,f32>", {1.5, 0, 0.0}, v(65535)},  // clamped
    {"TileKernel_ipol3<u16,f32,f32,f32>", {-0.5, 0, 0.0}, v(0)},     // clamped
    {"TileKernel_ipol3<u8,u8,u8,f32>", {0, 255, 0.5}, v(128)},
    {"TileKernel_ipol3<u8,u8,u8,f32>", {0, 255, 1.5}, v(255)},       // clamped weight
    {"TileKernel_ipol3<u8,u8,u8,f32>", {0, 255, -0.2}, v(0)},        // clamped weight
    {"TileKernel_ipol3<u8,u8,u8,f32>", {0, 255, NaN}, v(0)},
    {"TileKernel_ipol3<u16,u8,u8,u8>", {0, 255, 128}, v(32896)},
    {"TileKernel_ipol3<f32,u8,u8,u8>", {0, 255, 128}, v(128.0f * inv255())},
    {"TileKernel_ipol3<f32,u16,u16,u16>", {0, 65535, 32768}, v(32768.0f * inv65535())},

    // ---- ipol3_k (k, a, b): one weight, converted into the wider of a and b
    {"TileKernel_ipol3_k<u8,u8,u8,u8>", {128, 0, 255}, v(128)},
    {"TileKernel_ipol3_k<u8,u8,u8,u8>", {128, 255, 0}, v(127)},
    {"TileKernel_ipol3_k<u16,u16,u16,u16>", {32768, 0, 65535}, v(32768)},
    {"TileKernel_ipol3_k<u16,u16,u16,u16>", {32768, 65535, 0}, v(32767)},
    {"TileKernel_ipol3_k<u16,u8,u8,u8>", {129, 0, 255}, v(0)},
    {"TileKernel_ipol3_k<u16,u8,u8,u8>", {130, 0, 255}, v(1)},
    {"TileKernel_ipol3_k<u16,u8,u8,u8>", {65407, 0, 255}, v(254)},
    {"TileKernel_ipol3_k<u16,u8,u8,u8>", {65408, 0, 255}, v(255)},
    {"TileKernel_ipol3_k<u8,u16,u8,u8>", {1, 0, 255}, v(257)},
    {"TileKernel_ipol3_k<u8,f32,u8,u8>", {255, 0, 255}, v(1.0)},
    {"TileKernel_ipol3_k<u8,u8,f32,f32>", {255, 0, 1.5}, v(255)},    // clamped
    {"TileKernel_ipol3_k<u8,u16,f32,f32>", {255, 0, 1.5}, v(65535)}, // clamped
    {"TileKernel_ipol3_k<u8,u8,f32,f32>", {255, 0, -1.0}, v(0)},     // clamped
    {"TileKernel_ipol3_k<u8,u8,f32,f32>", {255, 0, NaN}, v(0)},
    {"TileKernel_ipol3_k<u8,u16,f32,f32>", {255, 0, -1.0}, v(0)},    // clamped
    {"TileKernel_ipol3_k<u8,u16,f32,f32>", {255, 0, NaN}, v(0)},
    {"TileKernel_ipol3_k<u8,u8,f32,f32>", {255, 0, Inf}, v(255)},    // clamped
    {"TileKernel_ipol3_k<u8,u8,f32,f32>", {255, 0, -Inf}, v(0)},
    {"TileKernel_ipol3_k<u8,u16,f32,f32>", {255, 0, Inf}, v(65535)}, // clamped
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {0.0, 2.5 / 255, 0}, v(2)},  // 2.5 to even
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {0.0, 1.5 / 255, 0}, v(2)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {0.0, 0.5 / 255, 0}, v(0)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {0.0, 128.5, 0}, v(255)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {0.0, -128.5, 0}, v(0)},
    {"TileKernel_ipol3_k<f32,u16,u8,u16>", {0.0, 200, 1000}, v(51400)},
    {"TileKernel_ipol3_k<f32,u16,u8,u16>", {1.0, 200, 1000}, v(1000)},
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {0.3, 77, 77}, v(77)},
    {"TileKernel_ipol3_k<f32,u16,u16,u16>", {NaN, 5, 60000}, v(5)},
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {0.5, 0, 255}, v(128)},
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {0.5, 255, 0}, v(127)},
    {"TileKernel_ipol3_k<f32,u16,u16,u16>", {0.5, 0, 65535}, v(32768)},
    {"TileKernel_ipol3_k<f32,u16,u16,u16>", {0.5, 65535, 0}, v(32767)},
    {"TileKernel_ipol3_k<f32,u8,u8,u16>", {0.5, 255, 0}, v(127)},
    {"TileKernel_ipol3_k<f32,u8,u8,u16>", {0.5, 0, 65535}, v(127)},
    {"TileKernel_ipol3_k<f32,u16,u8,u8>", {0.5, 0, 255}, v(32896)},
    {"TileKernel_ipol3_k<f32,f32,u8,u8>", {0.5, 0, 255}, v(128.0f * inv255())},
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {1.002, 0, 255}, v(255)},   // clamped weight
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {2.0, 0, 255}, v(255)},     // clamped weight
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {-0.25, 0, 255}, v(0)},     // clamped weight
    {"TileKernel_ipol3_k<f32,u16,u16,u16>", {1.00001, 0, 65535}, v(65535)}, // clamped weight
    {"TileKernel_ipol3_k<f32,u8,u8,u8>", {NaN, 7, 255}, v(7)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {NaN, 0.5, 0.5}, v(0)},
    {"TileKernel_ipol3_k<f32,f32,f32,f32>", {1.25, 0.2, 0.6}, v(0.7f)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {1.25, 0.2, 0.6}, v(178)},
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {1.25, 0.0, 1.0}, v(255)},     // clamped
    {"TileKernel_ipol3_k<f32,u8,f32,f32>", {1.25, 1.0, 0.0}, v(0)},       // clamped
    {"TileKernel_ipol3_k<f32,u16,f32,f32>", {1.25, 0.0, 1.0}, v(65535)},  // clamped
    {"TileKernel_ipol3_k<f32,u16,f32,f32>", {1.25, 1.0, 0.0}, v(0)},      // clamped
    {"TileKernel_ipol3_k<f32,f32,f32,f32>", {1.0, Inf, 0.5}, v(NaN)},

    // ---- ipol3_wk (k, a, b, w), 8-bit opacity
    {"TileKernel_ipol3_wk<u8,u8,u8,u8,u8>", {173, 10, 250, 200}, v(138)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u8,u8>", {255, 0, 255, 254}, v(254)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u8,u8>", {255, 0, 255, 77}, v(77)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u8,u8>", {255, 255, 255, 255}, v(255)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u16,u16>", {255, 3, 65407, 65535}, v(254)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u16,u16>", {255, 3, 65408, 65535}, v(255)},
    {"TileKernel_ipol3_wk<u8,u8,u16,u8,u8>", {0, 129, 200, 100}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,u16,u8,u8>", {0, 130, 200, 100}, v(1)},
    {"TileKernel_ipol3_wk<u8,u8,u16,u16,u16>", {77, 65535, 65535, 1234}, v(255)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 0.5 / 255, 0.0, 0.0}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 1.5 / 255, 0.0, 0.0}, v(2)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 2.5 / 255, 0.0, 0.0}, v(2)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 255.5 / 255, 0.0, 0.0}, v(255)}, // clamped
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 100.0, 0.0, 0.0}, v(255)},       // clamped
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 200.0, 0.0, 0.0}, v(255)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, -200.0, 0.0, 0.0}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, -1.0 / 255, 0.0, 0.0}, v(0)},    // clamped
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 0.5, NaN, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {173, NaN, 0.5, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {173, 0.5, 0.5, NaN}, v(0)},
    {"TileKernel_ipol3_wk<u8,u8,u8,u16,u16>", {173, 10, 64000, 51400}, v(137)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {173, 0.25, 0.9, 0.6}, v(131)},
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {255, 1.0, 0.0, 2.0}, v(0)},   // clamped (r = -1)
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 1.002, 0.0, 0.0}, v(255)}, // clamped
    {"TileKernel_ipol3_wk<u8,u8,f32,f32,f32>", {0, 0.0, 0.0, Inf}, v(0)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {255, 0, 255, 128}, v(32896)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {128, 0, 255, 255}, v(32896)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {1, 10, 0, 127}, v(2570)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {1, 10, 200, 128}, v(2827)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {200, 100, 50, 200}, v(17733)},
    {"TileKernel_ipol3_wk<u8,u16,u8,u8,u8>", {255, 77, 200, 255}, v(51400)},
    {"TileKernel_ipol3_wk<u8,u16,u16,u16,u16>", {128, 0, 65535, 65535}, v(32896)},
    {"TileKernel_ipol3_wk<u8,u16,u16,u16,u16>", {1, 10, 60000, 255}, v(11)},
    {"TileKernel_ipol3_wk<u8,u16,u16,u16,u16>", {200, 1000, 50000, 40000}, v(24457)},
    {"TileKernel_ipol3_wk<u8,u16,u16,u16,u16>", {255, 1000, 50000, 65535}, v(50000)},
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, -1.0 / 65535, 0, 0}, v(0)},     // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, 40000.0, 0, 0}, v(65535)},      // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, NaN, 0, 0}, v(0)},
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, Inf, 0, 0}, v(65535)},          // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, -Inf, 0, 0}, v(0)},
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {255, Inf, 0.5, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, 2.0, 0, 0}, v(65535)},       // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, -0.25, 0, 0}, v(0)},         // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {0, 1.00001, 0, 0}, v(65535)},   // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {255, 0.3, 0.7, 2.0}, v(65535)}, // clamped
    {"TileKernel_ipol3_wk<u8,u16,f32,f32,f32>", {128, 1.0, 1.0, 0.5}, v(65535)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {255, 0, 255, 128}, bits(0x3F008081)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {128, 0, 255, 255}, bits(0x3F008081)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {1, 100, 50, 127}, v(100.0f * inv255())},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {1, 0, 255, 128}, bits(0x3B808081)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {200, 100, 50, 77}, bits(0x3EB0B0B1)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u8>", {255, 0, 200, 255}, bits(0x3F48C8CA)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u16>", {255, 0, 200, 65535}, bits(0x3F48C8C9)},
    {"TileKernel_ipol3_wk<u8,f32,u16,u16,u16>", {128, 0, 65535, 65535}, bits(0x3F008080)},
    {"TileKernel_ipol3_wk<u8,f32,u16,u16,u16>", {255, 1000, 60000, 32768}, bits(0x3EEE48EE)},
    {"TileKernel_ipol3_wk<u8,f32,u8,u8,u16>", {255, 0, 255, 32768}, bits(0x3F000080)},
    {"TileKernel_ipol3_wk<u8,f32,u16,u8,u8>", {100, 40000, 17, 200}, v(29041.0f * inv65535())},
    {"TileKernel_ipol3_wk<u8,f32,u16,u16,u16>", {0, 1234, 50000, 40000}, v(1234.0f * inv65535())},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {255, 0.25, 0.75, 0.5}, v(0.5)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {0, 0.25, 0.75, 0.5}, v(0.25)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {255, 0.25, 0.75, 2.0}, v(1.25)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {255, 0.1, 0.1, 0.1}, bits(0x3DCCCCCC)},
    {"TileKernel_ipol3_wk<u8,f32,f32,u8,u8>", {255, 0.5, 255, 128}, bits(0x3F404040)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {0, 0.5, 0.5, Inf}, v(NaN)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {255, Inf, 0.5, 1.0}, v(NaN)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {173, NaN, 0.5, 0.5}, v(NaN)},
    {"TileKernel_ipol3_wk<u8,f32,f32,f32,f32>", {173, 0.5, 0.5, NaN}, v(NaN)},

    // ---- ipol3_wk, 16-bit opacity
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {129, 10, 200, 255}, v(10)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {129, 0, 255, 255}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {130, 0, 255, 255}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {386, 0, 255, 255}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {387, 0, 255, 255}, v(2)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {32767, 0, 255, 255}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {32768, 0, 255, 255}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {65407, 0, 255, 255}, v(254)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {65408, 0, 255, 255}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {65535, 10, 200, 255}, v(200)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {65535, 0, 255, 128}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u8>", {65535, 3, 255, 0}, v(3)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {65535, 1000, 50000, 30000}, v(91)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {65534, 0, 65535, 65535}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {1, 0, 65535, 32767}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {1, 0, 65535, 32768}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {32768, 0, 65535, 65535}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {32767, 65535, 0, 65535}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {65535, 0, 65407, 65535}, v(254)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u16>", {65535, 0, 65408, 65535}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u8,u8>", {0, 65535, 0, 7}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u8,u8>", {0, 129, 0, 7}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u8,u8>", {0, 130, 0, 7}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u16>", {65535, 10, 200, 65535}, v(200)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u16>", {0, 10, 200, 65535}, v(10)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u16>", {32768, 0, 255, 65535}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u16>", {129, 0, 255, 65535}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,u16>", {130, 0, 255, 65535}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u16,u8>", {65535, 255, 0, 128}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u16,u8>", {65535, 0, 65535, 128}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u16,u16>", {65535, 255, 0, 32768}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u16,u16>", {65535, 1, 2, 65535}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u8>", {65535, 0, 65535, 255}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u8>", {32768, 0, 65535, 255}, v(127)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u8>", {257, 0, 65535, 255}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,u8>", {65535, 40000, 65535, 1}, v(156)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u8,u16>", {65535, 65535, 1, 65535}, v(1)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 1.0, 1.0}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 0.5, 1.0}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.25, 0.75, 0.5}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {32768, 0.0, 1.0, 1.0}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {1, 0.0, 1.0, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 0.7, 0.3, 0.3}, v(178)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 1.0, 0.3, 0.3}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 200.0, 1.0}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, -200.0, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 1.5, 1.0}, v(255)},       // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 1.002, 1.0}, v(255)},     // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, -1.0 / 255, 1.0}, v(0)},  // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 1.0, 2.0}, v(255)},       // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.0, 0.5, -1.0}, v(0)},        // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, Inf, 0.5, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 0.5, 0.5, NaN}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, 0.5, 0.5, Inf}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 2.0, 0.3, 0.3}, v(255)},   // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, -0.5, 0.3, 0.3}, v(0)},    // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 3e9, 0.3, 0.3}, v(255)},   // clamped
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {65535, NaN, 0.5, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,f32,f32,f32>", {0, 0.5, NaN, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,f32>", {32768, 0, 255, 1.0}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,f32>", {65535, 0, 255, 2.0}, v(255)},   // clamped
    {"TileKernel_ipol3_wk<u16,u8,u8,u8,f32>", {65535, 100, 255, -1.0}, v(0)},  // clamped
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,f32>", {65535, 0, 65535, 0.5}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,u16,u16,f32>", {65535, 0, 65535, 1.0}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,f32,u8,u8>", {65535, 0.5, 255, 255}, v(255)},
    {"TileKernel_ipol3_wk<u16,u8,f32,u8,u8>", {32768, 0.0, 255, 255}, v(128)},
    {"TileKernel_ipol3_wk<u16,u8,u8,f32,f32>", {65535, 255, 0.25, 1.0}, v(64)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {0, 1234, 60000, 65535}, v(1234)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {12345, 777, 60000, 0}, v(777)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {65535, 1000, 50000, 65535}, v(50000)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {65535, 1000, 50000, 30000}, v(23431)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {1, 0, 65535, 32767}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {1, 0, 65535, 32768}, v(1)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {2, 0, 65535, 16383}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {2, 0, 65535, 16384}, v(1)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {65535, 0, 65535, 1}, v(1)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {65534, 0, 65535, 65535}, v(65534)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {32768, 0, 65535, 65535}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u16>", {32767, 65535, 0, 65535}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u16>", {65535, 255, 0, 32768}, v(32767)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u16>", {65535, 1, 2, 65535}, v(514)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u8,u8>", {65535, 40000, 255, 255}, v(65535)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u8,u8>", {65535, 40000, 255, 1}, v(40100)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u8>", {257, 0, 65535, 255}, v(257)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u8>", {127, 0, 65535, 255}, v(127)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u8>", {128, 0, 65535, 255}, v(128)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,u8>", {256, 0, 65535, 255}, v(256)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u8,u16>", {65535, 65535, 1, 65535}, v(257)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {129, 10, 200, 255}, v(2570)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {130, 10, 200, 255}, v(2827)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {386, 0, 255, 255}, v(257)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {387, 0, 255, 255}, v(514)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {32768, 0, 255, 255}, v(32639)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {32767, 0, 255, 255}, v(32639)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {65535, 0, 255, 128}, v(32896)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {65407, 0, 255, 255}, v(65278)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {65408, 0, 255, 255}, v(65535)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,u8>", {65535, 3, 255, 0}, v(771)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.0, 0.5, 1.0}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {0, 0.7, 0.5, 1.0}, v(45874)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {0, 1.5, 0.5, 1.0}, v(65535)},   // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {0, -0.001, 0.5, 1.0}, v(0)},    // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.0, 1.00001, 1.0}, v(65535)}, // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.25, 0.75, 0.5}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.0, 1.0, 2.0}, v(65535)},     // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.0, 0.5, -1.0}, v(0)},        // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {32768, 0.0, 1.0, 1.0}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {1, 0.0, 1.0, 1.0}, v(1)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, NaN, 0.5, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.5, NaN, 0.0}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {0, 0.5, 0.5, NaN}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, Inf, 0.5, 0.0}, v(65535)},     // clamped
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 0.5, 0.5, Inf}, v(0)},
    {"TileKernel_ipol3_wk<u16,u16,f32,f32,f32>", {65535, 3e9, 0.5, 0.0}, v(65535)},     // clamped
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,f32>", {65535, 0, 65535, 0.5}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,u16,u16,f32>", {65535, 0, 65535, 1.0}, v(65535)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,f32>", {65535, 255, 0, 0.5}, v(32768)},
    {"TileKernel_ipol3_wk<u16,u16,u8,u8,f32>", {65535, 0, 255, 0.5}, v(32768)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {32768, 0, 255, 255}, bits(0x3EFEFF00)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {32769, 0, 255, 255}, bits(0x3F008081)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {129, 0, 255, 255}, v(0.0)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {130, 0, 255, 255}, bits(0x3B808081)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {65535, 0, 255, 128}, bits(0x3F008081)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u8>", {65535, 100, 50, 77}, bits(0x3EAAAAAB)},
    {"TileKernel_ipol3_wk<u16,f32,u16,u16,u16>", {65535, 0, 65535, 65535}, v(1.0)},
    {"TileKernel_ipol3_wk<u16,f32,u16,u16,u16>", {32768, 0, 65535, 65535}, bits(0x3F000080)},
    {"TileKernel_ipol3_wk<u16,f32,u16,u16,u16>", {1, 0, 65535, 65535}, bits(0x37800080)},
    {"TileKernel_ipol3_wk<u16,f32,u16,u16,u16>", {65535, 1000, 60000, 32768}, bits(0x3EEE48EE)},
    {"TileKernel_ipol3_wk<u16,f32,u8,u8,u16>", {65535, 0, 255, 32768}, bits(0x3F000080)},
    {"TileKernel_ipol3_wk<u16,f32,u16,u8,u8>", {40000, 17, 200, 100}, bits(0x3E4070C0)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {32768, 0.25, 0.75, 0.5}, bits(0x3EC00040)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {65535, 0.25, 0.75, 0.5}, v(0.5)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {0, 0.25, 0.75, 0.5}, v(0.25)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {32768, NaN, 0.5, 0.5}, v(NaN)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {0, 0.5, 0.5, Inf}, v(NaN)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {65535, 0.25, 0.75, 2.0}, v(1.25)},
    {"TileKernel_ipol3_wk<u16,f32,f32,f32,f32>", {65535, 0.1, 0.1, 0.1}, bits(0x3DCCCCCC)},
    {"TileKernel_ipol3_wk<u16,f32,f32,u8,u8>", {65535, 0.5, 255, 128}, bits(0x3F404040)},

    // ---- ipol3_wk, float opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {0.5, 0, 255, 255}, v(128)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {0.5, 0, 65535, 65535}, v(127)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {0.5, 0.0, 1.0, 1.0}, v(128)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u8,u8>", {0.0, 129, 77, 77}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u8,f32>", {0.0, 129, 77, 0.0}, v(1)},
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {1.5, 0, 255, 255}, v(255)},      // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {200.0, 0, 255, 255}, v(255)},
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {-0.5, 0, 255, 255}, v(0)},       // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {NaN, 9, 255, 255}, v(9)},
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {2.0, 0, 255, 255}, v(255)},        // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {-1.0 / 255, 0, 255, 255}, v(0)},   // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {1.002, 0, 255, 255}, v(255)},      // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {Inf, 0, 255, 255}, v(255)},        // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {-Inf, 0, 255, 255}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {1e10, 0, 255, 255}, v(255)},       // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u8,u8,u8>", {1.0, 3, 201, 255}, v(201)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {1.0, 0, 40000, 65535}, v(156)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {1.5, 0, 65535, 65535}, v(255)},  // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {2.0, 0, 65535, 65535}, v(255)},  // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {-0.5, 0, 65535, 65535}, v(0)},   // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {NaN, 0, 65535, 65535}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {Inf, 0, 65535, 65535}, v(255)},  // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {1e10, 0, 65535, 65535}, v(255)}, // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {1.0001, 0, 65535, 65535}, v(255)}, // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,u16,u16,u16>", {-0.001, 0, 65535, 65535}, v(0)},   // clamped opacity
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, 1.5, 0.3, 0.0}, v(255)},      // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, -0.5, 0.3, 0.0}, v(0)},       // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, 1.002, 0.3, 0.0}, v(255)},    // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, 1e10, 0.3, 0.0}, v(255)},     // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, 2.0, 0.3, 0.0}, v(255)},      // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, -0.001, 0.3, 0.0}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, 200.0, 0.3, 0.0}, v(255)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {1.0, -200.0, 0.3, 0.0}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {0.0, 0.2, 0.9, 0.9}, v(51)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {Inf, 0.5, 0.5, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {0.5, NaN, 0.5, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {0.5, 0.5, NaN, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {0.5, 0.5, 0.5, NaN}, v(0)},
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {2.0, 0.0, 1.0, 1.0}, v(255)},      // clamped
    {"TileKernel_ipol3_wk<f32,u8,f32,f32,f32>", {NaN, 0.5, 0.5, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {0.5, 0, 255, 255}, v(32896)},
    {"TileKernel_ipol3_wk<f32,f32,u8,u8,u8>", {0.5, 0, 255, 255}, v(128.0f * inv255())},
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {0.5, 0, 65535, 65535}, v(32768)},
    {"TileKernel_ipol3_wk<f32,f32,u16,u16,u16>", {0.5, 0, 65535, 65535}, v(32768.0f * inv65535())},
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {0.5, 0.0, 1.0, 1.0}, v(32768)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {0.5, 0.0, 1.0, 1.0}, v(0.5)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {2.0, 0.0, 1.0, 1.0}, v(2.0)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {0.0, -0.0, 0.5, 0.5}, bits(0x00000000)},
    // The opacity reaches the loop bit for bit: its sign of zero and a subnormal value show.
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {-0.0, -0.0, 0.5, 0.5}, bits(0x80000000)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {1e-40, 0.0, 1.0, 1.0}, v(1e-40f)},
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {1.002, 0, 255, 255}, v(65535)},      // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {-0.5, 0, 255, 255}, v(0)},           // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {1.00001, 0, 65535, 65535}, v(65535)}, // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {NaN, 5, 65535, 65535}, v(5)},
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {1.0, 0.0, 1.5, 1.0}, v(65535)},      // clamped
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {1.0, 0.0, -1.0 / 65535, 1.0}, v(0)}, // clamped
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {1.0, 0.0, NaN, 1.0}, v(0)},
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {1.0, 0.0, 1.0, 1.0}, v(65535)},
    {"TileKernel_ipol3_wk<f32,u16,f32,f32,f32>", {0.0, 0.5, NaN, 0.5}, v(0)},
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {2.0, 0, 255, 255}, v(65535)},         // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {200.0, 0, 255, 255}, v(65535)},
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {-200.0, 0, 255, 255}, v(0)},
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {9e6, 0, 255, 255}, v(65535)},         // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u8,u8,u8>", {NaN, 0, 255, 255}, v(0)},
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {1.5, 0, 65535, 65535}, v(65535)},  // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {-0.5, 0, 65535, 65535}, v(0)},     // clamped opacity
    {"TileKernel_ipol3_wk<f32,u16,u16,u16,u16>", {40000.0, 0, 65535, 65535}, v(65535)}, // clamped opacity
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {0.0, 0.5, NaN, 0.5}, v(NaN)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {1.0, NaN, 0.25, 1.0}, v(NaN)},
    {"TileKernel_ipol3_wk<f32,f32,f32,f32,f32>", {1.0, 0.75, 0.25, 1.0}, v(0.25)},

    // ---- add: a + b in the wider operand format, integers wrapping
    {"TileKernel_add<u8,u8,u8>", {200, 100}, v(44)},
    {"TileKernel_add<u8,u8,u8>", {255, 1}, v(0)},
    {"TileKernel_add<u16,u16,u16>", {60000, 10000}, v(4464)},
    {"TileKernel_add<u16,u8,u8>", {200, 100}, v(11308)},
    {"TileKernel_add<u8,u8,u16>", {200, 20000}, v(23)},
    {"TileKernel_add<f32,u8,u8>", {200, 100}, v(44.0f * inv255())},
    {"TileKernel_add<f32,f32,f32>", {0.6, 0.6}, v(1.2)},
    {"TileKernel_add<u8,f32,f32>", {0.6, 0.6}, v(255)},            // clamped
    {"TileKernel_add<u8,f32,f32>", {-0.5, 0.2}, v(0)},             // clamped

    // ---- add_sat: min(a + b, max); a float sum not below 1.0 gives 1.0
    {"TileKernel_add_sat<u8,u8,u8>", {200, 100}, v(255)},
    {"TileKernel_add_sat<u8,u8,u8>", {100, 100}, v(200)},
    {"TileKernel_add_sat<u8,u8,u8>", {255, 1}, v(255)},
    {"TileKernel_add_sat<u16,u16,u16>", {60000, 10000}, v(65535)},
    {"TileKernel_add_sat<f32,f32,f32>", {0.6, 0.6}, v(1.0)},
    {"TileKernel_add_sat<f32,f32,f32>", {NaN, 0.6}, v(1.0)},
    {"TileKernel_add_sat<f32,f32,f32>", {-0.5, 0.2}, v(-0.5f + 0.2f)},
    {"TileKernel_add_sat<u8,f32,f32>", {-0.5, 0.2}, v(0)},         // clamped
    {"TileKernel_add_sat<u8,u8,u16>", {200, 20000}, v(255)},

    // ---- union: a + b - a * b in float
    {"TileKernel_union<u8,u8,u8>", {255, 77}, v(255)},
    {"TileKernel_union<u8,u8,u8>", {0, 123}, v(123)},
    {"TileKernel_union<u8,u8,u8>", {128, 128}, v(192)},
    {"TileKernel_union<f32,f32,f32>", {0.5, 0.5}, v(0.75)},
    {"TileKernel_union<u16,u16,u16>", {32768, 32768}, v(49152)},
    {"TileKernel_union<u16,u8,u8>", {128, 128}, v(49279)},

    // ---- max and min: compared in the wider operand format; a wins ties and NaNs
    {"TileKernel_max<u8,u8,u8>", {3, 200}, v(200)},
    {"TileKernel_min<u8,u8,u8>", {3, 200}, v(3)},
    {"TileKernel_max<u8,u8,u8>", {127, 128}, v(128)},
    {"TileKernel_min<u8,u8,u8>", {127, 128}, v(127)},
    {"TileKernel_max<u16,u16,u16>", {32767, 32768}, v(32768)},
    {"TileKernel_min<u16,u16,u16>", {32767, 32768}, v(32767)},
    {"TileKernel_max<u16,u16,u16>", {0, 65535}, v(65535)},
    {"TileKernel_max<u8,u16,u16>", {1000, 300}, v(4)},
    {"TileKernel_min<u8,u16,u16>", {1000, 300}, v(1)},
    {"TileKernel_max<u8,u8,u16>", {4, 1000}, v(4)},
    {"TileKernel_max<u8,u8,u16>", {4, 1200}, v(5)},
    {"TileKernel_max<u16,u8,u8>", {3, 200}, v(51400)},
    {"TileKernel_max<f32,f32,f32>", {NaN, 1.0}, v(NaN)},
    {"TileKernel_max<f32,f32,f32>", {1.0, NaN}, v(1.0)},
    {"TileKernel_max<f32,f32,f32>", {-0.0, 0.0}, bits(0x80000000)},
    {"TileKernel_max<f32,f32,f32>", {0.0, -0.0}, bits(0x00000000)},
    {"TileKernel_max<f32,f32,f32>", {-2.0, -3.0}, v(-2.0)},
    {"TileKernel_min<f32,f32,f32>", {NaN, 1.0}, v(NaN)},
    {"TileKernel_min<f32,f32,f32>", {1.0, NaN}, v(1.0)},
    {"TileKernel_min<f32,f32,f32>", {0.0, -0.0}, bits(0x00000000)},
    {"TileKernel_min<f32,f32,f32>", {-0.0, 0.0}, bits(0x80000000)},
    {"TileKernel_min<f32,f32,f32>", {Inf, -Inf}, v(-Inf)},
    {"TileKernel_max<u8,f32,f32>", {1.5, 0.5}, v(255)},            // clamped
    {"TileKernel_max<u8,f32,f32>", {NaN, 0.5}, v(0)},
    {"TileKernel_max<u8,f32,f32>", {0.5, NaN}, v(128)},
    {"TileKernel_max<u16,f32,f32>", {1.5, 0.5}, v(65535)},         // clamped
    {"TileKernel_min<u16,f32,f32>", {-0.5, 0.5}, v(0)},            // clamped
    {"TileKernel_min<u8,u8,f32>", {255, 2.0}, v(255)},
    {"TileKernel_max<f32,u8,u16>", {255, 65535}, v(1.0)},
    {"TileKernel_max<u16,u16,u8>", {32895, 128}, v(32896)},
    {"TileKernel_min<u16,u16,u8>", {32895, 128}, v(32895)},
    {"TileKernel_max<u8,u16,f32>", {129, 0.0}, v(1)},
    {"TileKernel_max<u8,u16,u16>", {129, 0}, v(0)},

    // ---- copy: a converted to the destination's format
    {"TileKernel_copy<u8,u16>", {65535}, v(255)},
    {"TileKernel_copy<u8,u16>", {32768}, v(127)},
    {"TileKernel_copy<u8,u16>", {129}, v(0)},
    {"TileKernel_copy<u8,u16>", {130}, v(1)},
    {"TileKernel_copy<u8,u16>", {386}, v(1)},
    {"TileKernel_copy<u16,u8>", {255}, v(65535)},
    {"TileKernel_copy<u16,u8>", {1}, v(257)},
    {"TileKernel_copy<u16,u8>", {128}, v(32896)},
    {"TileKernel_copy<u8,f32>", {1.0}, v(255)},
    {"TileKernel_copy<u8,f32>", {0.5}, v(128)},
    {"TileKernel_copy<u8,f32>", {1.5}, v(255)},                    // clamped
    {"TileKernel_copy<u8,f32>", {-0.5}, v(0)},                     // clamped
    {"TileKernel_copy<u8,f32>", {200.0}, v(255)},
    {"TileKernel_copy<u8,f32>", {-200.0}, v(0)},
    {"TileKernel_copy<u8,f32>", {1e9}, v(255)},                    // clamped
    {"TileKernel_copy<u8,f32>", {Inf}, v(255)},                    // clamped
    {"TileKernel_copy<u8,f32>", {-Inf}, v(0)},
    {"TileKernel_copy<u8,f32>", {NaN}, v(0)},
    {"TileKernel_copy<u16,f32>", {0.5}, v(32768)},
    {"TileKernel_copy<u16,f32>", {1.5}, v(65535)},                 // clamped
    {"TileKernel_copy<u16,f32>", {2.0}, v(65535)},                 // clamped
    {"TileKernel_copy<u16,f32>", {-0.5}, v(0)},                    // clamped
    {"TileKernel_copy<u16,f32>", {1e9}, v(65535)},                 // clamped
    {"TileKernel_copy<u16,f32>", {NaN}, v(0)},
    {"TileKernel_copy<f32,u8>", {255}, v(1.0)},
    {"TileKernel_copy<f32,u8>", {0}, bits(0x00000000)},
    {"TileKernel_copy<f32,u8>", {128}, v(128.0f * inv255())},
    {"TileKernel_copy<f32,u16>", {65535}, v(1.0)},
    {"TileKernel_copy<f32,f32>", {-0.0}, bits(0x80000000)},
    {"TileKernel_copy<f32,f32>", {1.5}, v(1.5)},
    {"TileKernel_copy<u8,u8>", {173}, v(173)},
    {"TileKernel_copy<u16,u16>", {44461}, v(44461)},

    // ---- mul: the rounded product in the wider operand format
    {"TileKernel_mul<u8,u8,u8>", {255, 255}, v(255)},
    {"TileKernel_mul<u8,u8,u8>", {255, 77}, v(77)},
    {"TileKernel_mul<u8,u8,u8>", {128, 128}, v(64)},
    {"TileKernel_mul<u8,u8,u8>", {200, 100}, v(78)},
    {"TileKernel_mul<u8,u8,u8>", {1, 127}, v(0)},
    {"TileKernel_mul<u8,u8,u8>", {1, 128}, v(1)},
    {"TileKernel_mul<u8,u8,u8>", {0, 200}, v(0)},
    {"TileKernel_mul<u16,u16,u16>", {65535, 65535}, v(65535)},
    {"TileKernel_mul<u16,u16,u16>", {65535, 1234}, v(1234)},
    {"TileKernel_mul<u16,u16,u16>", {32768, 32768}, v(16384)},
    {"TileKernel_mul<u16,u16,u16>", {1, 32767}, v(0)},
    {"TileKernel_mul<u16,u16,u16>", {1, 32768}, v(1)},
    {"TileKernel_mul<u8,u8,u16>", {255, 65535}, v(255)},
    {"TileKernel_mul<u8,u8,u16>", {255, 129}, v(0)},
    {"TileKernel_mul<u8,u8,u16>", {255, 130}, v(1)},
    {"TileKernel_mul<u8,u8,u16>", {255, 32768}, v(127)},
    {"TileKernel_mul<u8,u8,u16>", {128, 65535}, v(128)},
    {"TileKernel_mul<u8,u16,u8>", {65535, 255}, v(255)},
    {"TileKernel_mul<u8,u16,u8>", {32768, 128}, v(64)},
    {"TileKernel_mul<u16,u8,u8>", {255, 255}, v(65535)},
    {"TileKernel_mul<u16,u8,u8>", {128, 128}, v(16448)},
    {"TileKernel_mul<u16,u8,u8>", {1, 128}, v(257)},
    {"TileKernel_mul<f32,u8,u8>", {255, 255}, v(1.0)},
    {"TileKernel_mul<f32,u8,u8>", {128, 128}, v(64.0f * inv255())},
    {"TileKernel_mul<f32,u8,u8>", {1, 127}, v(0.0)},
    {"TileKernel_mul<f32,u8,u16>", {255, 65535}, v(1.0)},
    {"TileKernel_mul<f32,f32,f32>", {0.5, 0.5}, v(0.25)},
    {"TileKernel_mul<f32,f32,f32>", {2.0, 3.0}, v(6.0)},
    {"TileKernel_mul<f32,f32,f32>", {-1.0, 0.5}, v(-0.5)},
    {"TileKernel_mul<f32,f32,f32>", {Inf, 0.0}, v(NaN)},
    {"TileKernel_mul<f32,f32,f32>", {NaN, 1.0}, v(NaN)},
    {"TileKernel_mul<u8,u8,f32>", {255, 0.5}, v(128)},
    {"TileKernel_mul<u8,u8,f32>", {128, 1.0}, v(128)},
    {"TileKernel_mul<u8,u8,f32>", {255, 1.0}, v(255)},
    {"TileKernel_mul<f32,u8,f32>", {255, 0.5}, v(0.5)},
    {"TileKernel_mul<u8,f32,f32>", {0.5, 0.5}, v(64)},
    {"TileKernel_mul<u8,f32,f32>", {1.0, 1.0}, v(255)},
    {"TileKernel_mul<u8,f32,f32>", {2.0, 1.0}, v(255)},            // clamped
    {"TileKernel_mul<u8,f32,f32>", {-0.5, 1.0}, v(0)},             // clamped
    {"TileKernel_mul<u8,f32,f32>", {200.0, 1.0}, v(255)},
    {"TileKernel_mul<u8,f32,f32>", {NaN, 1.0}, v(0)},
    {"TileKernel_mul<u8,f32,f32>", {Inf, 1.0}, v(255)},            // clamped
    {"TileKernel_mul<u16,f32,f32>", {0.5, 0.5}, v(16384)},
    {"TileKernel_mul<u16,f32,f32>", {1.0, 1.0}, v(65535)},
    {"TileKernel_mul<u16,f32,f32>", {2.0, 1.0}, v(65535)},         // clamped
    {"TileKernel_mul<u16,f32,f32>", {-1.0, 1.0}, v(0)},            // clamped
    {"TileKernel_mul<u16,f32,f32>", {NaN, 1.0}, v(0)},

    // ---- sub: a - b in the wider operand format, integers wrapping
    {"TileKernel_sub<u8,u8,u8>", {10, 20}, v(246)},
    {"TileKernel_sub<u8,u8,u8>", {20, 10}, v(10)},
    {"TileKernel_sub<u8,u8,u8>", {0, 255}, v(1)},
    {"TileKernel_sub<u8,u8,u8>", {255, 0}, v(255)},
    {"TileKernel_sub<u8,u8,u8>", {200, 55}, v(145)},
    {"TileKernel_sub<u8,u8,u8>", {77, 77}, v(0)},
    {"TileKernel_sub<u16,u16,u16>", {0, 1}, v(65535)},
    {"TileKernel_sub<u16,u16,u16>", {65535, 1}, v(65534)},
    {"TileKernel_sub<u16,u16,u16>", {1000, 2000}, v(64536)},
    {"TileKernel_sub<u16,u8,u8>", {0, 1}, v(65535)},
    {"TileKernel_sub<u16,u8,u8>", {20, 10}, v(2570)},
    {"TileKernel_sub<u16,u8,u8>", {10, 20}, v(63222)},
    {"TileKernel_sub<u8,u8,u16>", {0, 1}, v(255)},
    {"TileKernel_sub<u8,u8,u16>", {1, 257}, v(0)},
    {"TileKernel_sub<u8,u8,u16>", {1, 128}, v(0)},
    {"TileKernel_sub<u8,u8,u16>", {1, 127}, v(1)},
    {"TileKernel_sub<u8,u8,u16>", {255, 0}, v(255)},
    {"TileKernel_sub<f32,u8,u8>", {0, 1}, v(1.0)},
    {"TileKernel_sub<f32,u8,u8>", {255, 0}, v(1.0)},
    {"TileKernel_sub<f32,u8,u8>", {10, 20}, v(246.0f * inv255())},
    {"TileKernel_sub<u8,u8,f32>", {0, 0.5}, v(0)},                 // clamped
    {"TileKernel_sub<u8,u8,f32>", {255, 0.5}, v(128)},
    {"TileKernel_sub<u8,u8,f32>", {0, 1.0}, v(0)},                 // clamped
    {"TileKernel_sub<u8,u8,f32>", {128, 0.25}, v(64)},
    {"TileKernel_sub<f32,u8,f32>", {0, 0.5}, v(-0.5)},
    {"TileKernel_sub<f32,u8,f32>", {255, 0.5}, v(0.5)},
    {"TileKernel_sub<f32,f32,f32>", {0.25, 0.5}, v(-0.25)},
    {"TileKernel_sub<f32,f32,f32>", {1.0, -1.0}, v(2.0)},
    {"TileKernel_sub<f32,f32,f32>", {NaN, 0.5}, v(NaN)},
    {"TileKernel_sub<u8,f32,f32>", {0.25, 0.5}, v(0)},             // clamped
    {"TileKernel_sub<u8,f32,f32>", {0.0, 1.0}, v(0)},              // clamped
    {"TileKernel_sub<u8,f32,f32>", {1.0, 0.0}, v(255)},
    {"TileKernel_sub<u8,f32,f32>", {0.5, 0.0}, v(128)},
    {"TileKernel_sub<u8,f32,f32>", {NaN, 0.0}, v(0)},
    {"TileKernel_sub<u16,f32,f32>", {0.25, 0.5}, v(0)},            // clamped
    {"TileKernel_sub<u16,f32,f32>", {0.0, 1.0}, v(0)},             // clamped
    {"TileKernel_sub<u16,f32,f32>", {0.0, inv65535()}, v(0)},        // clamped

    // ---- sub_clamp: max(a - b, 0) in the wider operand format, before the conversion
    {"TileKernel_sub_clamp<u8,u8,u8>", {10, 20}, v(0)},
    {"TileKernel_sub_clamp<u8,u8,u8>", {20, 10}, v(10)},
    {"TileKernel_sub_clamp<u8,u8,u8>", {0, 255}, v(0)},
    {"TileKernel_sub_clamp<u8,u8,u8>", {255, 0}, v(255)},
    {"TileKernel_sub_clamp<u8,u8,u8>", {200, 55}, v(145)},
    {"TileKernel_sub_clamp<u16,u16,u16>", {0, 1}, v(0)},
    {"TileKernel_sub_clamp<u16,u16,u16>", {65535, 1}, v(65534)},
    {"TileKernel_sub_clamp<u16,u16,u16>", {1000, 2000}, v(0)},
    {"TileKernel_sub_clamp<u16,u8,u8>", {20, 10}, v(2570)},
    {"TileKernel_sub_clamp<u16,u8,u8>", {10, 20}, v(0)},
    {"TileKernel_sub_clamp<f32,u8,u8>", {0, 1}, bits(0x00000000)},
    {"TileKernel_sub_clamp<f32,u8,u8>", {255, 0}, v(1.0)},
    {"TileKernel_sub_clamp<f32,u8,u8>", {128, 0}, v(128.0f * inv255())},
    {"TileKernel_sub_clamp<f32,f32,f32>", {0.25, 0.5}, bits(0x00000000)},
    {"TileKernel_sub_clamp<f32,f32,f32>", {-0.0, 0.0}, bits(0x00000000)},
    {"TileKernel_sub_clamp<f32,f32,f32>", {NaN, 0.5}, bits(0x00000000)},
    {"TileKernel_sub_clamp<f32,f32,f32>", {0.5, NaN}, bits(0x00000000)},
    {"TileKernel_sub_clamp<f32,f32,f32>", {Inf, 0.5}, v(Inf)},
    {"TileKernel_sub_clamp<f32,f32,f32>", {1.0, -1.0}, v(2.0)},
    {"TileKernel_sub_clamp<u8,f32,f32>", {0.75, 0.25}, v(128)},
    {"TileKernel_sub_clamp<u8,f32,f32>", {0.25, 0.5}, v(0)},
    {"TileKernel_sub_clamp<u8,f32,f32>", {1.0, 0.0}, v(255)},
    {"TileKernel_sub_clamp<u8,f32,f32>", {1.5, 0.0}, v(255)},      // clamped
    {"TileKernel_sub_clamp<u8,f32,f32>", {NaN, 0.0}, v(0)},
    {"TileKernel_sub_clamp<u8,u8,f32>", {0, -0.5}, v(128)},
    {"TileKernel_sub_clamp<u8,u8,f32>", {255, 0.5}, v(128)},
    {"TileKernel_sub_clamp<u8,u8,f32>", {0, 0.5}, v(0)},
    {"TileKernel_sub_clamp<u16,f32,f32>", {0.25, 0.5}, v(0)},
    {"TileKernel_sub_clamp<u16,f32,f32>", {1.0, 0.0}, v(65535)},
    {"TileKernel_sub_clamp<u16,f32,f32>", {2.0, 0.0}, v(65535)},   // clamped

    // ---- add_k (k, a, b): min(a + k * b, max) in the wider of a and b, k brought into it
    {"TileKernel_add_k<u8,u8,u8,u8>", {128, 0, 255}, v(128)},
    {"TileKernel_add_k<u8,u8,u8,u8>", {128, 200, 255}, v(255)},
    {"TileKernel_add_k<u8,u8,u8,u8>", {1, 0, 128}, v(1)},
    {"TileKernel_add_k<u8,u8,u8,u8>", {1, 0, 127}, v(0)},
    {"TileKernel_add_k<u8,u8,u8,u8>", {255, 100, 100}, v(200)},
    {"TileKernel_add_k<u8,u8,u8,u8>", {0, 77, 255}, v(77)},
    {"TileKernel_add_k<u8,u16,u16,u16>", {1, 0, 65535}, v(257)},
    {"TileKernel_add_k<u8,u16,u16,u16>", {128, 0, 65535}, v(32896)},
    {"TileKernel_add_k<u8,u16,u16,u16>", {255, 0, 65535}, v(65535)},
    {"TileKernel_add_k<u16,u16,u16,u16>", {32768, 0, 65535}, v(32768)},
    {"TileKernel_add_k<u16,u16,u16,u16>", {32768, 40000, 65535}, v(65535)},
    {"TileKernel_add_k<u16,u16,u16,u16>", {1, 0, 32768}, v(1)},
    {"TileKernel_add_k<u16,u16,u16,u16>", {1, 0, 32767}, v(0)},
    {"TileKernel_add_k<u16,u8,u8,u8>", {129, 0, 255}, v(0)},
    {"TileKernel_add_k<u16,u8,u8,u8>", {130, 0, 255}, v(1)},
    {"TileKernel_add_k<u16,u8,u8,u8>", {65407, 0, 255}, v(254)},
    {"TileKernel_add_k<u16,u8,u8,u8>", {65408, 0, 255}, v(255)},
    {"TileKernel_add_k<u16,u16,u8,u8>", {65535, 10, 20}, v(7710)},
    {"TileKernel_add_k<f32,u8,u8,u8>", {0.5, 0, 255}, v(128)},
    {"TileKernel_add_k<f32,u8,u8,u8>", {1.5, 0, 255}, v(255)},     // clamped scale
    {"TileKernel_add_k<f32,u8,u8,u8>", {-1.0, 0, 255}, v(0)},      // clamped scale
    {"TileKernel_add_k<f32,u8,u8,u8>", {200.0, 0, 255}, v(255)},
    {"TileKernel_add_k<f32,u8,u8,u8>", {NaN, 10, 255}, v(10)},
    {"TileKernel_add_k<f32,u16,u16,u16>", {0.5, 0, 65535}, v(32768)},
    {"TileKernel_add_k<f32,u16,u16,u16>", {1.5, 0, 65535}, v(65535)}, // clamped scale
    {"TileKernel_add_k<f32,u16,u16,u16>", {-1.0, 0, 65535}, v(0)},    // clamped scale
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.5, 0.25, 0.5}, v(0.5)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.5, 0.75, 1.0}, v(1.0)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.5, -1.0, 1.0}, v(-0.5)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {-1.0, 0.25, 0.5}, v(-0.25)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {2.0, 0.25, 0.5}, v(1.0)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.5, NaN, 0.5}, v(1.0)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.0, 0.5, Inf}, v(1.0)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {0.5, 0.25, -Inf}, v(-Inf)},
    {"TileKernel_add_k<f32,f32,f32,f32>", {NaN, 0.2, 0.3}, v(1.0)},
    {"TileKernel_add_k<u8,u8,f32,f32>", {0, -0.5, 0.0}, v(0)},     // clamped
    {"TileKernel_add_k<u8,u8,f32,f32>", {0, 1.5, 0.0}, v(255)},
    {"TileKernel_add_k<u8,u8,f32,f32>", {0, -1.0, 0.0}, v(0)},     // clamped
    {"TileKernel_add_k<u8,u8,f32,f32>", {0, NaN, 0.0}, v(255)},
    {"TileKernel_add_k<u8,u8,f32,f32>", {0, -Inf, 0.0}, v(0)},
    {"TileKernel_add_k<u8,u8,f32,f32>", {255, 0.25, 0.5}, v(191)},
    {"TileKernel_add_k<u8,u16,f32,f32>", {0, -0.001, 0.0}, v(0)},  // clamped
    {"TileKernel_add_k<u8,u16,f32,f32>", {0, -1.0, 0.0}, v(0)},    // clamped
    {"TileKernel_add_k<u8,f32,u8,u8>", {255, 100, 200}, v(1.0)},
    {"TileKernel_add_k<u8,u8,u16,u16>", {255, 0, 128}, v(0)},
    {"TileKernel_add_k<u8,u8,u16,u16>", {255, 0, 385}, v(1)},
    {"TileKernel_add_k<u16,u8,u16,u16>", {65535, 0, 65535}, v(255)},
    {"TileKernel_add_k<u16,u8,u16,u16>", {65535, 0, 385}, v(1)},
    {"TileKernel_add_k<u16,u8,u8,f32>", {65535, 0, 0.5}, v(128)},
    {"TileKernel_add_k<u16,f32,u8,u8>", {65535, 100, 200}, v(1.0)},
    {"TileKernel_add_k<u16,f32,f32,f32>", {65535, 0.25, 0.5}, v(0.75)},
    {"TileKernel_add_k<u16,f32,f32,f32>", {32768, 0, 1.0}, v(0.5 + 1.0 / 131072)},
    {"TileKernel_add_k<u16,f32,f32,f32>", {0, -2.0, 0.5}, v(-2.0)},
    {"TileKernel_add_k<f32,u8,u16,u16>", {1.0, 1000, 2000}, v(12)},
    {"TileKernel_add_k<f32,u8,u16,u16>", {2.0, 0, 65535}, v(255)},
    {"TileKernel_add_k<f32,u8,u16,u16>", {-0.0, 5, 65535}, v(0)},
    {"TileKernel_add_k<f32,u8,f32,f32>", {NaN, 0.2, 0.3}, v(255)},
    {"TileKernel_add_k<f32,u8,f32,f32>", {Inf, 0.2, 0.0}, v(255)},
    {"TileKernel_add_k<f32,u8,f32,f32>", {-Inf, 0.2, 0.3}, v(0)},
    {"TileKernel_add_k<f32,u16,f32,f32>", {NaN, 0.2, 0.3}, v(65535)},
    {"TileKernel_add_k<f32,u16,u8,u8>", {1.0, 100, 200}, v(65535)},
    {"TileKernel_add_k<f32,f32,u8,u8>", {0.5, 0, 255}, v(128.0f * inv255())},
    {"TileKernel_add_k<f32,f32,u16,u16>", {0.5, 0, 65535}, v(0.5 + 1.0 / 131072)},

    // ---- union_k (k, a, b): (k * b + a) - (k * b) * a in float
    {"TileKernel_union_k<u8,u8,u8,u8>", {128, 0, 255}, v(128)},
    {"TileKernel_union_k<u8,u8,u8,u8>", {255, 100, 100}, v(161)},
    {"TileKernel_union_k<u8,u8,u8,u8>", {64, 128, 128}, v(144)},
    {"TileKernel_union_k<u8,u8,u8,u8>", {0, 77, 200}, v(77)},
    {"TileKernel_union_k<u8,u8,u8,u8>", {1, 127, 254}, v(128)},    // not the nearest integer
    {"TileKernel_union_k<u8,u8,u8,u8>", {64, 249, 254}, v(251)},
    {"TileKernel_union_k<u8,u8,u8,u8>", {255, 255, 98}, v(255)},
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, 2.0}, v(255)},   // clamped
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, -1.0}, v(0)},    // clamped
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, 200.0}, v(255)},
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, 1.5}, v(255)},   // clamped
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, 0.5}, v(128)},
    {"TileKernel_union_k<u8,u8,u8,f32>", {255, 0, NaN}, v(0)},
    {"TileKernel_union_k<u8,u8,u8,f32>", {0, 0, Inf}, v(0)},
    {"TileKernel_union_k<u8,u16,u8,f32>", {255, 0, 1.5}, v(65535)},  // clamped
    {"TileKernel_union_k<u8,u16,u8,f32>", {255, 0, -0.001}, v(0)},   // clamped
    {"TileKernel_union_k<u8,u16,u8,f32>", {255, 0, 2.0}, v(65535)},  // clamped
    {"TileKernel_union_k<u8,u16,u16,u16>", {255, 32768, 32768}, v(49152)},
    {"TileKernel_union_k<u8,u16,u16,u16>", {1, 0, 65535}, v(257)},
    {"TileKernel_union_k<u8,u16,u16,u16>", {128, 0, 65535}, v(32896)},
    {"TileKernel_union_k<u8,f32,u8,u8>", {1, 255, 43}, bits(0x3F7FFFFF)},
    {"TileKernel_union_k<u8,f32,u8,u8>", {255, 0, 255}, v(1.0)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {0, 1.5, 0.0}, v(1.5)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {0, 0.3, Inf}, v(NaN)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {255, Inf, 0.5}, v(NaN)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {255, Inf, -0.5}, v(Inf)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {255, -0.5, Inf}, v(Inf)},
    {"TileKernel_union_k<u8,f32,f32,f32>", {255, 0.5, Inf}, v(NaN)},
    {"TileKernel_union_k<u16,u8,u8,u8>", {65535, 100, 100}, v(161)},
    {"TileKernel_union_k<u16,u8,u8,u8>", {32768, 0, 255}, v(128)},
    {"TileKernel_union_k<u16,u8,u8,u8>", {32768, 128, 128}, v(160)},
    {"TileKernel_union_k<u16,u8,u8,u8>", {257, 0, 255}, v(1)},
    {"TileKernel_union_k<u16,u8,u8,u8>", {0, 77, 200}, v(77)},
    {"TileKernel_union_k<u16,u8,u16,u8>", {0, 128, 0}, v(0)},      // a / 257 rounded to nearest
    {"TileKernel_union_k<u16,u8,u16,u8>", {0, 129, 0}, v(1)},
    {"TileKernel_union_k<u16,u8,u16,u8>", {0, 65535, 0}, v(255)},
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, 0.5, 0.0}, v(128)},
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, 1.5, 0.0}, v(255)},     // clamped
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, -0.5, 0.0}, v(0)},      // clamped
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, 2.0, 0.0}, v(255)},     // clamped
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, 1000000.0, 0.0}, v(255)},
    {"TileKernel_union_k<u16,u8,f32,f32>", {0, 3e9 / 255, 0.0}, v(255)}, // clamped
    {"TileKernel_union_k<u16,u16,u8,u8>", {0, 100, 0}, v(25700)},
    {"TileKernel_union_k<u16,u16,u8,u8>", {32768, 0, 255}, v(32768)},
    {"TileKernel_union_k<u16,u16,u8,u8>", {65535, 0, 255}, v(65535)},
    {"TileKernel_union_k<u16,u16,u16,u16>", {32768, 0, 65535}, v(32768)},
    {"TileKernel_union_k<u16,u16,u16,u16>", {32768, 40000, 65535}, v(52768)},
    {"TileKernel_union_k<u16,u16,u16,u16>", {65535, 0, 65535}, v(65535)},
    {"TileKernel_union_k<u16,u16,u16,u16>", {1, 0, 65535}, v(1)},
    {"TileKernel_union_k<u16,u16,u16,u16>", {65535, 40000, 40000}, v(55586)},
    {"TileKernel_union_k<u16,u16,f32,f32>", {0, 0.5, 0.0}, v(32768)},
    {"TileKernel_union_k<u16,u16,f32,f32>", {0, 1.5, 0.0}, v(65535)},          // clamped
    {"TileKernel_union_k<u16,u16,f32,f32>", {0, -1.0 / 65535, 0.0}, v(0)},     // clamped
    {"TileKernel_union_k<u16,u16,f32,f32>", {0, 65536.0 / 65535, 0.0}, v(65535)}, // clamped
    {"TileKernel_union_k<u16,f32,u8,u8>", {65535, 255, 43}, v(1.0)},
    {"TileKernel_union_k<u16,f32,u8,u8>", {65535, 255, 96}, bits(0x3F7FFFFF)},
    {"TileKernel_union_k<u16,f32,u8,u8>", {0, 1, 0}, v(inv255())},
    {"TileKernel_union_k<u16,f32,u16,u16>", {32768, 0, 65535}, v(0.5 + 1.0 / 131072)},
    {"TileKernel_union_k<u16,f32,f32,f32>", {65535, Inf, -1.0}, v(Inf)},
    {"TileKernel_union_k<u16,f32,f32,f32>", {65535, Inf, 1.0}, v(NaN)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {0.5, 0, 255}, v(128)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {1.0, 100, 100}, v(161)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {2.0, 0, 255}, v(255)},   // clamped
    {"TileKernel_union_k<f32,u8,u8,u8>", {-1.0, 0, 255}, v(0)},    // clamped
    {"TileKernel_union_k<f32,u8,u8,u8>", {NaN, 100, 200}, v(0)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {Inf, 100, 0}, v(0)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {Inf, 100, 1}, v(0)},
    {"TileKernel_union_k<f32,u8,u8,u8>", {1e8, 255, 255}, v(0)},
    {"TileKernel_union_k<f32,u8,f32,f32>", {0.0, 1.5 / 255, 0.0}, v(2)},
    {"TileKernel_union_k<f32,u8,f32,f32>", {0.0, 2.5 / 255, 0.0}, v(2)},
    {"TileKernel_union_k<f32,u8,f32,f32>", {0.0, 128.5, 0.0}, v(255)},
    {"TileKernel_union_k<f32,u16,u8,u8>", {0.5, 0, 255}, v(32768)},
    {"TileKernel_union_k<f32,u16,u8,u8>", {1.0, 0, 255}, v(65535)},
    {"TileKernel_union_k<f32,u16,u8,u8>", {-1.0, 0, 255}, v(0)},   // clamped
    {"TileKernel_union_k<f32,f32,u8,u8>", {1.0, 255, 96}, bits(0x3F7FFFFF)},
    {"TileKernel_union_k<f32,f32,u8,u8>", {-2.0, 255, 255}, v(1.0)},
    {"TileKernel_union_k<f32,f32,u8,u8>", {0.5, 0, 255}, v(0.5)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {0.5, 0.5, 0.5}, v(0.625)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {NaN, 0.5, 0.5}, v(NaN)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {-1.0, 0.0, 1.0}, v(-1.0)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {2.0, 0.25, 0.5}, v(1.0)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {3.0, 0.5, 1.0}, v(2.0)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {-1.0, Inf, 1.0}, v(Inf)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {-1.0, -Inf, 1.0}, v(-Inf)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {1.0, Inf, 1.0}, v(NaN)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {Inf, -0.5, 1.0}, v(Inf)},
    {"TileKernel_union_k<f32,f32,f32,f32>", {Inf, 0.5, 1.0}, v(NaN)},

    // ---- scale_k (k, a): k * a in the wider of k's and a's formats
    {"TileKernel_scale_k<u8,u8,u8>", {0, 200}, v(0)},
    {"TileKernel_scale_k<u8,u8,u8>", {255, 77}, v(77)},
    {"TileKernel_scale_k<u8,u8,u8>", {128, 255}, v(128)},
    {"TileKernel_scale_k<u8,f32,f32>", {0, NaN}, v(NaN)},
    {"TileKernel_scale_k<u8,f32,f32>", {0, Inf}, v(NaN)},
    {"TileKernel_scale_k<u8,f32,f32>", {0, 0.7}, bits(0x00000000)},
    {"TileKernel_scale_k<u8,u8,f32>", {0, NaN}, v(0)},
    {"TileKernel_scale_k<u8,u16,f32>", {0, Inf}, v(0)},
    {"TileKernel_scale_k<u16,u16,u16>", {65535, 4321}, v(4321)},
    {"TileKernel_scale_k<u16,u16,u16>", {32768, 65535}, v(32768)},
    {"TileKernel_scale_k<u8,f32,u8>", {255, 255}, v(1.0)},
    {"TileKernel_scale_k<u16,u8,u8>", {65535, 255}, v(255)},
    {"TileKernel_scale_k<u16,u8,u8>", {32768, 255}, v(127)},
    {"TileKernel_scale_k<u16,u8,u8>", {257, 1}, v(0)},
    {"TileKernel_scale_k<u8,u8,u16>", {255, 12345}, v(48)},
    {"TileKernel_scale_k<u8,u16,u8>", {128, 255}, v(32896)},
    {"TileKernel_scale_k<f32,u8,f32>", {0.5, 1.0}, v(128)},
    {"TileKernel_scale_k<f32,u8,f32>", {2.5 / 255, 1.0}, v(2)},
    {"TileKernel_scale_k<f32,u8,f32>", {1.5 / 255, 1.0}, v(2)},
    {"TileKernel_scale_k<f32,u8,f32>", {0.5 / 255, 1.0}, v(0)},
    {"TileKernel_scale_k<f32,u8,f32>", {2.0, 1.0}, v(255)},        // clamped
    {"TileKernel_scale_k<f32,u8,f32>", {-0.25, 1.0}, v(0)},        // clamped
    {"TileKernel_scale_k<f32,u8,f32>", {1000.0, 1.0}, v(255)},
    {"TileKernel_scale_k<f32,u8,f32>", {NaN, 1.0}, v(0)},
    {"TileKernel_scale_k<f32,u16,f32>", {2.0, 1.0}, v(65535)},     // clamped
    {"TileKernel_scale_k<f32,u16,f32>", {-0.25, 1.0}, v(0)},       // clamped
    {"TileKernel_scale_k<f32,u16,f32>", {1000.0, 1.0}, v(65535)},  // clamped
    {"TileKernel_scale_k<f32,u16,f32>", {NaN, 1.0}, v(0)},
    {"TileKernel_scale_k<f32,f32,u8>", {0.5, 255}, v(0.5)},
    {"TileKernel_scale_k<u16,f32,u16>", {65535, 65535}, v(1.0)},
};
// clang-format on

int elementBytes(int32_t channelType)
{
    // The index marks formats with negative codes: -1 takes one byte per element and -2 two. Any
    // other code falls through to four bytes, the size of a float. The result is the distance
    // between neighbouring lanes, so lane 3 starts at byte 3, 6 or 12. putElement, show and
    // matches use the same codes and have to change together with this line if a format is added.
    return channelType == -1 ? 1 : channelType == -2 ? 2 : 4;
}

// One element of the given type from a test value: integers as they are, floats rounded to
// single precision.
void putElement(int32_t channelType, double value, unsigned char* p)
{
    // For the integer formats the table value has to lie inside the type's range, 0 to 255 here
    // and 0 to 65535 below, because C++ leaves the conversion of an out-of-range double to an
    // integer undefined. A fraction would be cut off, not rounded. Inputs such as -1.0, 1e9 or NaN
    // therefore belong in float slots only.
    if (channelType == -1) {
        *p = static_cast<uint8_t>(value);
    } else if (channelType == -2) {
        // The value becomes a real uint16_t first, so that the bytes copied out are in the
        // machine's own order, the order in which a kernel reads 16-bit elements.
        const uint16_t x = static_cast<uint16_t>(value);
        // p is a byte pointer into a raw buffer. Copying the bytes avoids writing through a cast
        // pointer, which would depend on the alignment of p and break the aliasing rules.
        std::memcpy(p, &x, 2);
    } else {
        // The kernels see the nearest float and not the table's double. For 1.5 / 255 the division
        // is done in double and rounded to single precision once, here. 1e10 fits, 1e-40 becomes a
        // subnormal float, and NaN, the infinities and -0.0 come through as themselves. A
        // signalling NaN would not keep its bits on this route, which is why the last test fills
        // its buffers directly.
        const float x = static_cast<float>(value);
        // Four bytes, the size elementBytes gives for this format, so consecutive lanes neither
        // overlap nor leave gaps.
        std::memcpy(p, &x, 4);
    }
}

// Packs k into the 32-bit argument that the kernel functions take whatever k's format is. An
// integer k goes in as its value, so 128 stays 128, while a float k goes in as its bit pattern, so
// 0.5 becomes 0x3F000000. checkCase calls this only for members with a scalar and passes 0 for the
// others.
uint32_t scalarBits(int32_t channelType, double value)
{
    // A plain conversion to an integer would turn a float k of 0.5 into 0 and lose the sign of
    // -0.0. Passing the pattern keeps both, and the ipol3_wk rows with k = 0.0 and k = -0.0 rely
    // on it: they expect 0x00000000 and 0x80000000 from otherwise equal inputs.
    if (channelType == -3)
        return bitsOfFloat(static_cast<float>(value));
    // The value sits in the low bits and the rest are zero. As in putElement, it has to be a whole
    // number within the format's range.
    return static_cast<uint32_t>(value);
}

// Maps a printed member name to its entry in the kernel index, which holds the formats, the
// operand count and the two function pointers. Returns null for a name the index doesn't contain;
// both callers assert on that before using the pointer, so a misspelled row shows up as a failure
// with its name and not as a crash.
const TileKernelMemberInfo* findMember(const std::string& name)
{
    // Built on the first call and kept for the rest of the run, so the hundreds of table rows
    // don't walk the index again each time. The initialisation of a local static runs once even if
    // several threads arrive together. The map keeps pointers into the index and copies no entry,
    // so the member arrays have to stay in place for as long as tests run.
    static const std::map<std::string, const TileKernelMemberInfo*> byName = [] {
        std::map<std::string, const TileKernelMemberInfo*> map;
        // Visits every member of every family, f.count entries in each. If two members ever
        // printed the same name, the later one would replace the earlier here, and rows with that
        // name would then test only the later one.
        for (const TileKernelFamilyInfo& f : tileKernelFamilies())
            for (int32_t i = 0; i < f.count; ++i)
                map[tileKernelMemberName(f.members[i])] = &f.members[i];
        return map;
    }();
    const auto it = byName.find(name);
    // The lookup uses find and not operator[], which would add an empty entry for an unknown name.
    return it == byName.end() ? nullptr : it->second;
}

// Formats one destination element for a failure message. It follows the same branches as matches,
// so the text shows the bytes as they were compared.
std::string show(int32_t channelType, const unsigned char* p)
{
    // The unsigned char is promoted to int, so the message shows the number, 200 for instance, and
    // not a character.
    if (channelType == -1)
        return std::to_string(*p);
    if (channelType == -2) {
        // Read back with memcpy for the same reason putElement writes that way: p points into a
        // byte buffer. The order of the bytes is the machine's own.
        uint16_t x;
        std::memcpy(&x, p, 2);
        return std::to_string(x);
    }
    float x;
    std::memcpy(&x, p, 4);
    char text[64];
    // Nine significant digits are enough to tell any two different floats apart. The hex pattern
    // adds what decimal text hides, such as which NaN came out. A result one unit in the last
    // place off, 0x3F7FFFFF against 0x3F800000, prints as 0.99999994 next to an expected 1.0. The
    // longest text is about 30 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(x), bitsOfFloat(x));
    return text;
}

// Tells whether one destination element is the expected result. There is no tolerance: integers
// have to be equal and floats have to agree in every bit, except that an expected NaN accepts any
// NaN. The rows exist to fix exact roundings, and an allowance of even one unit would let a change
// in the order of operations pass.
bool matches(int32_t channelType, const unsigned char* p, const Expected& e)
{
    // Floats need three kinds of comparison, tried in this order: a given bit pattern, then NaN,
    // then a number. The pattern comes first because e.value isn't what such a row specifies.
    if (channelType == -3) {
        float x;
        std::memcpy(&x, p, 4);
        // Rows use bits(...) where a decimal would be unclear or couldn't express the point.
        // max<f32,f32,f32> of -0.0 and 0.0 has to give 0x80000000, the first operand's zero, and
        // ipol3_wk<u8,f32,f32,f32,f32> with k = 255 and 0.1 for a, b and w has to give 0x3DCCCCCC,
        // one unit below 0.1f.
        if (e.byBits)
            return bitsOfFloat(x) == e.bits;
        // A NaN is unequal to itself and may carry different payload bits depending on how the
        // arithmetic produced it, so only the fact that it is a NaN is checked.
        // FirstOperandNaNsKeepTheirBits covers the members that have to keep the payload.
        if (std::isnan(e.value))
            return std::isnan(x);
        // The expected double is rounded to float before comparing, so v(1.2) means 1.2f, which is
        // exactly what 0.6f + 0.6f gives. Comparing patterns and not values also makes v(0.0)
        // refuse a negative zero, which == would accept.
        return bitsOfFloat(x) == bitsOfFloat(static_cast<float>(e.value));
    }
    // Puts a 16-bit result together low byte first, the order in which x86 stores it: the bytes
    // 0x80 0x80 give 0x8080 = 32896, the u16 form of the byte 128.
    const uint32_t x = channelType == -1 ? *p : (uint32_t(p[0]) | uint32_t(p[1]) << 8);
    // An integer destination expects a whole number within its range, so the conversion changes
    // nothing. e.bits isn't looked at here, so rows with an integer destination have to use
    // v(...).
    return x == static_cast<uint32_t>(e.value);
}

// Runs one table row: it finds the member, spreads the row's inputs over 16 lanes per operand,
// calls the SSE2 function and then the scalar one, and compares every lane with the one expected
// value. It returns void because the ASSERT macro used below needs that.
void checkCase(const Case& c)
{
    const TileKernelMemberInfo* m = findMember(c.member);
    // The assertion leaves this function only, so checkFamily goes on with the next row and a
    // single wrong name doesn't hide the others. Without it the next lines would read the formats
    // through a null pointer.
    ASSERT_NE(m, nullptr) << c.member << " is not in the index";

    // Index of the next unread entry of c.in. k takes entry 0 when the member has a scalar, then
    // the operands follow. For ipol3_k {128, 0, 255} that gives k = 128, a = 0 and b = 255; for
    // mul {200, 100}, which has no k, entry 0 is already a.
    int slot = 0;
    // Stays 0 for members without a scalar, since the function signature is shared and the
    // argument has to be passed anyway.
    uint32_t k = 0;
    // With a scalar, the format list starts with k's format, which needn't match the planes: in
    // ipol3_k<f32,u8,u8,u8> the k is a float and everything else is bytes. slot moves on only
    // here, so a member without k leaves it at 0 for the first operand.
    if (m->hasScalar)
        k = scalarBits(m->formats[0], c.in[slot++]);
    // The destination's format comes right after k's, or first when there is no k. It decides how
    // the results are stepped through and compared, independently of the operand formats.
    const int32_t dstType = m->formats[m->hasScalar ? 1 : 0];
    // Room for 64 elements of the widest format per operand, four times what the 16-element step
    // reads. Each row is 256 bytes, a multiple of 16, so aligning the whole array aligns every
    // operand, as SSE2's aligned loads require. The bytes beyond the filled lanes are zero.
    alignas(16) unsigned char operands[4][64 * 4] = {};
    // Entries past the member's operand count stay null.
    const void* pointers[4] = {};
    // The operand order of the index is the order of the inputs in the table row, so op and slot
    // advance together; they differ by one when the member has a k.
    for (int32_t op = 0; op < m->operandCount; ++op) {
        // The operands' formats are the last ones in the list, so counting back from the end works
        // with and without k. For ipol3_wk<u8,u16,f32,f32,f32> there are five formats and three
        // operands: 5 - 3 + 0 = 2 is a's index, after k at 0 and the destination at 1.
        const int32_t type = m->formats[m->formatCount - m->operandCount + op];
        // Every lane gets the same value, but a 128-bit register holds 16 bytes, 8 u16 or 4 float
        // elements. One step thus takes one, two or four registers for an operand, and a member
        // that mixes widths has to unpack and pack across them. Checking all 16 lanes covers each
        // of those parts.
        for (int lane = 0; lane < 16; ++lane)
            putElement(type, c.in[slot], operands[op] + lane * elementBytes(type));
        pointers[op] = operands[op];
        ++slot;
    }
    // Both functions have to reach the same value on their own, which is stronger than comparing
    // one with the other, since an error they shared would still miss the expected number. The
    // operand buffers are filled once and used for both calls.
    for (bool sse2 : {true, false}) {
        // A fresh, zeroed buffer for each of the two calls keeps the scalar run from being judged
        // on bytes the SSE2 run left behind. It is aligned and sized like the operand buffers, so
        // it fits the widest destination format.
        alignas(16) unsigned char dst[64 * 4] = {};
        // The 16 matches the lanes filled above and checked below; raising it would need more
        // filled lanes, with 64 the limit set by the buffers. The call that follows takes the size
        // by address, k as raw bits, the destination and then the operand pointers, the same
        // argument list for both functions.
        const KernelSize size{16, 1};
        (sse2 ? m->sse2 : m->scalar)(&size, k, dst, pointers);
        for (int lane = 0; lane < 16; ++lane) {
            // The step here is the destination's element size, which often differs from that of
            // the operands: mul<u16,u8,u8> reads its inputs one byte apart and writes its results
            // two bytes apart.
            const unsigned char* p = dst + lane * elementBytes(dstType);
            if (!matches(dstType, p, c.out)) {
                // A non-fatal failure that names the member, the inputs, the path and the lane, so
                // a row can be found in the table without a debugger. The inputs are printed as
                // the table's doubles, before any rounding to float, and unused ones appear as 0.
                ADD_FAILURE() << c.member << " {" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ", " << c.in[3]
                              << "}" << (sse2 ? " (SSE2)" : " (scalar)") << " lane " << lane << " gave "
                              << show(dstType, p);
                // Since all lanes share their inputs, the first wrong one tells enough, and 16
                // equal messages would bury the rest. The break leaves only the lane loop, so a
                // failure on the SSE2 path doesn't stop the scalar path from being checked.
                break;
            }
        }
    }
}

// The cases of one family: the member names that start with the prefix and continue with '<'.
int checkFamily(const std::string& prefix)
{
    // Counts the rows that belong to the family, whether they pass or not. Failures are recorded
    // by checkCase itself.
    int count = 0;
    // Goes through the whole table on each call, so a family's rows needn't stand together; they
    // run in table order.
    for (const Case& c : Cases) {
        const std::string name = c.member;
        // Comparing one character more than the prefix, with '<' as that character, keeps families
        // with longer names out. "TileKernel_ipol3" followed by '<' doesn't match
        // "TileKernel_ipol3_k<u8,...", which has '_' at that place, and in the same way add is
        // kept apart from add_sat and add_k, and union from union_k. A plain prefix test would run
        // such rows again under the wrong test.
        if (name.compare(0, prefix.size() + 1, prefix + "<") == 0) {
            checkCase(c);
            // Reached even after the assertion in checkCase has failed, so a family whose rows all
            // fail still reports its real failures and not an empty table.
            ++count;
        }
    }
    // Zero means that no row carries the prefix. The tests require more than zero, because
    // otherwise a misspelled prefix would check nothing and pass.
    return count;
}

// The subtraction comes before the conversion, and the u16 to u8 rows show why that matters. For
// invert<u8,u16>, 128 gives 65535 - 128 = 65407, which narrows to 254, while 127 gives 65408,
// which narrows to 255. A byte widens by a factor of 257, so invert<u16,u8> of 1 is 254 * 257 =
// 65278. With a float destination nothing is clamped: 1.5 gives -0.5.
TEST(TileKernelWorkedValues, Invert)
{
    // On the float to u8 path 0.5 becomes 127.5 after scaling by 255 and goes to the even
    // neighbour 128, and 1.5 would become negative and is held at 0.
    EXPECT_GT(checkFamily("TileKernel_invert"), 0);
}

// For bytes, {200, 100} is 200 * 155 / 255 = 121.57, rounded to 122. When the destination is wider
// than both operands, the rounding still happens in the operand format: erase<u16,u8,u8> of {128,
// 128} rounds 63.75 to 64 and then widens it to 64 * 257 = 16448, where a product worked out in 16
// bits would land near 16383. Changing the order of these two steps breaks that row.
TEST(TileKernelWorkedValues, Erase)
{
    // Float operands pass through unclamped, so a b above 1.0 makes the factor negative: 0.5 * (1
    // - 1.5) = -0.25.
    EXPECT_GT(checkFamily("TileKernel_erase"), 0);
}

// The weight is brought into the wider format of a and b before it is used, and its own rounding
// can be seen in the result. With byte planes a and b a u16 weight of 129 narrows to 0 and leaves
// {10, 200} at 10, while 130 narrows to 1 and gives 10 + 190 / 255 = 10.75, rounded to 11. A float
// weight is clamped for integer planes, so 1.5 acts as 255, and NaN acts as 0 and returns a.
TEST(TileKernelWorkedValues, WeightPlaneInterpolation)
{
    // The prefix covers only the family that takes its weight from a plane. The two with a k have
    // longer names and their own tests.
    EXPECT_GT(checkFamily("TileKernel_ipol3"), 0);
}

// With integer planes k is clamped while it is converted: 1.002 scales to 255.51, which would
// round to 256 and leave 0 in the low byte, so the row expects 255. With float planes k isn't
// clamped and the line runs past its ends: 0.2 + 1.25 * (0.6 - 0.2) = 0.7, which is the float
// result, and 178 in a byte. NaN for k returns a on integer planes but spreads through float ones,
// ending as 0 in an integer destination.
TEST(TileKernelWorkedValues, ConstantWeightInterpolation)
{
    // The two directions of a half weight aren't mirror images by accident of rounding: 0.5
    // becomes 128, so {0, 255} gives 128 and {255, 0} gives 255 - 128 = 127. On float planes, k =
    // 1.0 with an infinite a gives NaN and not b, because the sum a + k * (b - a) meets infinity
    // minus infinity.
    EXPECT_GT(checkFamily("TileKernel_ipol3_k"), 0);
}

// On integer planes k * w is rounded before it is applied. In ipol3_wk<u8,u16,u8,u8,u8> {1, 10,
// 200, 128} the product 128 / 255 = 0.502 rounds to 1, then 10 + 190 / 255 rounds to 11, and 11 *
// 257 = 2827. Without the first rounding the sum would be 10.37 and the result 2570, the value
// that w = 127 leads to in the row before it. {200, 100, 50, 200} goes the same way: 157, then 69,
// then 69 * 257 = 17733.
TEST(TileKernelWorkedValues, OpacityWeightedInterpolation)
{
    // One float among the planes moves the whole calculation to float and can change the last
    // digit. A u16 k of 32768 with byte planes narrows to 127, so {32768, 0, 255, 255} gives 127.
    // With the weight plane as float 1.0, k stays 0.500008, and 127.502 rounds to 128. An infinite
    // weight with k = 0 gives NaN in float, hence 0 in an integer destination.
    EXPECT_GT(checkFamily("TileKernel_ipol3_wk"), 0);
}

// Covers the families without a test of their own. checkCase is reached only through a family's
// prefix, so rows for a new family would sit in the table without running until its name is added
// here or in another test. The families differ mostly in what they do past the range: for the
// bytes 200 and 100, add wraps 300 to 44 and add_sat stops at 255; for 10 and 20, sub wraps to 246
// and sub_clamp gives 0.
TEST(TileKernelWorkedValues, ElementwiseFamilies)
{
    // union and union_k work in float and round once at the end. union<u16,u8,u8> of {128, 128} is
    // 49279, not the 192 * 257 = 49344 that rounding to a byte first would give. It also changes
    // narrowing: a u16 a of 129 with k = 0 gives 1 in union_k<u16,u8,u16,u8>, while copy<u8,u16>
    // of 129 gives 0. scale_k goes by the wider of k and a: {257, 1} in scale_k<u16,u8,u8> is
    // about 1 in 16 bits and narrows to 0.
    for (const char* family :
        {"add", "add_sat", "union", "max", "min", "copy", "mul", "sub", "sub_clamp", "add_k", "union_k", "scale_k"}) {
        // Adds the family's name to every failure reported in this turn of the loop. The count
        // check below needs it, since its own message would show only a zero.
        SCOPED_TRACE(family);
        // NaN needs care in these families, because the limit is applied before the conversion.
        // add_sat gives 1.0 for any sum that isn't below 1.0, NaN included, and add_k to a byte
        // therefore gives 255 for a NaN sum. sub_clamp turns a NaN difference into positive zero,
        // and mul passes the NaN on, which becomes 0 only in an integer destination.
        EXPECT_GT(checkFamily(std::string("TileKernel_") + family), 0);
    }
}

// The larger or smaller of a NaN and a number is the NaN of the first operand with every bit, a
// signalling one too; a plain copy of floats keeps every payload.
TEST(TileKernelWorkedValues, FirstOperandNaNsKeepTheirBits)
{
    // All three have every exponent bit set and a non-zero fraction, which makes them NaNs. The
    // first and the last have the top fraction bit clear and so are signalling; the middle one is
    // quiet, has its sign bit set and carries a payload. Arithmetic on a signalling NaN sets that
    // top bit, so 0x7F800001 would come back as 0x7FC00001 if a member calculated with it where it
    // should only select or copy.
    const uint32_t patterns[] = {0x7FA00001u, 0xFFC12345u, 0x7F800001u};
    for (const char* name :
        {"TileKernel_max<f32,f32,f32>", "TileKernel_min<f32,f32,f32>", "TileKernel_copy<f32,f32>"}) {
        const TileKernelMemberInfo* m = findMember(name);
        // Ends the whole test on a missing name, unlike the assertion in checkCase, because it
        // stands in the test body itself.
        ASSERT_NE(m, nullptr);
        // Held as integers, so that no float load, store or conversion in the test itself can
        // alter a signalling NaN before the kernel sees it. The table rows can't express these
        // inputs: they pass through a double and a rounding to float, and matches accepts any NaN
        // for a NaN.
        alignas(16) uint32_t a[16];
        alignas(16) float b[16];
        for (int lane = 0; lane < 16; ++lane) {
            // Three patterns against registers of four floats: the places shift from one register
            // to the next, so each of the four places meets each pattern within the 16 lanes.
            // Place 0, for instance, sees lanes 0, 4, 8 and 12, which hold patterns 0, 1, 2 and 0.
            a[lane] = patterns[lane % 3];
            // Ordinary numbers on both sides of zero, so that the choice of a can't depend on the
            // sign of b. Two values against three patterns give all six pairs within any six
            // neighbouring lanes.
            b[lane] = lane % 2 ? 1.0f : -1.0f;
        }
        // Both pointers go to all three members, though the copy has only the one operand a.
        const void* pointers[] = {a, b};
        for (bool sse2 : {true, false}) {
            // Integers again, so the result is inspected without a float load. Zero isn't among
            // the patterns, so a lane that was not written fails the comparison.
            alignas(16) uint32_t dst[16] = {};
            // The same 16-element step as in checkCase, filling the three arrays exactly. None of
            // these members has a scalar, so the call passes 0 for it.
            const KernelSize size{16, 1};
            (sse2 ? m->sse2 : m->scalar)(&size, 0, dst, pointers);
            // Compared as integers, because as floats a NaN would differ even from itself. Here
            // every wrong lane is reported, since the lanes hold different patterns and the set of
            // failing ones tells which kind of NaN was changed.
            for (int lane = 0; lane < 16; ++lane)
                EXPECT_EQ(dst[lane], a[lane]) << name << (sse2 ? " (SSE2)" : " (scalar)") << " lane " << lane;
        }
    }
}

} // namespace
} // namespace Vemar::DataStorage
