#include "datastorage/channels/DataChannel.h"
#include "datastorage/channels/TileAccess.h"
#include "datastorage/tiles/TileDataAllocator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// Throughput of the channel operations on a 64-megapixel channel (8192 x 8192) of each element
// type, and of paging tiles out to the swap file and back.

using namespace Vemar::DataStorage;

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
    for (auto _ : state) {
        channel.fill(rect, values.data() + (round++ % 2) * channelTypeElementSize(type));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * rect.width() * rect.height() * channelTypeElementSize(type));
}

void CopyRectUnaligned(benchmark::State& state, ChannelType type)
{
    DataChannel source(QSize(Side, Side), type);
    paint(source, 2);
    DataChannel target(QSize(Side, Side), type);
    // A one-pixel shift: every element is copied, no tile can be shared. The first copy, which
    // also makes every target tile private (new memory), is not timed.
    target.copyRect(source, DataRect(1, 1, Side, Side), QPoint(0, 0));
    for (auto _ : state) {
        target.copyRect(source, DataRect(1, 1, Side, Side), QPoint(0, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        int64_t(state.iterations()) * int64_t(Side - 1) * (Side - 1) * channelTypeElementSize(type));
}

void CopyRectAligned(benchmark::State& state, ChannelType type)
{
    DataChannel source(QSize(Side, Side), type);
    paint(source, 3);
    DataChannel target(QSize(Side, Side), type);
    // Whole aligned tiles: shared, no element moves.
    for (auto _ : state) {
        target.copyRect(source, source.bounds(), QPoint(0, 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
}

void ReadRect(benchmark::State& state, ChannelType type)
{
    DataChannel channel(QSize(Side, Side), type);
    paint(channel, 4);
    const int32_t e = channelTypeElementSize(type);
    std::vector<uint8_t> band(size_t(Side) * Band * size_t(e));
    for (auto _ : state) {
        for (int32_t top = 0; top < Side; top += Band)
            channel.readRect(DataRect(0, top, Side, top + Band), band.data(), int64_t(Side) * e);
        benchmark::DoNotOptimize(band.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
}

void WriteRect(benchmark::State& state, ChannelType type)
{
    DataChannel channel(QSize(Side, Side), type);
    const int32_t e = channelTypeElementSize(type);
    std::vector<uint8_t> band(size_t(Side) * Band * size_t(e));
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = uint8_t(i * 7 + 1);
    paint(channel, 6); // private tiles first: the timed writes go to tiles already owned
    for (auto _ : state) {
        for (int32_t top = 0; top < Side; top += Band)
            channel.writeRect(DataRect(0, top, Side, top + Band), band.data(), int64_t(Side) * e);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * channelBytes(type));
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
        for (auto _ : state) {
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
