// The invert, interpolation and multiplication operations through the handles their factories
// give: every element-type combination against the plain reference model on seeded random tiles
// (edge values included: 0, full, half, NaN, out of range), in the element loop (widths the
// kernels never take, or the SIMD switch off) and on the kernel path, which must give the same
// elements but for the sign of a float zero (+0.0 in the loops, the IEEE sign in the kernels);
// elements around the piece stay untouched. Then the worked values, the opacity scales,
// the shortcut tables row by row, the factories' refusals and the SIMD gate.

#include "kernels/SimdSwitch.h"
#include "processing/DataProcessingInvert.h"
#include "processing/DataProcessingIpol3.h"
#include "processing/DataProcessingMul3.h"
#include "processing/ElementOps.h"
#include "processing/TrySimdKernel.h"

#include "kernels/reference/KernelReference.h"
#include "kernels/reference/Mul3Reference.h"
#include "kernels/reference/TilePlanes.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Vemar::DataStorage {
namespace {

using namespace KernelReference;
using Vemar::Testing::MessageCapture;

// Turns a base-3 digit into the channel type the factories take: 0 gives -1 (8-bit), 1 gives -2
// (16-bit) and 2 gives -3 (float). Digits outside 0 to 2 would give types that the factories
// refuse.
ChannelType typeOf(int digit)
{
    return ChannelType(-1 - digit);
}

// Restores the SIMD switch as the environment sets it.
class SimdSwitchGuard
{
public:
    // The switch is global state, so a guard has to live for as long as the process calls it
    // governs. The destructor detects again instead of putting back the previous value, so guards
    // should not be nested: the inner one would end the outer one's setting too. Because it is a
    // destructor, it also runs when an ASSERT leaves the test early.
    explicit SimdSwitchGuard(int value) { setSse2Available(value); }
    ~SimdSwitchGuard() { redetectSse2(); }
};

// A piece of the tiles: width x rows at (column, row); wholeRows passes 64-wide rows as one run.
struct Piece
{
    const char* name;
    // Width, rows, column and row count elements, not bytes. Together they must stay inside the 64
    // x 64 tile, except that a piece with one row may run on across the following tile rows.
    int width;
    int rows;
    int column;
    int row;
    // Must agree with the gate, which takes positive multiples of 16. This flag picks only the
    // expected sign of a zero result; it does not choose the path that runs.
    bool simd; // a width the kernels take
};

// The narrow pieces sit at the tile's borders: 63 + 1 and 60 + 4 both reach 64, so the second one
// ends in the bottom right corner, and 1 + 63 ends at the right edge. A write past the end of a
// row in the other pieces lands on elements that checkPiece compares with their old values.
const Piece Pieces[] = {
    {"17 x 5 at (3, 2)", 17, 5, 3, 2, false},
    {"1 x 4 at (63, 60)", 1, 4, 63, 60, false},
    {"63 x 2 at (1, 9)", 63, 2, 1, 9, false},
    {"48 x 3 at (16, 7)", 48, 3, 16, 7, true},
    {"32 x 4 at (5, 30), off the 16-byte grid", 32, 4, 5, 30, true},
    {"whole tile as one run {4096, 1}", 4096, 1, 0, 0, true},
};

using ReferenceElement = std::function<Val(const Val* operands)>;

// Random tiles are made once per format and handed out by a pick: filling fresh ones for each of
// thousands of checks would cost most of the suite's time.
const Plane& pooledTile(Fmt fmt, uint32_t pick)
{
    constexpr int PoolSize = 5;
    // Built on the first call and shared by all later ones. The fixed seed makes the contents the
    // same in every run, whichever test asks first, so a failure can be repeated from the seed it
    // prints.
    static const std::vector<Plane> pool = [] {
        std::vector<Plane> tiles;
        std::mt19937 rng(0x0b5u);
        // The formats must be filled in the order of the Fmt enumerators, because the lookup below
        // computes the position from the enumerator's number.
        for (Fmt f : {Fmt::U8, Fmt::U16, Fmt::F32})
            for (int i = 0; i < PoolSize; ++i) {
                tiles.emplace_back(f);
                fillRandom(tiles.back(), rng);
            }
        return tiles;
    }();
    // Each format owns five neighbouring tiles. A pick of 7 selects tile 7 % 5 = 2 within the
    // format's group, so any random number is a valid pick. The tiles are shared and const: a
    // caller that writes needs its own copy.
    return pool[size_t(fmt) * PoolSize + pick % PoolSize];
}

// The element loops end their float arithmetic with + 0.0, so a zero result is stored as +0.0;
// the kernels (and the reference model) keep the sign of the IEEE result.
Val asElementLoopStores(Val v)
{
    // The comparison is true for both zeros, so -0.0 enters the branch and is overwritten with
    // +0.0. NaN compares unequal and passes through, as do the integer formats.
    if (v.fmt == Fmt::F32 && v.x == 0.0f)
        v.x = 0.0f;
    return v;
}

// Runs process on fresh random tiles over the piece and checks the whole destination tile.
void checkPiece(BaseDataProcessing& op, int sourceCount, const Piece& p, uint32_t seed, bool kernel,
    const ReferenceElement& ref, const std::function<void()>& beforeProcess = {}, const std::string& what = {})
{
    // The seed decides which pool tiles are used: one draw for each source, then one for the
    // destination. Changing the order of the draws changes which tiles a reported seed stands for.
    std::mt19937 rng(seed);
    const Fmt dstFmt = fmtOf(op.argumentType(0));
    std::vector<Plane> sources;
    for (int k = 0; k < sourceCount; ++k)
        sources.push_back(pooledTile(fmtOf(op.argumentType(k + 1)), rng()));
    // The destination starts with random contents, not zeros, so that an element left unwritten
    // inside the piece, or one written outside it, shows up as a difference.
    Plane dst = pooledTile(dstFmt, rng());
    const Plane before = dst;
    const ProcessingSize size{p.width, p.rows};
    // For a one-source operation the second and third entries stay null and are not passed on.
    const void* s[3] = {};
    for (int k = 0; k < sourceCount; ++k)
        s[k] = sources[size_t(k)].at(p.column, p.row);
    // Has to come directly before process: the interpolation's mode is set by shortcut and is back
    // at 0 after each process call, so it must be chosen again for every piece.
    if (beforeProcess)
        beforeProcess();
    // The one-source and three-source operations use different overloads of process, so the call
    // is chosen by the source count. The size describes the piece in elements, and the pointers
    // already include its offset.
    if (sourceCount == 1)
        op.process(dst.at(p.column, p.row), s[0], &size, 0);
    else
        op.process(dst.at(p.column, p.row), s[0], s[1], s[2], &size, 0);

    // Starting from the old contents makes one comparison over the whole tile cover both demands:
    // new values inside the piece, unchanged values around it.
    Plane expected = before;
    const int elements = p.width * p.rows;
    for (int i = 0; i < elements; ++i) {
        // A piece with one row is followed as a continuous run through the tile's rows: in the
        // 4096-wide run, element 130 is at x = 130 % 64 = 2, y = 130 / 64 = 2. Other pieces break
        // at their own width: element 20 of the 17 x 5 piece at (3, 2) is at x = 3 + 3 = 6, y = 2
        // + 1 = 3.
        const int x = p.rows == 1 ? (p.column + i) % 64 : p.column + i % p.width;
        const int y = p.rows == 1 ? p.row + (p.column + i) / 64 : p.row + i / p.width;
        Val ops[3];
        for (int k = 0; k < sourceCount; ++k)
            ops[k] = sources[size_t(k)].get(x, y);
        // The model yields the sign the kernels keep, so its result is used directly for a kernel
        // run and has a negative zero replaced for an element loop run.
        expected.set(x, y, kernel ? ref(ops) : asElementLoopStores(ref(ops)));
    }
    // Stops after three differences, since one wrong formula could otherwise print up to 4096
    // lines for each piece.
    int reported = 0;
    for (int y = 0; y < 64 && reported < 3; ++y)
        for (int x = 0; x < 64 && reported < 3; ++x)
            if (!sameElement(dst.get(x, y), expected.get(x, y))) {
                ++reported;
                ADD_FAILURE() << what << " types (" << op.argumentType(0) << ", " << op.argumentType(1) << ", "
                              << op.argumentType(2) << ", " << op.argumentType(3) << "), " << p.name << ", seed "
                              << seed << ": element (" << x << ", " << y << ") is " << describe(dst.get(x, y))
                              << ", expected " << describe(expected.get(x, y));
            }
}

// Every piece, with the SIMD switch on and off; seeds name the case.
void checkAllPieces(BaseDataProcessing& op, int sourceCount, uint32_t seedBase, const ReferenceElement& ref,
    const std::function<void()>& beforeProcess = {}, const std::string& what = {})
{
    // Counts runs, not pieces: six pieces with two switch settings use the seeds seedBase + 0 to
    // seedBase + 11. Callers must space their bases by at least 12 to keep their seeds apart.
    uint32_t n = 0;
    for (const Piece& p : Pieces) {
        for (int simd : {1, 0}) {
            // Lives for one run, so the switch is detected again before the next setting is made.
            const SimdSwitchGuard guard(simd);
            // With the switch on, a width such as 17 still goes through the element loop, so both
            // conditions are needed to expect the kernel's zero sign.
            const bool kernel = simd && p.simd;
            checkPiece(op, sourceCount, p, seedBase + n++, kernel, ref, beforeProcess,
                what + (kernel ? " (kernel)" : " (element loop)"));
        }
    }
}

TEST(InvertOperation, EveryTypePairMatchesTheReference)
{
    for (int d = 0; d < 3; ++d)
        for (int s = 0; s < 3; ++s) {
            // The factory takes the destination type first and the source types after it, the same
            // order in which argumentType numbers them from 0.
            const BaseDataProcessing::ptr_t op = CreateInvertProcessing(typeOf(d), typeOf(s));
            ASSERT_TRUE(op);
            const Fmt dstFmt = fmtOf(typeOf(d));
            checkAllPieces(
                *op, 1, 0x1e000u + uint32_t(d * 3 + s) * 100u, [dstFmt](const Val* v) { return invert(dstFmt, v[0]); });
        }
}

// The opacity 0.3 in K: 76 and 19660 (the single-precision products are exactly 76.5 and 19660.5).
Val opacityThreeTenths(Fmt k)
{
    // Both products lie exactly halfway between two integers and go to the even one: 76.5 to 76
    // and 19660.5 to 19660. Rounding halves upwards would give 77 and 19661 and break the mode 0
    // and mode 2 checks.
    return k == Fmt::U8 ? Val::u8(76) : k == Fmt::U16 ? Val::u16(19660) : Val::f32(0.3f);
}

Val fullOf(Fmt f)
{
    // The value that opacity 1.0 has in each K, for the mode 2 runs where the uniform weight is
    // still multiplied by the opacity.
    return f == Fmt::U8 ? Val::u8(255) : f == Fmt::U16 ? Val::u16(65535) : Val::f32(1.0f);
}

TEST(Ipol3Operation, EveryTypeCombinationMatchesTheReferenceInEveryMode)
{
    // The index is read as a four-digit base-3 number, one digit for each type. Index 50 = 1 * 27
    // + 2 * 9 + 1 * 3 + 2 has the digits 1, 2, 1, 2 and so the types (-2, -3, -2, -3).
    for (int index = 0; index < 81; ++index) {
        const ChannelType d = typeOf(index / 27), a = typeOf(index / 9 % 3), b = typeOf(index / 3 % 3),
                          w = typeOf(index % 3);
        const BaseDataProcessing::ptr_t op = CreateIpol3Processing(d, a, b, w);
        ASSERT_TRUE(op);
        const Fmt dstFmt = fmtOf(d);
        // K, the format the opacity is kept in, is the widest of the three sources. The
        // destination has no part in it: a float destination over 8-bit and 16-bit sources still
        // has a 16-bit K.
        const Fmt k = wider(wider(fmtOf(a), fmtOf(b)), fmtOf(w));
        // A thousand seeds for each combination: mode 1 uses offsets 0 to 11, mode 0 uses 100 to
        // 111 and mode 2 uses 200 to 211.
        const uint32_t seed = 0x1b000u + uint32_t(index) * 1000u;

        // Mode 1 at full opacity: the shortcut without a uniform tile chooses it.
        checkAllPieces(
            *op, 3, seed, [dstFmt](const Val* v) { return ipol3(dstFmt, v[0], v[1], v[2]); },
            [&op] { ASSERT_EQ(op->shortcut(nullptr, nullptr, nullptr), 0); }, "mode 1");

        // Mode 0: weight plane times the opacity, in K.
        op->setOpacity(0.3f);
        // The partial opacity set just above is what makes the same shortcut call choose mode 0
        // here, where it chose mode 1 at full opacity.
        const Val opacity = opacityThreeTenths(k);
        checkAllPieces(
            *op, 3, seed + 100, [&](const Val* v) { return ipol3wk(dstFmt, opacity, v[0], v[1], v[2]); },
            [&op] { ASSERT_EQ(op->shortcut(nullptr, nullptr, nullptr), 0); }, "mode 0");

        // Mode 2: a uniform weight; the element loop and the kernel read only its first element.
        for (float o : {1.0f, 0.3f}) {
            // Both opacities start again at the same seeds and so see the same tiles.
            op->setOpacity(o);
            const Val kOpacity = o == 1.0f ? fullOf(k) : opacity;
            // None of the three weights is zero or full. Either of those could let the shortcut
            // answer with a source at full opacity, and mode 2 would not be set.
            const Val weight = fmtOf(w) == Fmt::U8 ? Val::u8(200)
                : fmtOf(w) == Fmt::U16             ? Val::u16(12345)
                                                   : Val::f32(0.7f);
            Plane weightTile(fmtOf(w));
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    weightTile.set(x, y, weight);
            // The order matters for the expected value: the weight is first brought into K and
            // then multiplied by the opacity, once for the whole piece.
            const Val wc = product(convert(weight, k), kOpacity);
            uint32_t n = 0;
            for (const Piece& p : Pieces)
                for (int simd : {1, 0}) {
                    const SimdSwitchGuard guard(simd);
                    std::mt19937 rng(seed + 200 + n++);
                    // The sources are only read, so references into the pool will do; the
                    // destination below is a copy because process writes into it.
                    const Plane& pa = pooledTile(fmtOf(a), rng());
                    const Plane& pb = pooledTile(fmtOf(b), rng());
                    Plane dst = pooledTile(dstFmt, rng());
                    Plane expected = dst;
                    // A and B are passed as null, meaning not uniform, which gives result 0 with
                    // mode 2. With uniform A and B the answer would be -1.
                    ASSERT_EQ(op->shortcut(nullptr, nullptr, weightTile.bytes()), 0);
                    const ProcessingSize size{p.width, p.rows};
                    op->process(dst.at(p.column, p.row), pa.at(p.column, p.row), pb.at(p.column, p.row),
                        weightTile.at(p.column, p.row), &size, 0);
                    for (int i = 0; i < p.width * p.rows; ++i) {
                        const int x = p.rows == 1 ? (p.column + i) % 64 : p.column + i % p.width;
                        const int y = p.rows == 1 ? p.row + (p.column + i) / 64 : p.row + i / p.width;
                        const Val e = ipol3k(dstFmt, wc, pa.get(x, y), pb.get(x, y));
                        expected.set(x, y, simd && p.simd ? e : asElementLoopStores(e));
                    }
                    // Compares raw bytes, so the sign of a float zero counts as well, which is why
                    // the expected value above depends on the path.
                    EXPECT_EQ(std::memcmp(dst.bytes(), expected.bytes(), dst.byteSize()), 0)
                        << "mode 2, member " << index << ", opacity " << o << ", " << p.name << ", simd " << simd;
                }
        }
        op->setOpacity(1.0f);
    }
}

TEST(Mul3Operation, EveryTypeCombinationMatchesTheReference)
{
    for (int index = 0; index < 81; ++index) {
        const ChannelType d = typeOf(index / 27), a = typeOf(index / 9 % 3), b = typeOf(index / 3 % 3),
                          c = typeOf(index % 3);
        const BaseDataProcessing::ptr_t op = CreateMul3Processing(d, a, b, c);
        ASSERT_TRUE(op);
        const Fmt dstFmt = fmtOf(d);
        // The multiplication has no opacity and no mode to set, so no step is needed before
        // process. Each combination uses 12 of the 100 seeds set aside for it.
        checkAllPieces(*op, 3, 0x3c000u + uint32_t(index) * 100u,
            [dstFmt](const Val* v) { return mul3(dstFmt, v[0], v[1], v[2]); });
    }
}

// The one difference between the paths: a float result that is a negative zero is stored as
// -0.0 by the kernels and as +0.0 by the element loops, in every mode of the interpolation.
TEST(ProcessingOperations, FloatZeroKeepsItsSignOnlyInTheKernels)
{
    const struct
    {
        const char* name;
        bool interpolation;
        int mode; // interpolation only
        float a, b, third; // the third source: C, or the weight plane
    } cases[] = {
        {"mul3 0.939 * 0.402 * -0.0", false, 0, 0.939f, 0.402f, -0.0f},
        {"mul3 -0.0 * 1 * 1", false, 0, -0.0f, 1.0f, 1.0f},
        {"ipol3 mode 1, a = b = -0.0", true, 1, -0.0f, -0.0f, 0.5f},
        {"ipol3 mode 0, a = b = -0.0", true, 0, -0.0f, -0.0f, 0.5f},
        {"ipol3 mode 2, a = b = -0.0", true, 2, -0.0f, -0.0f, 0.5f},
    };
    for (const auto& c : cases)
        for (const auto& path : {std::make_pair(1, 16), std::make_pair(1, 17), std::make_pair(0, 16)}) {
            const SimdSwitchGuard guard(path.first);
            const bool kernel = path.first && path.second % 16 == 0;
            const BaseDataProcessing::ptr_t op
                = c.interpolation ? CreateIpol3Processing(-3, -3, -3, -3) : CreateMul3Processing(-3, -3, -3, -3);
            ASSERT_TRUE(op);
            Plane a(Fmt::F32), b(Fmt::F32), third(Fmt::F32), dst(Fmt::F32);
            for (int x = 0; x < 64; ++x) {
                a.set(x, 0, Val::f32(c.a));
                b.set(x, 0, Val::f32(c.b));
                third.set(x, 0, Val::f32(c.third));
                // The filler 7.0 is not zero, so an element that process fails to write is caught
                // by the zero check below.
                dst.set(x, 0, Val::f32(7.0f));
            }
            if (c.interpolation) {
                // Opacity 0.5 without a uniform weight selects mode 0; opacity 1.0 selects mode 1
                // without a uniform weight and mode 2 with one. The uniform weight 0.5 is neither
                // zero nor full, so the shortcut cannot answer with a source.
                op->setOpacity(c.mode == 0 ? 0.5f : 1.0f);
                ASSERT_EQ(op->shortcut(nullptr, nullptr, c.mode == 2 ? third.bytes() : nullptr), 0);
            }
            const ProcessingSize size{path.second, 1};
            op->process(dst.bytes(), a.bytes(), b.bytes(), third.bytes(), &size, 0);
            for (int x = 0; x < path.second; ++x) {
                const Val got = dst.get(x, 0);
                ASSERT_EQ(got.x, 0.0f) << c.name;
                // The sign needs its own test, because -0.0 == 0.0 holds and the comparison above
                // accepts either zero.
                EXPECT_EQ(std::signbit(got.x), kernel)
                    << c.name << ", width " << path.second << ", simd " << path.first << ", element " << x;
            }
        }
}

// In place: the destination is the memory of a source; the same elements as separate memory.
TEST(ProcessingOperations, DestinationMayBeTheSourceMemory)
{
    for (int simd : {1, 0}) {
        const SimdSwitchGuard guard(simd);
        std::mt19937 rng(77);
        Plane a(Fmt::U16), b(Fmt::U16), w(Fmt::U8);
        fillRandom(a, rng);
        fillRandom(b, rng);
        fillRandom(w, rng);
        // A width of 4096 is a multiple of 16, so the switch alone decides between the kernel and
        // the element loop.
        const ProcessingSize size{4096, 1};

        const BaseDataProcessing::ptr_t ipol = CreateIpol3Processing(-2, -2, -2, -1);
        Plane separate(Fmt::U16);
        ipol->process(separate.bytes(), a.bytes(), b.bytes(), w.bytes(), &size, 0);
        // Works on a copy, since a and b are needed unchanged for the operations that follow.
        Plane inPlace = b;
        ipol->process(inPlace.bytes(), a.bytes(), inPlace.bytes(), w.bytes(), &size, 0);
        EXPECT_EQ(std::memcmp(separate.bytes(), inPlace.bytes(), separate.byteSize()), 0) << "simd " << simd;

        const BaseDataProcessing::ptr_t inv = CreateInvertProcessing(-2, -2);
        // The separate tile can be used again without clearing, because every operation here
        // writes all 4096 elements.
        inv->process(separate.bytes(), a.bytes(), &size, 0);
        inPlace = a;
        inv->process(inPlace.bytes(), inPlace.bytes(), &size, 0);
        EXPECT_EQ(std::memcmp(separate.bytes(), inPlace.bytes(), separate.byteSize()), 0) << "simd " << simd;

        const BaseDataProcessing::ptr_t mul = CreateMul3Processing(-2, -2, -2, -1);
        mul->process(separate.bytes(), a.bytes(), b.bytes(), w.bytes(), &size, 0);
        inPlace = a;
        mul->process(inPlace.bytes(), inPlace.bytes(), b.bytes(), w.bytes(), &size, 0);
        EXPECT_EQ(std::memcmp(separate.bytes(), inPlace.bytes(), separate.byteSize()), 0) << "simd " << simd;
    }
}

// ---- worked values ----------------------------------------------------------------------------

TEST(ElementOps, WorkedValues)
{
    // The extra parentheses are needed: without them the macro would split its arguments at the
    // commas of the template argument list.
    EXPECT_EQ((ElementOp_invert<-1, -1>(0)), 255);
    EXPECT_EQ((ElementOp_invert<-1, -1>(100)), 155);
    EXPECT_EQ((ElementOp_invert<-1, -2>(0)), 255);
    EXPECT_EQ((ElementOp_invert<-1, -2>(65535)), 0);
    // These two rows fix where a 16-bit source steps down in 8 bits: 127 still gives 255 and 128
    // gives 254. A rounded division by 257 would give 255 for both.
    EXPECT_EQ((ElementOp_invert<-1, -2>(127)), 255);
    EXPECT_EQ((ElementOp_invert<-1, -2>(128)), 254);
    EXPECT_EQ((ElementOp_invert<-1, -2>(32768)), 127);
    EXPECT_EQ((ElementOp_invert<-2, -1>(0)), 65535);
    // An 8-bit value widens by 257, so 1 becomes 257 and the result is 65535 - 257 = 65278.
    EXPECT_EQ((ElementOp_invert<-2, -1>(1)), 65278);
    // 0.75 * 65535 = 49151.25, which rounds to 49151.
    EXPECT_EQ((ElementOp_invert<-2, -3>(0.25f)), 49151);
    EXPECT_EQ((ElementOp_invert<-1, -3>(0.5f)), 128); // 127.5 rounds to even
    EXPECT_EQ((ElementOp_invert<-1, -3>(0.998f)), 1);
    EXPECT_EQ((ElementOp_invert<-3, -1>(0)), 1.0f);
    EXPECT_EQ((ElementOp_invert<-3, -1>(255)), 0.0f);
    EXPECT_EQ((ElementOp_invert<-3, -1>(128)), 127.0f * InverseOf255);
    // Out of range clamps (wrapping gave 128 and 126); NaN gives 0.
    EXPECT_EQ((ElementOp_invert<-1, -3>(1.5f)), 0);
    EXPECT_EQ((ElementOp_invert<-1, -3>(-0.5f)), 255);
    EXPECT_EQ((ElementOp_invert<-1, -3>(std::numeric_limits<float>::quiet_NaN())), 0);

    // 10 + 190 * 128 / 255 = 105.37, which rounds to 105. Two rows further down the blend runs
    // downwards: 200 - 197 * 128 / 255 = 101.11 gives 101.
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -1>(10, 200, 128)), 105);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -1>(10, 250, 0)), 10);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -1>(200, 3, 128)), 101);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -1>(0, 255, 255)), 255);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -1>(255, 0, 77)), 178);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -2>(10, 200, 65535)), 200);
    // 32896 is 128 * 257, the 16-bit equal of the 8-bit weight 128, and so gives the same 105.
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -2>(10, 200, 32896)), 105);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -2>(10, 200, 128)), 10);
    // Shows that a 16-bit weight is narrowed before it is used on 8-bit elements: 28886 becomes
    // 112, and 42 * 112 / 255 = 18.45 gives 18. With the full weight, 42 * 28886 / 65535 = 18.51
    // would give 19.
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -2>(0, 42, 28886)), 18);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -1, -3>(0, 255, 0.5f)), 128);
    EXPECT_EQ((ElementOp_ipol3<-1, -1, -2, -3>(255, 0, 0.5f)), 127);
    EXPECT_EQ((ElementOp_ipol3<-2, -2, -2, -2>(0, 65535, 32768)), 32768);
    EXPECT_EQ((ElementOp_ipol3<-2, -2, -2, -2>(65535, 0, 32768)), 32767);
    EXPECT_EQ((ElementOp_ipol3<-2, -2, -2, -2>(1000, 3000, 65535)), 3000);
    // A wider destination gets the extra precision: the result is 128 * 257 = 32896.
    EXPECT_EQ((ElementOp_ipol3<-2, -1, -1, -1>(0, 255, 128)), 32896);
    EXPECT_EQ((ElementOp_ipol3<-3, -1, -1, -1>(0, 255, 128)), 128.0f * InverseOf255);
    // Float into integers with weight 0: a itself, clamped (wrapping gave 50, 1, 3, 56 and 13106).
    EXPECT_EQ((ElementOp_ipol3<-1, -3, -3, -3>(1.2f, 0.0f, 0.0f)), 255);
    EXPECT_EQ((ElementOp_ipol3<-1, -3, -3, -3>(-1.0f, 0.0f, 0.0f)), 0);
    EXPECT_EQ((ElementOp_ipol3<-1, -3, -3, -3>(200.0f, 0.0f, 0.0f)), 255);
    EXPECT_EQ((ElementOp_ipol3<-1, -3, -3, -3>(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f)), 0);
    EXPECT_EQ((ElementOp_ipol3<-2, -3, -3, -3>(1.2f, 0.0f, 0.0f)), 65535);

    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(255, 255, 255)), 255);
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(128, 255, 255)), 128);
    // 128 * 128 * 128 / (255 * 255) = 32.25, which rounds to 32.
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(128, 128, 128)), 32);
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(1, 1, 1)), 0);
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(255, 255, 1)), 1);
    // The exact quotients here and in the next row lie just above a half, 128 / 255 = 0.502 and
    // 638 / 255 = 2.502, yet the integer arithmetic gives 0 and 2. Exact rounding would give 1 and
    // 3, so a change of the division shows in these rows.
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(8, 16, 255)), 0);
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -1>(22, 29, 255)), 2);
    EXPECT_EQ((ElementOp_mul3<-2, -1, -1, -1>(255, 255, 255)), 65535);
    EXPECT_EQ((ElementOp_mul3<-3, -1, -1, -1>(255, 255, 255)), 1.0f);
    EXPECT_EQ((ElementOp_mul3<-3, -1, -1, -1>(128, 255, 255)), 128.0f * InverseOf255);
    // 32768 * 32768 / 65535 = 16384.25, which rounds to 16384. A third factor of 65535 is full and
    // changes nothing.
    EXPECT_EQ((ElementOp_mul3<-2, -2, -2, -2>(32768, 32768, 65535)), 16384);
    EXPECT_EQ((ElementOp_mul3<-2, -2, -2, -2>(65535, 65535, 65535)), 65535);
    EXPECT_EQ((ElementOp_mul3<-2, -2, -2, -2>(32768, 32768, 32768)), 8192);
    EXPECT_EQ((ElementOp_mul3<-1, -1, -1, -2>(255, 255, 65535)), 255);
    // Float products into integers clamp (wrapping gave 126, 192, 32766); NaN gives 0.
    EXPECT_EQ((ElementOp_mul3<-1, -3, -3, -3>(1.5f, 1.0f, 1.0f)), 255);
    EXPECT_EQ((ElementOp_mul3<-1, -3, -3, -3>(-0.25f, 1.0f, 1.0f)), 0);
    EXPECT_EQ((ElementOp_mul3<-1, -3, -3, -3>(0.5f / 255.0f, 1.0f, 1.0f)), 0); // 0.5 rounds to even
    EXPECT_EQ((ElementOp_mul3<-1, -3, -3, -3>(1.5f / 255.0f, 1.0f, 1.0f)), 2); // 1.5 rounds to even
    EXPECT_EQ((ElementOp_mul3<-2, -3, -3, -3>(1.5f, 1.0f, 1.0f)), 65535);
    EXPECT_EQ((ElementOp_mul3<-1, -3, -3, -3>(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f)), 0);
    // A negative zero result becomes +0.0 (the kernels keep -0.0).
    for (const float zero :
        {ElementOp_mul3<-3, -3, -3, -3>(-0.0f, 1.0f, 1.0f), ElementOp_mul3<-3, -3, -3, -3>(0.939f, 0.402f, -0.0f),
            ElementOp_mul3<-3, -1, -3, -2>(255, -0.0f, 65535), ElementOp_ipol3<-3, -3, -3, -3>(-0.0f, -0.0f, 0.0f),
            ElementOp_ipol3<-3, -3, -3, -3>(-0.0f, -0.0f, 0.5f), ElementOp_ipol3<-3, -3, -3, -1>(-0.0f, -0.0f, 128)}) {
        EXPECT_EQ(zero, 0.0f);
        // The comparison above cannot tell the two zeros apart, so the sign is tested separately.
        EXPECT_FALSE(std::signbit(zero));
    }
}

