#include "datastorage/pyramids/DataPyramid.h"
#include "datastorage/pyramids/PyramidLevel.h"
#include "datastorage/transfers/LevelBufferTransfers.h"

#include "BenchVerdict.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

// ReadLevelRect and WriteLevelRect of a 64-megapixel 8-bit RGB level (8192 x 8192) into an
// interleaved RGB buffer and back, the transfer of every plug-in read and write, against a plain
// memcpy of the same 192 MiB in the same run. "vs_memcpy" is the transfer's throughput in its
// fastest iteration as a fraction of memcpy's fastest of the same buffer, which takes turns with it
// (goal: at least 0.5; the Memcpy row is memcpy's own pace, a plain measurement). Transfers this large split into bands of tile rows
// that helper threads move beside the caller's (up to four, one fewer than the processors);
// memcpy runs on one thread. ReadLevelByTiles reads the same level one tile at a time, as a
// plug-in that works tile by tile asks for its input, and WriteLevelByTileRows writes it one tile
// row at a time, as a filter run stores its outputs, both on the caller's thread against the same
// one-thread memcpy (goal: at least 0.4; every call pins, looks at and lets go of its tiles).

using namespace Vemar::DataStorage;

namespace {

constexpr int32_t Side = 8192;
constexpr int64_t PixelBytes = 3;
constexpr int64_t BufferBytes = int64_t(Side) * Side * PixelBytes;

const ChannelSet RGB(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);

PixelFormat rgbFormat()
{
    const ChannelEntry entries[] = {{ChannelId_Red, -1}, {ChannelId_Green, -1}, {ChannelId_Blue, -1}, {}};
    PixelFormat format;
    format.clear();
    format.assign(entries);
    return format;
}

std::vector<uint8_t>& sourceBuffer()
{
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> bytes(static_cast<size_t>(BufferBytes));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + (i >> 13));
        return bytes;
    }();
    return buffer;
}

// A painted pyramid, shared by the benchmarks.
DataPyramid& pyramid()
{
    static std::unique_ptr<DataPyramid> made = [] {
        auto p = std::make_unique<DataPyramid>(RGB, ChannelType_u8, QSize(Side, Side), nullptr);
        WriteLevelRect(p->level(0), p->bounds(), sourceBuffer().data(), int32_t(Side * PixelBytes), rgbFormat());
        return p;
    }();
    return *made;
}

// Times move() in every iteration and reports it against memcpy with its goal. Each iteration first
// copies the buffer with memcpy, out of the benchmark's clock, so that the yardstick and the move
// take turns and see the same load; the fastest of each counts.
template <typename Move> void timeMoves(benchmark::State& state, BenchVerdict::Goal goal, Move&& move)
{
    const uint8_t* source = sourceBuffer().data();
    std::vector<uint8_t> copy(static_cast<size_t>(BufferBytes), 1);
    BenchVerdict::IterationTimes times;
    BenchVerdict::IterationTimes memcpyTimes;
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchVerdict::IterationTimes::Lap lap(memcpyTimes);
            std::memcpy(copy.data(), source, size_t(BufferBytes));
            benchmark::ClobberMemory();
        }
        state.ResumeTiming();
        BenchVerdict::IterationTimes::Lap lap(times);
        move();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BufferBytes);
    BenchVerdict::setVerdict(state, "vs_memcpy", memcpyTimes.best() / times.best(), goal);
}

constexpr int32_t Pitch = int32_t(Side * PixelBytes);

void Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> target(static_cast<size_t>(BufferBytes), 1);
    const uint8_t* source = sourceBuffer().data();
    for (auto _ : state) {
        std::memcpy(target.data(), source, size_t(BufferBytes));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BufferBytes);
}

void ReadLevel(benchmark::State& state)
{
    DataPyramid& p = pyramid();
    std::vector<uint8_t> target(static_cast<size_t>(BufferBytes), 1);
    const PixelFormat format = rgbFormat();
    timeMoves(state, BenchVerdict::atLeast(0.5), [&] {
        ReadLevelRect(p.level(0), p.bounds(), target.data(), Pitch, format);
        benchmark::DoNotOptimize(target.data());
    });
}

void WriteLevel(benchmark::State& state)
{
    DataPyramid& p = pyramid();
    const PixelFormat format = rgbFormat();
    timeMoves(state, BenchVerdict::atLeast(0.5),
        [&] { WriteLevelRect(p.level(0), p.bounds(), sourceBuffer().data(), Pitch, format); });
}

// The same read one 64 x 64 tile at a time, as a plug-in that works tile by tile asks for its input,
// all on the caller's thread (same goal, against the same one-thread memcpy).
void ReadLevelByTiles(benchmark::State& state)
{
    DataPyramid& p = pyramid();
    std::vector<uint8_t> target(static_cast<size_t>(BufferBytes), 1);
    const PixelFormat format = rgbFormat();
    timeMoves(state, BenchVerdict::atLeast(0.4), [&] {
        for (int32_t top = 0; top < Side; top += 64)
            for (int32_t left = 0; left < Side; left += 64)
                ReadLevelRect(p.level(0), DataRect(left, top, left + 64, top + 64),
                    target.data() + int64_t(top) * Pitch + left * PixelBytes, Pitch, format);
        benchmark::DoNotOptimize(target.data());
    });
}

// The same write one tile row at a time (8192 x 64, 1.5 MiB a call), as a filter's outputs are
// stored: each call stays on the caller's thread, so this row is one thread's store rate.
void WriteLevelByTileRows(benchmark::State& state)
{
    DataPyramid& p = pyramid();
    const PixelFormat format = rgbFormat();
    const uint8_t* source = sourceBuffer().data();
    timeMoves(state, BenchVerdict::atLeast(0.4), [&] {
        for (int32_t top = 0; top < Side; top += 64)
            WriteLevelRect(p.level(0), DataRect(0, top, Side, top + 64), source + int64_t(top) * Pitch, Pitch, format);
    });
}

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadLevelByTiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLevelByTileRows)->Unit(benchmark::kMillisecond)->UseRealTime();
