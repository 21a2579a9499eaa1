// The hash a profile file's large tags are read again against: the same however the bytes are cut
// into pieces, and different for runs that differ in one bit, in length, or in where a byte lies.

#include "cmm/ByteRunHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using Vemar::CMM::cByteRunHash;

namespace {

std::vector<char> Bytes(size_t n)
{
    std::vector<char> bytes(n);
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = char(x >> 24);
    }
    return bytes;
}

uint64_t Whole(const std::vector<char>& bytes)
{
    cByteRunHash h;
    h.Add(bytes.data(), qint64(bytes.size()));
    return h.Result();
}

// Every length up to three stripes and more, each cut into pieces of every size from 1 to 70.
TEST(ByteRunHash, TheSameHoweverTheRunIsCut)
{
    for (size_t n = 0; n <= 100; ++n) {
        const std::vector<char> bytes = Bytes(n);
        const uint64_t whole = Whole(bytes);
        for (size_t piece = 1; piece <= 70; ++piece) {
            cByteRunHash h;
            for (size_t at = 0; at < n; at += piece)
                h.Add(bytes.data() + at, qint64(std::min(piece, n - at)));
            ASSERT_EQ(h.Result(), whole) << "length " << n << ", pieces of " << piece;
        }
    }
}

// Each bit of a run of 300 bytes flipped, each pair of bits flipped of which one lies in its first
// word and one in the word that a lane takes next (32 bytes on), each run of zeros from 0 to 300
// bytes, and each pair of neighbouring bytes swapped: every hash differs from every other.
TEST(ByteRunHash, RunsThatDifferHashApart)
{
    std::set<uint64_t> seen;
    size_t runs = 0;
    const std::vector<char> bytes = Bytes(300);
    seen.insert(Whole(bytes));
    ++runs;
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<char> flipped = bytes;
            flipped[at] = char(flipped[at] ^ (1 << bit));
            seen.insert(Whole(flipped));
            ++runs;
        }
        if (at + 1 < bytes.size() && bytes[at] != bytes[at + 1]) {
            std::vector<char> swapped = bytes;
            std::swap(swapped[at], swapped[at + 1]);
            seen.insert(Whole(swapped));
            ++runs;
        }
    }
    for (int first = 0; first < 64; ++first) {
        for (int next = 0; next < 64; ++next) {
            std::vector<char> flipped = bytes;
            flipped[size_t(first / 8)] = char(flipped[size_t(first / 8)] ^ (1 << (first % 8)));
            flipped[size_t(32 + next / 8)] = char(flipped[size_t(32 + next / 8)] ^ (1 << (next % 8)));
            seen.insert(Whole(flipped));
            ++runs;
        }
    }
    for (size_t n = 0; n <= 300; ++n) {
        seen.insert(Whole(std::vector<char>(n, '\0')));
        ++runs;
    }
    EXPECT_EQ(seen.size(), runs);
}

} // namespace
