// Reading and writing the CMYK output profile (120 KB of 16-bit LUTs): from memory, as the
// plug-in host reads a document's profile, from its file, and back to memory in version 2 and,
// with the MD5 identifier, in version 4.
//
// Verdicts, each timed side by side with its floor: "over_swap", the row's time over byte-swapping
// the profile's bytes as 16-bit values into a new buffer (what any reader or writer of its 16-bit
// tables does at least; version 4 adds an MD5 of the bytes to that floor); goals at most 10 for
// reading from memory and at most 15 for writing. "file_over_memory", reading from the file over
// reading the file's bytes raw and then from memory; goal at most 1.2.

#include "cmm/Profile.h"

#include "BenchVerdict.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Vemar::CMM::cProfile;

QString CMYKPath()
{
    return QString::fromStdString(std::string(VEMAR_SOURCE_DIR) + "/resources/cmyk.icc");
}

const QByteArray& CMYKBytes()
{
    static const QByteArray bytes = [] {
        QFile f(CMYKPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return bytes;
}

// The floor: the profile's bytes as big-endian 16-bit values into a new buffer, with their MD5 for
// a version 4 profile.
void swapFloor(const QByteArray& bytes, bool md5)
{
    std::vector<uint16_t> values(size_t(bytes.size()) / 2);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
    benchmark::DoNotOptimize(values.data());
    if (md5)
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

void BM_ReadFromMemory(benchmark::State& state)
{
    const QByteArray& bytes = CMYKBytes();
    if (bytes.isEmpty()) {
        state.SkipWithError("resources/cmyk.icc not found");
        return;
    }
    auto read = [&] {
        cProfile::ptr_t p(new cProfile);
        benchmark::DoNotOptimize(p->OpenFromMemory(bytes.constData(), bytes.size()));
    };
    for (auto _ : state)
        read();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    BenchVerdict::setVerdict(
        state, "over_swap", BenchVerdict::bestRatio(read, [&] { swapFloor(bytes, false); }), BenchVerdict::atMost(10));
}
BENCHMARK(BM_ReadFromMemory)->Unit(benchmark::kMicrosecond);

void BM_ReadFromFile(benchmark::State& state)
{
    const QString path = CMYKPath();
    for (auto _ : state) {
        cProfile::ptr_t p(new cProfile);
        if (!p->Open(path)) {
            state.SkipWithError("resources/cmyk.icc not readable");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CMYKBytes().size());
    const QByteArray& bytes = CMYKBytes();
    BenchVerdict::setVerdict(state, "file_over_memory",
        BenchVerdict::bestRatio(
            [&] {
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->Open(path));
            },
            [&] {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    benchmark::DoNotOptimize(f.readAll().size());
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->OpenFromMemory(bytes.constData(), bytes.size()));
            }),
        BenchVerdict::atMost(1.2));
}
BENCHMARK(BM_ReadFromFile)->Unit(benchmark::kMicrosecond);

// version: 2 keeps the profile's own version, 4 adds the MD5 identifier.
void BM_WriteToMemory(benchmark::State& state)
{
    cProfile::ptr_t p(new cProfile);
    if (!p->OpenFromMemory(CMYKBytes().constData(), CMYKBytes().size())) {
        state.SkipWithError("resources/cmyk.icc not readable");
        return;
    }
    if (state.range(0) == 4)
        p->SetVersion(0x04200000);
    int64_t bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        benchmark::DoNotOptimize(p->Save(buffer));
        bytes += buffer.size();
    }
    state.SetBytesProcessed(bytes);
    const bool md5 = state.range(0) == 4;
    BenchVerdict::setVerdict(state, "over_swap",
        BenchVerdict::bestRatio(
            [&] {
                QBuffer buffer;
                benchmark::DoNotOptimize(p->Save(buffer));
            },
            [&] { swapFloor(CMYKBytes(), md5); }),
        BenchVerdict::atMost(15));
}
BENCHMARK(BM_WriteToMemory)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