// The interpolation's worked values through process, mode by mode.
TEST(Ipol3Operation, WorkedValuesOfEachMode)
{
    // Runs one element of the given types in the given mode and returns the result as a double,
    // which holds every 8-bit, 16-bit and single-precision value exactly. A width of 1 keeps it in
    // the element loop whatever the switch says.
    auto run = [](ChannelType d, ChannelType a, ChannelType b, ChannelType w, float opacity, int mode, double va,
                   double vb, double vw) {
        const BaseDataProcessing::ptr_t op = CreateIpol3Processing(d, a, b, w);
        op->setOpacity(opacity);
        // Four bytes hold the widest element, a float; narrower ones use the first one or two
        // bytes.
        alignas(16) unsigned char pa[4] = {}, pb[4] = {}, pw[4] = {}, pd[4] = {};
        auto put = [](ChannelType t, double v, unsigned char* p) {
            store(t == -1 ? Val::u8(uint32_t(v)) : t == -2 ? Val::u16(uint32_t(v)) : Val::f32(float(v)), p);
        };
        put(a, va, pa);
        put(b, vb, pb);
        put(w, vw, pw);
        // Mode 0 makes no shortcut call and relies on the mode of a new operation. For mode 2 the
        // weight must be neither zero nor full at full opacity, or the shortcut would answer with
        // a source.
        if (mode == 1)
            op->shortcut(nullptr, nullptr, nullptr);
        else if (mode == 2)
            op->shortcut(nullptr, nullptr, pw);
        const ProcessingSize one{1, 1};
        op->process(pd, pa, pb, pw, &one, 0);
        const Val r = load(fmtOf(d), pd);
        return r.fmt == Fmt::F32 ? double(r.x) : double(r.i);
    };
    // Opacity 128 / 255 is kept as 128. A full weight leaves 128, and 255 blended by it gives 128.
    // In the next row the weight becomes 128 * 128 / 255 = 64.25, so 64.
    EXPECT_EQ(run(-1, -1, -1, -1, 128.0f / 255.0f, 0, 0, 255, 255), 128);
    EXPECT_EQ(run(-1, -1, -1, -1, 128.0f / 255.0f, 0, 0, 255, 128), 64);
    // Mode 1 narrows the weight 28886 to 112 and gets 18.45, so 18. The next row keeps it in 16
    // bits and gets 42 * 28886 / 65535 = 18.51, so 19.
    EXPECT_EQ(run(-1, -1, -1, -2, 1.0f, 1, 0, 42, 28886), 18);
    EXPECT_EQ(run(-1, -1, -1, -2, 1.0f, 0, 0, 42, 28886), 19); // mode 0 computes in 16 bits
    // The same blend at half opacity ends at 127 with a 16-bit weight plane, in mode 0 and mode 2
    // alike, and at 128 with the 8-bit plane of the last row.
    EXPECT_EQ(run(-1, -1, -1, -2, 0.5f, 0, 0, 255, 65535), 127);
    EXPECT_EQ(run(-1, -1, -1, -2, 0.5f, 2, 0, 255, 65535), 127);
    EXPECT_EQ(run(-1, -1, -1, -1, 0.5f, 0, 0, 255, 255), 128);
}

