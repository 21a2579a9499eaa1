#pragma once

#include <QtGlobal>

#include <cstdint>

// A 64-bit hash of a run of bytes fed in pieces of any size, the same however the run is cut: for
// telling whether bytes read twice from a file read the same, where the bytes themselves are not
// kept. Fast (two multiplications for eight bytes), not cryptographic: runs that differ by chance
// hash alike once in 2^64, while bytes chosen to collide could be made; whoever chooses a file's
// bytes can as well write the profile wanted. One thread.

namespace Vemar::CMM {

class cByteRunHash
{
public:
    // The next n bytes of the run.
    void Add(const char* bytes, qint64 n);
    // The hash of the bytes added so far.
    uint64_t Result() const;

private:
    static constexpr int Stripe = 32; // the bytes the four lanes take at a time

    // The lanes take that many whole stripes.
    void TakeStripes(const unsigned char* bytes, qint64 stripes);

    uint64_t lanes_[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    unsigned char pending_[Stripe] = {}; // the bytes of a stripe begun
    int pendingLength_ = 0;
    uint64_t length_ = 0; // bytes added
};

} // namespace Vemar::CMM
