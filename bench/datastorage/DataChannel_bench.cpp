#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDataAllocator.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Throughput of the channel operations on a 64-megapixel channel (8192 x 8192) of each element
// type, and of paging tiles out to the swap file and back.
//
// Verdicts: "vs_memcpy" (copies, reads, writes) and "vs_memset" (fills) are the row's throughput,
// from its fastest iteration, as a fraction of memcpy's or memset's over the same number of bytes
// far past the caches. Goals: reads and writes at least 0.5, the unaligned copy at least 0.4, the
// fill at least 0.5; the aligned copy shares tiles and moves no element, so it must pass 1 by far
// (at least 4). "vs_file" is the eviction round trip's throughput as a fraction of writing the same
// bytes to a temporary file and reading them back (the swap file's floor); goal at least 0.3.

using namespace Vemar::DataStorage;
using BenchVerdict::IterationTimes;

namespace {

constexpr int32_t Side = 8192;
constexpr int32_t Band = 64; // rows per buffer transfer

int64_t channelBytes(ChannelType type)
{
    return int64_t(Side) * Side * channelTypeElementSize(type);
}

// Non-uniform content, written band by band.
void paint(DataChannel& channel, uint32_t seed)
{
    const int32_t e = channel.elementSize();
    std::vector<uint8_t> band(size_t(channel.width()) * Band * size_t(e));
    for (int32_t top = 0; top < channel.height(); top += Band) {
        for (size_t i = 0; i < band.size(); ++i)
            band[i] = uint8_t(seed + i * 13 + size_t(top));
        channel.writeRect(DataRect(0, top, channel.width(), top + Band), band.data(), int64_t(channel.width()) * e);
    }
}

void Fill(benchmark::State& state, ChannelType type)
{
    DataChannel channel(QSize(Side, Side), type);
    paint(channel, 1);
    std::vector<uint8_t> values(2 * size_t(channelTypeElementSize(type)));
    std::memset(values.data() + channelTypeElementSize(type), 0x3C, size_t(channelTypeElementSize(type)));
    int round = 0;
    // Unaligned edges: the border tiles are written element by element, the inner ones shared.
    const DataRect rect(3, 3, Side - 3, Side - 3);
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        channel.fill(rect, values.data() + (round++ % 2) * channelTypeElementSize(type));
        benchmark::ClobberMemory();
    }
    const int64_t bytes = int64_t(rect.width()) * rect.height() * channelTypeElementSize(type);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    BenchVerdict::setVerdict(state, "vs_memset", double(bytes) / times.best() / BenchVerdict::memsetBytesPerSecond(),
        BenchVerdict::atLeast(0.5));
}

void CopyRectUnaligned(benchmark::State& state, ChannelType type)
{
    DataChannel source(QSize(Side, Side), type);
    paint(source, 2);
    DataChannel target(QSize(Side, Side), type);
    // A one-pixel shift: every element is copied, no tile can be shared. The first copy, which
    // also makes every target tile private (new memory), is not timed.
    target.copyRect(source, DataRect(1, 1, Side, Side), QPoint(0, 0));
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        target.copyRect(source, DataRect(1, 1, Side, Side), QPoint(0, 0));
        benchmark::ClobberMemory();
    }
    const int64_t bytes = int64_t(Side - 1) * (Side - 1) * channelTypeElementSize(type);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    BenchVerdict::setVerdict(state, "vs_memcpy", double(bytes) / times.best() / BenchVerdict::memcpyBytesPerSecond(),
        BenchVerdict::atLeast(0.4));
}

void CopyRectAligned(benchmark::State& state, ChannelType type)
{
    DataChannel source(QSize(Side, Side), type);
    paint(source, 3);
    DataChannel target(QSize(Side, Side), type);
    // Whole aligned tiles: shared, no element moves.
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        target.copyRect(source, source.bounds(), QPoint(0, 0));
        benchmark::ClobberMemory();
    }
    const int64_t bytes = channelBytes(type);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    BenchVerdict::setVerdict(state, "vs_memcpy", double(bytes) / times.best() / BenchVerdict::memcpyBytesPerSecond(),
        BenchVerdict::atLeast(4));
}