TEST(Ipol3Operation, ModeTwoReadsOnlyTheFirstWeight)
{
    const BaseDataProcessing::ptr_t op = CreateIpol3Processing(-1, -1, -1, -1);
    // The second weight, 7, is a decoy. The second element must use 128 as well: 100 + 100 * 128 /
    // 255 = 150.2 gives 150, while a weight of 7 would give 103.
    const uint8_t w[2] = {128, 7}, a[2] = {0, 100}, b[2] = {255, 200};
    uint8_t d[2] = {};
    ASSERT_EQ(op->shortcut(nullptr, nullptr, w), 0);
    const ProcessingSize size{2, 1};
    op->process(d, a, b, w, &size, 0);
    EXPECT_EQ(d[0], 128);
    EXPECT_EQ(d[1], 150);
}

TEST(Ipol3Operation, ProcessResetsTheModeOnEveryPath)
{
    const BaseDataProcessing::ptr_t op = CreateIpol3Processing(-1, -1, -1, -1);
    // The cast is valid because the factory builds this template with the types it was given. It
    // is needed because mode is read through the concrete class.
    auto* ipol = static_cast<DataProcessing_ipol3<-1, -1, -1, -1>*>(op.get());
    const uint8_t w = 77;
    uint8_t d = 0;
    // An empty piece has no elements to compute, but process must still take the mode back to 0;
    // otherwise the choice made for this piece would leak into the next one.
    const ProcessingSize empty{0, 0};
    ASSERT_EQ(op->shortcut(nullptr, nullptr, &w), 0);
    EXPECT_EQ(ipol->mode(), 2);
    op->process(&d, &d, &d, &w, &empty, 0);
    EXPECT_EQ(ipol->mode(), 0);
    // Without a uniform weight at full opacity the mode becomes 1, so the reset is also checked
    // from the other mode and with a piece that has an element.
    ASSERT_EQ(op->shortcut(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ipol->mode(), 1);
    const ProcessingSize one{1, 1};
    op->process(&d, &d, &d, &w, &one, 0);
    EXPECT_EQ(ipol->mode(), 0);
}

// ---- opacity, argument types and factories -------------------------------------------------

TEST(Ipol3Operation, OpacityIsKeptInTheWeightFormat)
{
    // Scaled values round to the nearest integer, halves to even: 0.1 gives 25.5 and so 26 in 8
    // bits, and 6553.5 and so 6554 in 16 bits. 0.001 gives 0.255 and so 0 in 8 bits, but 65.5 and
    // so 66 in 16 bits. Values outside 0 to 1 are clamped, and NaN counts as 0.
    const struct
    {
        float opacity;
        uint32_t u8;
        uint32_t u16;
    } cases[] = {{0.5f, 128, 32768}, {0.3f, 76, 19660}, {0.1f, 26, 6554}, {0.25f, 64, 16384}, {0.001f, 0, 66},
        {-0.2f, 0, 0}, {1.7f, 255, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    for (const auto& c : cases) {
        DataProcessing_ipol3<-1, -1, -1, -1> k8;
        // K is 16-bit because of the second source; the float destination does not make it float.
        // In the next object the float weight alone does.
        DataProcessing_ipol3<-3, -1, -2, -1> k16;
        DataProcessing_ipol3<-1, -1, -1, -3> kf;
        k8.setOpacity(c.opacity);
        k16.setOpacity(c.opacity);
        kf.setOpacity(c.opacity);
        EXPECT_EQ(k8.opacityK(), c.u8) << c.opacity;
        EXPECT_EQ(k16.opacityK(), c.u16) << c.opacity;
        // NaN is left out because it does not compare equal to itself. For the others, opacity
        // returns the value as it was set, even 1.7, while opacityK returns the clamped one.
        if (!std::isnan(c.opacity)) {
            EXPECT_EQ(k8.opacity(), c.opacity);
            EXPECT_EQ(kf.opacityK(), std::min(std::max(c.opacity, 0.0f), 1.0f));
        }
        // Follows the stored 8-bit value, not the float: 0.001 is above zero but is kept as 0, so
        // the shortcut is to be checked for it too.
        EXPECT_EQ(k8.alwaysCheckShortcut(), c.u8 == 0 || c.u8 == 255) << c.opacity;
    }
    DataProcessing_ipol3<-1, -1, -1, -3> kf;
    kf.setOpacity(-0.0f);
    // A negative zero opacity is kept as +0.0, so its sign cannot reach the products.
    EXPECT_FALSE(std::signbit(kf.opacityK()));
}

TEST(Ipol3Operation, CreationStartsAtFullOpacity)
{
    // The three operations cover the three forms of K: 8-bit, 16-bit and float. Full opacity
    // therefore reads as 255, 65535 and 1.0.
    const BaseDataProcessing::ptr_t a = CreateIpol3Processing(-1, -1, -1, -1);
    const BaseDataProcessing::ptr_t b = CreateIpol3Processing(-3, -1, -2, -1);
    const BaseDataProcessing::ptr_t c = CreateIpol3Processing(-2, -3, -1, -1);
    EXPECT_EQ((static_cast<DataProcessing_ipol3<-1, -1, -1, -1>*>(a.get())->opacityK()), 255);
    EXPECT_EQ((static_cast<DataProcessing_ipol3<-3, -1, -2, -1>*>(b.get())->opacityK()), 65535);
    EXPECT_EQ((static_cast<DataProcessing_ipol3<-2, -3, -1, -1>*>(c.get())->opacityK()), 1.0f);
    for (const BaseDataProcessing* op : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(op->opacity(), 1.0f);
        EXPECT_TRUE(op->alwaysCheckShortcut());
        EXPECT_EQ(op->baseFlag(), 0);
        EXPECT_EQ(op->refCount(), 1); // the factory's handle holds the only reference
    }
}

TEST(ProcessingOperations, ArgumentTypesAnswerTheBuiltTypes)
{
    const BaseDataProcessing::ptr_t inv = CreateInvertProcessing(-2, -3);
    const BaseDataProcessing::ptr_t ipol = CreateIpol3Processing(-3, -2, -1, -2);
    const BaseDataProcessing::ptr_t mul = CreateMul3Processing(-3, -2, -1, -3);
    // Goes one below the destination and one past the last source. Such indices answer 0, which is
    // no channel type; for the one-source inversion this starts at index 2.
    const int indices[] = {-1, 0, 1, 2, 3, 4};
    const ChannelType invTypes[] = {0, -2, -3, 0, 0, 0};
    const ChannelType ipolTypes[] = {0, -3, -2, -1, -2, 0};
    const ChannelType mulTypes[] = {0, -3, -2, -1, -3, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(inv->argumentType(indices[i]), invTypes[i]);
        EXPECT_EQ(ipol->argumentType(indices[i]), ipolTypes[i]);
        EXPECT_EQ(mul->argumentType(indices[i]), mulTypes[i]);
    }
    // Operations without an opacity answer 0 here, which does not mean that they are transparent.
    EXPECT_EQ(inv->opacity(), 0.0f);
    EXPECT_EQ(mul->opacity(), 0.0f);
    EXPECT_FALSE(inv->alwaysCheckShortcut());
    EXPECT_FALSE(mul->alwaysCheckShortcut());
}

TEST(ProcessingOperations, FactoriesRefuseOtherTypesWithTheirMessage)
{
    // Has to exist before the first refusal, because the messages are compared as one list in the
    // order of the calls.
    const MessageCapture capture;
    EXPECT_FALSE(CreateInvertProcessing(-4, -1));
    EXPECT_FALSE(CreateInvertProcessing(-1, 1));
    EXPECT_FALSE(CreateIpol3Processing(-1, -1, -1, -4));
    EXPECT_FALSE(CreateIpol3Processing(-1, 2, -1, -1));
    EXPECT_FALSE(CreateMul3Processing(-1, -1, -1, -4));
    EXPECT_FALSE(CreateMul3Processing(0, -1, -1, -1));
    // The four-type factories print only their first three types. A refused fourth type does not
    // show: (-1, -1, -1, -4) is reported as ( -1, -1, -1 ).
    const std::vector<std::string> expected
        = {"( -4, -1 ) unsupported parameters type\n", "( -1, 1 ) unsupported parameters type\n",
            "( -1, -1, -1 ) unsupported parameters type\n", "( -1, 2, -1 ) unsupported parameters type\n",
            "( -1, -1, -1 ) unsupported parameters type\n", "( 0, -1, -1 ) unsupported parameters type\n"};
    EXPECT_EQ(MessageCapture::messages(), expected);
    EXPECT_TRUE(CreateMul3Processing(-3, -2, -1, -3));
}

// ---- shortcut tables ----------------------------------------------------------------------

TEST(ProcessingOperations, BaseShortcutEvaluatesOnceOnlyWhenEverySourceIsUniform)
{
    const BaseDataProcessing::ptr_t op = CreateInvertProcessing(-1, -1);
    // The value behind the pointers is 0 and the answer is still -1: the inversion has no special
    // values, only the question whether each pointer is set. A null pointer stands for a source
    // that is not uniform.
    const int v = 0;
    const void* p = &v;
    EXPECT_EQ(op->shortcut(p, p, p, p, p), -1);
    EXPECT_EQ(op->shortcut(p, p, nullptr, p, p), 0);
    EXPECT_EQ(op->shortcut(p, p, p, p), -1);
    EXPECT_EQ(op->shortcut(nullptr, p, p, p), 0);
    EXPECT_EQ(op->shortcut(p, p, p), -1);
    EXPECT_EQ(op->shortcut(p, nullptr, p), 0);
    EXPECT_EQ(op->shortcut(p, p), -1);
    EXPECT_EQ(op->shortcut(p, nullptr), 0);
    EXPECT_EQ(op->shortcut(p), -1);
    EXPECT_EQ(op->shortcut(nullptr), 0);
}

TEST(Ipol3Operation, ShortcutTableRowByRow)
{
    // The partial weight is 254, the closest 8-bit value below full, so only an exact 255 may
    // count as full.
    const uint8_t zero = 0, full = 255, partial = 254, any = 9;
    const float fullF = 1.0f, aboveF = 1.5f;
    const struct
    {
        const char* row;
        float opacity;
        const void* a;
        const void* b;
        const void* w;
        bool floatWeight;
        // The answer 1 or 2 means the result is source A or B itself, -1 that one evaluation
        // serves the whole piece, and 0 that process has to run over it.
        int32_t result;
        // The mode the shortcut leaves behind. It matters for -1 as well as for 0, since the
        // single evaluation also goes through the mode.
        int32_t mode;
    } rows[] = {
        {"1: opacity zero, even with a full weight", 0.0f, &any, &any, &full, false, 1, 0},
        {"2: uniform zero weight", 1.0f, nullptr, nullptr, &zero, false, 1, 0},
        {"3: full weight at full opacity", 1.0f, nullptr, nullptr, &full, false, 2, 0},
        {"4: other weight over uniform A and B", 1.0f, &any, &any, &partial, false, -1, 2},
        {"4: full weight at half opacity", 0.5f, &any, &any, &full, false, -1, 2},
        {"5: other weight, A not uniform", 1.0f, nullptr, &any, &partial, false, 0, 2},
        {"5: full weight at half opacity, B not uniform", 0.5f, &any, nullptr, &full, false, 0, 2},
        {"6: no uniform weight, full opacity", 1.0f, &any, &any, nullptr, false, 0, 1},
        {"7: no uniform weight, partial opacity", 0.5f, &any, &any, nullptr, false, 0, 0},
        {"3: float weight 1.0", 1.0f, nullptr, nullptr, &fullF, true, 2, 0},
        {"5: float weight 1.5 is another weight", 1.0f, nullptr, nullptr, &aboveF, true, 0, 2},
    };
    for (const auto& r : rows) {
        DataProcessing_ipol3<-1, -1, -1, -1> u8Weight;
        DataProcessing_ipol3<-3, -3, -3, -3> floatWeight;
        // Both objects keep their concrete types so that mode can be read afterwards. The cast on
        // one branch gives the conditional a common type, as the two classes are not related to
        // each other except through the base.
        BaseDataProcessing& op = r.floatWeight ? static_cast<BaseDataProcessing&>(floatWeight) : u8Weight;
        op.setOpacity(r.opacity);
        EXPECT_EQ(op.shortcut(r.a, r.b, r.w), r.result) << r.row;
        EXPECT_EQ(r.floatWeight ? floatWeight.mode() : u8Weight.mode(), r.mode) << r.row;
    }
    // An 8-bit opacity that rounds to 0 makes every piece A, where a float K still mixes.
    DataProcessing_ipol3<-1, -1, -1, -1> k8;
    DataProcessing_ipol3<-1, -1, -1, -3> kf;
    // In 8 bits, 0.001 * 255 = 0.255 rounds to 0, which is the zero opacity row. The float K keeps
    // 0.001, so with no uniform source the piece has to be computed.
    k8.setOpacity(0.001f);
    kf.setOpacity(0.001f);
    EXPECT_EQ(k8.shortcut(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(kf.shortcut(nullptr, nullptr, nullptr), 0);
}

TEST(Mul3Operation, ShortcutTableRowByRow)
{
    const uint8_t zero = 0, seven = 7, five = 5;
    const float negativeZero = -0.0f, nan = std::numeric_limits<float>::quiet_NaN(), half = 0.5f;
    DataProcessing_mul3<-1, -1, -1, -1> ints;
    DataProcessing_mul3<-1, -3, -3, -3> floats;
    // A uniform zero decides the product, so the answer is the number of the first source that is
    // uniformly zero, even if the others are not uniform. With three zeros that is 1.
    EXPECT_EQ(ints.shortcut(&zero, &zero, &zero), 1);
    EXPECT_EQ(ints.shortcut(&zero, nullptr, nullptr), 1);
    EXPECT_EQ(ints.shortcut(&seven, &zero, nullptr), 2);
    EXPECT_EQ(ints.shortcut(nullptr, &five, &zero), 3);
    // Without a zero, three uniform sources give -1 and anything less gives 0.
    EXPECT_EQ(ints.shortcut(&seven, &five, &seven), -1);
    EXPECT_EQ(ints.shortcut(&seven, &five, nullptr), 0);
    EXPECT_EQ(ints.shortcut(nullptr, nullptr, nullptr), 0);
    // A negative zero counts as zero.
    EXPECT_EQ(floats.shortcut(&negativeZero, &half, &half), 1);
    EXPECT_EQ(floats.shortcut(&nan, &half, &half), -1);
    // The zero wins over a uniform NaN. For this 8-bit destination the stored element is the same
    // either way, because a NaN product is stored as 0.
    EXPECT_EQ(floats.shortcut(&nan, nullptr, &negativeZero), 3);
}

// ---- the SIMD gate --------------------------------------------------------------------------

struct CountingKernel
{
    // Static because the gate takes the kernel as a type and not as an object. The count therefore
    // carries over between cases and must be cleared before each one.
    static inline int calls = 0;
    static void apply(const KernelSize*, int) { ++calls; }
};

TEST(TrySimdKernel, GateTestsWidthSwitchAndMultipleOf16)
{
    // The width must be positive as well as a multiple of 16, so -16 is refused and 24 too. The
    // rows are not part of the test: 16 x 0 still calls the kernel, which therefore has to cope
    // with zero rows.
    const struct
    {
        int width;
        int rows;
        int simd;
        bool ran;
    } cases[] = {{0, 1, 1, false}, {1, 1, 1, false}, {-16, 1, 1, false}, {16, 1, 1, true}, {32, 2, 1, true},
        {48, 1, 1, true}, {64, 1, 1, true}, {4096, 1, 1, true}, {24, 1, 1, false}, {16, 1, 0, false}, {64, 1, 0, false},
        {16, 0, 1, true}};
    for (const auto& c : cases) {
        const SimdSwitchGuard guard(c.simd);
        CountingKernel::calls = 0;
        const KernelSize size{c.width, c.rows};
        EXPECT_EQ(trySimdKernel<CountingKernel>(size, 0), c.ran) << c.width << " x " << c.rows << ", simd " << c.simd;
        // The return value and the call must agree: a caller that gets false has to do the work in
        // its element loop, and one that gets true must not repeat it.
        EXPECT_EQ(CountingKernel::calls, c.ran ? 1 : 0);
    }
}

} // namespace
} // namespace Vemar::DataStorage
