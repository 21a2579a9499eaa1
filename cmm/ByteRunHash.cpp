#include "cmm/ByteRunHash.h"

#include <algorithm>
#include <cstring>

namespace Vemar::CMM {

namespace {

constexpr uint64_t Odd1 = 0x9E3779B97F4A7C15u;
constexpr uint64_t Odd2 = 0xBF58476D1CE4E5B9u;
constexpr uint64_t Odd3 = 0x94D049BB133111EBu;

uint64_t RotateLeft(uint64_t x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

uint64_t Word(const unsigned char* bytes)
{
    uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// One step of a lane: for a given word, a one-to-one map of the lane's value, so that a word that
// differs leaves the lane different whatever follows. The word is multiplied before it meets the
// lane, and the sum turned before it is multiplied, so that no bit of a word reaches the lane
// unmixed: a single bit flipped in a word changes many of the lane's.
uint64_t Step(uint64_t lane, uint64_t word)
{
    return RotateLeft(lane + word * Odd2, 29) * Odd1;
}

// Spreads every bit of x over the whole value, one to one.
uint64_t Spread(uint64_t x)
{
    x ^= x >> 30;
    x *= Odd2;
    x ^= x >> 27;
    x *= Odd3;
    return x ^ (x >> 31);
}

} // namespace

void cByteRunHash::TakeStripes(const unsigned char* bytes, qint64 stripes)
{
    // The lanes in locals: stores into them through this could alias the bytes, and would be made
    // and loaded again for every stripe.
    uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; stripes > 0; --stripes, bytes += Stripe) {
        a = Step(a, Word(bytes));
        b = Step(b, Word(bytes + 8));
        c = Step(c, Word(bytes + 16));
        d = Step(d, Word(bytes + 24));
    }
    lanes_[0] = a;
    lanes_[1] = b;
    lanes_[2] = c;
    lanes_[3] = d;
}

void cByteRunHash::Add(const char* data, qint64 n)
{
    if (n <= 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    length_ += uint64_t(n);
    if (pendingLength_ > 0) {
        const int take = int(std::min<qint64>(n, Stripe - pendingLength_));
        std::memcpy(pending_ + pendingLength_, bytes, size_t(take));
        pendingLength_ += take;
        bytes += take;
        n -= take;
        if (pendingLength_ < Stripe)
            return;
        TakeStripes(pending_, 1);
        pendingLength_ = 0;
    }
    TakeStripes(bytes, n / Stripe);
    bytes += n / Stripe * Stripe;
    n %= Stripe;
    std::memcpy(pending_, bytes, size_t(n));
    pendingLength_ = int(n);
}

uint64_t cByteRunHash::Result() const
{
    uint64_t h = Spread(length_ * Odd3);
    for (uint64_t lane : lanes_)
        h = Step(h, Spread(lane));
    // The bytes of a stripe begun, as words padded with zeros: the length above tells them apart
    // from zeros added.
    unsigned char rest[Stripe] = {};
    std::memcpy(rest, pending_, size_t(pendingLength_));
    for (int at = 0; at < pendingLength_; at += 8)
        h = Step(h, Word(rest + at));
    return Spread(h);
}

} // namespace Vemar::CMM
