// Reading and writing the CMYK output profile (120 KB of 16-bit LUTs): from memory, as the
// plug-in host reads a document's profile, from its file, and back to memory in version 2 and,
// with the MD5 identifier, in version 4.

#include "cmm/Profile.h"

#include <QBuffer>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Vemar::CMM::cProfile;

QString CMYKPath()
{
    std::string here = __FILE__;
    here.erase(here.rfind("/bench/"));
    return QString::fromStdString(here + "/resources/cmyk.icc");
}

const QByteArray& CMYKBytes()
{
    static const QByteArray bytes = [] {
        QFile f(CMYKPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return bytes;
}

void BM_ReadFromMemory(benchmark::State& state)
{
    const QByteArray& bytes = CMYKBytes();
    if (bytes.isEmpty()) {
        state.SkipWithError("resources/cmyk.icc not found");
        return;
    }
    for (auto _ : state) {
        cProfile::ptr_t p(new cProfile);
        benchmark::DoNotOptimize(p->OpenFromMemory(bytes.constData(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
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
}
BENCHMARK(BM_WriteToMemory)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