void ReadRect(benchmark::State& state, ChannelType type)
{
    DataChannel channel(QSize(Side, Side), type);
    paint(channel, 4);
    const int32_t e = channelTypeElementSize(type);
    std::vector<uint8_t> band(size_t(Side) * Band * size_t(e));
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        for (int32_t top = 0; top < Side; top += Band)
            channel.readRect(DataRect(0, top, Side, top + Band), band.data(), int64_t(Side) * e);
        benchmark::DoNotOptimize(band.data());
    }
    const int64_t bytes = channelBytes(type);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    BenchVerdict::setVerdict(state, "vs_memcpy", double(bytes) / times.best() / BenchVerdict::memcpyBytesPerSecond(),
        BenchVerdict::atLeast(0.5));
}

void WriteRect(benchmark::State& state, ChannelType type)
{
    DataChannel channel(QSize(Side, Side), type);
    const int32_t e = channelTypeElementSize(type);
    std::vector<uint8_t> band(size_t(Side) * Band * size_t(e));
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = uint8_t(i * 7 + 1);
    paint(channel, 6); // private tiles first: the timed writes go to tiles already owned
    IterationTimes times;
    for (auto _ : state) {
        IterationTimes::Lap lap(times);
        for (int32_t top = 0; top < Side; top += Band)
            channel.writeRect(DataRect(0, top, Side, top + Band), band.data(), int64_t(Side) * e);
        benchmark::ClobberMemory();
    }
    const int64_t bytes = channelBytes(type);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    BenchVerdict::setVerdict(state, "vs_memcpy", double(bytes) / times.best() / BenchVerdict::memcpyBytesPerSecond(),
        BenchVerdict::atLeast(0.5));
}

// The swap file's floor: the bytes written to a temporary file and read back, tile by tile, best of
// three.
double fileRoundTripSeconds(int64_t bytes)
{
    std::vector<uint8_t> tile(4096, 0x5A);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::FILE* file = std::tmpfile();
        if (file == nullptr)
            return 0;
        const auto start = BenchVerdict::Clock::now();
        for (int64_t at = 0; at < bytes; at += 4096)
            std::fwrite(tile.data(), 1, tile.size(), file);
        std::fflush(file);
        std::rewind(file);
        for (int64_t at = 0; at < bytes; at += 4096)
            benchmark::DoNotOptimize(std::fread(tile.data(), 1, tile.size(), file));
        best = std::min(best, BenchVerdict::secondsSince(start));
        std::fclose(file);
    }
    return best;
}

// Under the smallest block limit a 64 MiB channel does not fit: each round writes every tile
// (evicting modified tiles to the swap file) and reads every tile back (restoring them).
void EvictionRoundTrip(benchmark::State& state)
{
    TileDataAllocator::setBlockLimit(TileDataAllocator::MinBlockLimit);
    {
        DataChannel channel(QSize(Side, Side), -1);
        paint(channel, 5);
        uint8_t round = 0;
        IterationTimes times;
        for (auto _ : state) {
            IterationTimes::Lap lap(times);
            ++round;
            for (int32_t t = 0; t < channel.tileCount(); ++t) {
                TileWriteAccess writer(&channel, uint32_t(t), 0);
                static_cast<uint8_t*>(writer.data())[0] = round;
            }
            uint32_t sum = 0;
            for (int32_t t = 0; t < channel.tileCount(); ++t) {
                TileReadAccess reader(&channel, uint32_t(t));
                sum += static_cast<const uint8_t*>(reader.data())[4095];
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * 2 * channelBytes(-1));
        BenchVerdict::setVerdict(
            state, "vs_file", fileRoundTripSeconds(channelBytes(-1)) / times.best(), BenchVerdict::atLeast(0.3));
    }
    TileDataAllocator::setBlockLimit(TileDataAllocator::MaxBlockLimit);
}

} // namespace

#define VEMAR_CHANNEL_BENCH(name)                                                                                      \
    BENCHMARK_CAPTURE(name, u8, -1)->Unit(benchmark::kMillisecond);                                                    \
    BENCHMARK_CAPTURE(name, u16, -2)->Unit(benchmark::kMillisecond);                                                   \
    BENCHMARK_CAPTURE(name, f32, -3)->Unit(benchmark::kMillisecond);                                                   \
    BENCHMARK_CAPTURE(name, f64, -4)->Unit(benchmark::kMillisecond)

VEMAR_CHANNEL_BENCH(Fill);
VEMAR_CHANNEL_BENCH(CopyRectUnaligned);
VEMAR_CHANNEL_BENCH(CopyRectAligned);
VEMAR_CHANNEL_BENCH(ReadRect);
VEMAR_CHANNEL_BENCH(WriteRect);
BENCHMARK(EvictionRoundTrip)->Unit(benchmark::kMillisecond);
