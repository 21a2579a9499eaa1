#pragma once

#include <QtGlobal>

#include <cstdint>

// A 64-bit hash of a run of bytes fed in pieces of any size, the same however the run is cut: for
// telling whether bytes read twice from a file read the same, where the bytes themselves are not
// kept. Fast (a few multiplications a 32 bytes), not cryptographic: two runs that differ by chance
// hash alike once in 2^64, while one who chooses bytes could make them collide, which gains nothing
// over writing the file he chooses. One thread.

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

    void TakeStripe(const unsigned char* bytes);

    uint64_t lanes_[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    unsigned char pending_[Stripe] = {}; // the bytes of a stripe begun
    int pendingLength_ = 0;
    uint64_t length_ = 0; // bytes added
};

} // namespace Vemar::CMM
