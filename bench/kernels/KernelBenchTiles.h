#pragma once

// The memory the kernel benchmarks work on: in-cache tiles of random values for the members,
// and planes far past the caches for the sweeps, with memcpy of the same bytes as the yardstick.

#include "kernels/TileKernelIndex.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

constexpr int TileElements = 64 * 64;

// One tile of random values of the element type, on a 64-byte boundary, with room to move the
// start by one element.
class BenchTile
{
public:
    BenchTile(int32_t channelType, uint32_t seed)
        : m_bytes(TileElements * 4 + 128)
    {
        const auto address = reinterpret_cast<uintptr_t>(m_bytes.data());
        m_base = m_bytes.data() + (64 - address % 64) % 64;
        std::mt19937 rng(seed);
        for (int i = 0; i < TileElements + 16; ++i) {
            if (channelType == -1) {
                m_base[i] = static_cast<unsigned char>(rng());
            } else if (channelType == -2) {
                const uint16_t v = static_cast<uint16_t>(rng());
                std::memcpy(m_base + 2 * i, &v, 2);
            } else {
                const float v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                std::memcpy(m_base + 4 * i, &v, 4);
            }
        }
        m_elementSize = channelType == -1 ? 1 : channelType == -2 ? 2 : 4;
    }

    unsigned char* data() { return m_base; }
    unsigned char* at(int element) { return m_base + element * m_elementSize; }

private:
    std::vector<unsigned char> m_bytes;
    unsigned char* m_base = nullptr;
    int m_elementSize = 1;
};

// The tiles one member reads (its operands in argument order) and the one it writes.
struct MemberTiles
{
    explicit MemberTiles(const Vemar::DataStorage::TileKernelMemberInfo& m)
        : dst(m.formats[m.hasScalar ? 1 : 0], 3)
    {
        for (int32_t op = 0; op < m.operandCount; ++op)
            operands.emplace_back(m.formats[m.formatCount - m.operandCount + op], 11 + op);
    }

    std::vector<BenchTile> operands;
    BenchTile dst;
};

// Planes of 2048 tiles (8 MiB of u8, 16 MiB of u16, 32 MiB of f32 each), far past the caches.
constexpr size_t SweepTiles = 2048;

template <typename T> class SweepPlane
{
public:
    explicit SweepPlane(int fill)
        : m_storage(SweepTiles * TileElements + 64)
    {
        m_base = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(m_storage.data()) + 63) & ~uintptr_t(63));
        std::memset(static_cast<void*>(m_base), fill, SweepTiles * TileElements * sizeof(T));
    }
    T* tile(size_t t) { return m_base + t * TileElements; }

private:
    std::vector<T> m_storage;
    T* m_base = nullptr;
};

// memcpy of range(0) bytes; the bytes processed count source and destination.
inline void BM_MemcpySweep(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0));
    std::vector<unsigned char> src(bytes, 0x35);
    std::vector<unsigned char> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * bytes));
    BenchVerdict::setNoGoal(state, "yardstick");
}

// memcpy of `bytes` between buffers already touched, best of five, in seconds; measured once per size.
inline double memcpySeconds(size_t bytes)
{
    static std::map<size_t, double> measured;
    auto found = measured.find(bytes);
    if (found != measured.end())
        return found->second;
    std::vector<unsigned char> from(bytes, 0x35);
    std::vector<unsigned char> to(bytes, 0);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = BenchVerdict::Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        best = std::min(best, BenchVerdict::secondsSince(start));
    }
    return measured.emplace(bytes, best).first->second;
}

// A sweep's verdict: its throughput as a fraction of memcpy's over the same bytes, from the sweep's
// fastest iteration (goal: at least 0.8, the memory's pace). movedBytes counts every plane read or
// written, as memcpy of n bytes moves 2n.
inline void SweepVerdict(benchmark::State& state, const BenchVerdict::IterationTimes& times, size_t movedBytes)
{
    BenchVerdict::setVerdict(
        state, "vs_memcpy", memcpySeconds(movedBytes / 2) / times.best(), BenchVerdict::atLeast(0.8));
}
