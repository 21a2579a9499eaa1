// Reading and writing the CMYK output profile (120 KB of 16-bit LUTs): from memory, as the
// plug-in host reads a document's profile, from its file, and back to memory in version 2 and,
// with the MD5 identifier, in version 4.
//
// Verdicts, each timed side by side with its floor: "over_tag_swap", reading from memory over
// byte-swapping the profile's tags as 16-bit values into memory of their own, once for the entries
// that name the same bytes (as the reader's intents of one table hold one grid), all of them kept
// until the last and then given back: the memory traffic of any reader that keeps the profile's
// tables, and the memory it takes and gives back; goal at most ReadOverTagSwap. It is measured in
// both states of glibc's heap, each in a fresh process of this program (--reads-in): "fresh_heap"
// with glibc's defaults, where memory freed past the top of the heap beyond its trim threshold goes
// back to the system and is taken again page by page, and "kept_heap", where nothing is given back;
// beside the ratio, the page faults a read ("read_minflt") and a floor call ("floor_minflt"), and
// the floor's time. "over_swap", writing over byte-swapping the profile's bytes once into a new
// buffer (version 4 adds an MD5 of the bytes to that floor); goal at most 15. "file_over_memory",
// reading from the file over reading the file's bytes raw (into a buffer made once) and then from
// memory; goal at most FileOverMemory.
//
// Hosts. On the shared 8-processor Xeon VM the reader measured 1.30-1.34 over a floor that gave
// every directory entry memory of its own (330 KB; load 1.1 to 1.45, a read 25 us), and
// file_over_memory 1.14-1.23. On the shared 8-processor AMD EPYC VM (family 26) the same code
// missed both: over_tag_swap 2.11-2.36, file_over_memory 1.75-2.63. Three things made the reader
// sensitive to the host, each worse on that VM, where a system call or a page fault costs
// microseconds: (1) constructing a profile and reading its header date each made a local date-time,
// which stats /etc/localtime (a quarter of a read's time there); (2) the file reader seeked and
// read field by field through a buffered file; (3) each intent held a grid of its own, 330 KB a
// read, more than glibc keeps at the top of its heap, so a process with glibc's defaults could give
// it back and fault it in again on every read (50 faults a read and 0.68-1.07 ms were reported
// there, against 44 us with the heap kept; a fresh process with glibc's default thresholds read
// 9acfe57's reader without faults here), and the old floor cost 61, 133 or 561-591 us a call
// depending on what ran before it. Now the date is made local only when asked, the file is read in
// one read, and the intents of a table share one grid (four 39 KB grids a read fewer, 157 of 330
// KB). Four runs here (Release, load 37 to 40, other engineers' builds running): fresh_heap
// 2.55-5.21 and kept_heap 2.73-5.70 over the floor as it now is (5.5-9 us; a read 15-37 us), 0
// faults a read in both states; file_over_memory 0.84-1.10. A read's processor time in a fresh
// process, 2000 reads a round: 15-21 us, 34-45 us before (9acfe57, the same load). The floor
// changed with the reader (it holds what the reader holds), so these ratios are not comparable with
// the Xeon figures above. At load 5, pinned to four processors, eight runs read 2.41-3.20 in both
// heap states (file_over_memory 1.20): ReadOverTagSwap is 4, that figure and the spread between runs.
//
// "large_over_alone", reading the profile from a file of 1 GiB, its bytes followed by a sparse tail,
// over reading it from its own file; goal at most LargeOverAlone. The reader took every file up to 1
// GiB whole (that file in 0.6-1.7 s of reading zeros here, and the memory for it), then the bytes
// from the directory to the furthest tag. After a look at what the path names, it now reads the
// header with the tag count, the directory in pieces that grow with what has been read (64 entries,
// then as many as read so far), and each tag's own bytes, tags less than 64 bytes apart as one range
// of at most 1 MiB; a tag over 1 MiB is read from the file as its reader goes. This profile's tags
// lie less than 64 bytes apart, so it takes three reads (132, 156 and 119,848 bytes), from its own
// file and from the 1 GiB one alike. Five runs at load 1: large_over_alone 0.87-0.98 and
// file_over_memory 1.13-1.36; three runs of the reader before (7190a92) at the same load:
// file_over_memory 1.92-2.11, large_over_alone 0.96-1.00.
//
// "many_tags_over_read_walk", opening from its file a profile made here of 100,000 private 20-byte
// tags of its own (3.2 MB: the directory 1.2 MB, the tags 2 MB) over reading the file's bytes raw
// (into a buffer made once) and walking its directory, each entry checked against the file: the
// median of turns (turnTimes), goal at most ManyTagsOverReadWalk. Beside it "peak_over_file", how
// far one Open raises a fresh process's resident peak over the file's size, goal at most
// ManyTagsPeakOverFile, with that peak ("peak_MB") and the heap the open profile holds a tag
// ("held_B_per_tag"). The file takes 15 reads: the header, 12 pieces of the directory, two ranges of
// tags. Five runs at load 1: 186-223 (an Open 105-147 ms, the floor 0.56-0.68 ms), peak 24.9 MB
// (7.79 times the file), 192 bytes held a tag (the tag object, its node in the profile's map and its
// 20 bytes); malloc is a fifth of an Open's time, the kernel's page faults about as much. The reader
// before (7190a92), three runs: 5,520-5,960 (an Open 1.17-1.23 s), peak 427 MB (134 times the
// file), 5,056 bytes a tag. ManyTagsOverReadWalk is 300 and ManyTagsPeakOverFile 10, the spread
// measured and a margin, each an order of magnitude below what the reader before cost. Once each
// tag was read through a window ending where the tag does (7280721), the window was closed and
// opened again for every tag: medians 221-275 where d10e04f's were 181-233 side by side at load 5
// to 13, and the goal missed at load 17 to 22. Now the window is opened once and aimed at each tag,
// the held piece found last is looked at first, and places already in order are not sorted again:
// six runs each side by side at load 10, 175-203 against d10e04f's 156-205 (an Open 74-111 ms
// against 80-126 ms); under callgrind the whole program takes 7% fewer instructions than d10e04f's.

#include "cmm/Profile.h"

#include "BenchVerdict.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Vemar::CMM::cProfile;

// Reading from memory over its floor, and from the file over reading its bytes and then from
// memory, at most (see the header).
constexpr double ReadOverTagSwap = 4;
constexpr double FileOverMemory = 1.4;
// Reading the profile from a file with a 1 GiB tail over reading it from its own file, at most.
constexpr double LargeOverAlone = 1.3;
// Opening a profile of many small tags from its file over reading its bytes and walking its
// directory, and the peak memory of that Open over the file's size, at most (see the header).
constexpr double ManyTagsOverReadWalk = 300;
constexpr double ManyTagsPeakOverFile = 10;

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

// The writers' floor: the profile's bytes as big-endian 16-bit values into a new buffer, with their
// MD5 for a version 4 profile.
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

uint32_t bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The reader's floor: each tag of the directory byte-swapped as 16-bit values into memory of its
// own, once for the entries that name the same bytes (as the profile's intents of one table share
// one grid), all of them kept until the last is made, then given back, as the profile's tags are
// when it goes. That is the memory traffic of any reader of the profile's 16-bit tables that keeps
// them, and the memory it takes and gives back, fresh memory included.
void tagSwapFloor(const QByteArray& bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    const uint32_t count = size >= 132 ? bigEndian32(in + 128) : 0;
    struct Tag
    {
        size_t offset, length;
        std::vector<uint16_t> values;
    };
    std::vector<Tag> tags;
    tags.reserve(count);
    for (uint32_t k = 0; k < count && 132 + 12 * size_t(k + 1) <= size; ++k) {
        const unsigned char* entry = in + 132 + 12 * size_t(k);
        const size_t offset = bigEndian32(entry + 4), length = bigEndian32(entry + 8);
        if (offset > size || length > size - offset)
            break;
        if (std::any_of(
                tags.begin(), tags.end(), [&](const Tag& t) { return t.offset == offset && t.length == length; }))
            continue;
        tags.push_back({offset, length, std::vector<uint16_t>(length / 2)});
        std::vector<uint16_t>& values = tags.back().values;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = uint16_t(in[offset + 2 * i] << 8 | in[offset + 2 * i + 1]);
    }
    benchmark::DoNotOptimize(tags.data());
    benchmark::ClobberMemory();
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults a call of fn, over calls calls.
template <typename Fn> double faultsPerCall(Fn fn, int calls)
{
    const long before = minorFaults();
    for (int k = 0; k < calls; ++k)
        fn();
    return double(minorFaults() - before) / calls;
}

// The heap states the reader is measured in, each in a fresh process of this program: "fresh",
// glibc's default thresholds (fixed, so that what the process did before, such as reading the
// profile's file, has not raised them) and the heap trimmed, where memory freed at the top of the
// heap past the trim threshold goes back to the system (and a read takes it again, page by page);
// "kept", nothing given back, as a process whose earlier work raised glibc's thresholds has it.
void setHeapState(const char* state)
{
    if (std::strcmp(state, "kept") == 0) {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
    } else {
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        malloc_trim(0);
    }
}

// The child's side: reading from memory over its floor in this process's heap state, then the
// page faults a call of each; prints the ratio, both times in seconds and both fault counts.
int readsChild(const char* state)
{
    const QByteArray& bytes = CMYKBytes();
    if (bytes.isEmpty())
        return 1;
    setHeapState(state);
    auto read = [&] {
        cProfile::ptr_t p(new cProfile);
        benchmark::DoNotOptimize(p->OpenFromMemory(bytes.constData(), bytes.size()));
    };
    auto floor = [&] { tagSwapFloor(bytes); };
    // As BenchVerdict::bestRatio, batches in turn for a quarter second, keeping both best times.
    const auto start = BenchVerdict::Clock::now();
    BenchVerdict::BatchTimer reads(read);
    BenchVerdict::BatchTimer floors(floor);
    for (int round = 1; round < 3 || (round < 64 && BenchVerdict::secondsSince(start) < 0.25); ++round) {
        reads.again(read);
        floors.again(floor);
    }
    const double readSeconds = reads.best(), floorSeconds = floors.best();
    const double ratio = readSeconds / floorSeconds;
    const double readFaults = faultsPerCall(read, 200);
    const double floorFaults = faultsPerCall(floor, 200);
    std::printf("%.6f %.9f %.9f %.3f %.3f\n", ratio, readSeconds, floorSeconds, readFaults, floorFaults);
    return 0;
}

struct ChildReads
{
    double ratio = -1, readSeconds = 0, floorSeconds = 0, readFaults = 0, floorFaults = 0;
};

ChildReads readsInChild(const char* state)
{
    ChildReads r;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return r;
    self[length] = 0;
    const std::string command = "'" + std::string(self) + "' --reads-in " + state;
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return r;
    if (std::fscanf(
            child, "%lf %lf %lf %lf %lf", &r.ratio, &r.readSeconds, &r.floorSeconds, &r.readFaults, &r.floorFaults)
        != 5)
        r.ratio = -1;
    if (pclose(child) != 0)
        r.ratio = -1;
    return r;
}

// Reading from memory over its floor in a heap state (see setHeapState), each iteration a fresh
// process; the verdict on the median ratio, the page faults a read and a floor call beside it.
void BM_ReadFromMemory(benchmark::State& state, const char* heap)
{
    if (CMYKBytes().isEmpty()) {
        state.SkipWithError("resources/cmyk.icc not found");
        return;
    }
    std::vector<ChildReads> runs;
    for (auto _ : state) {
        const ChildReads r = readsInChild(heap);
        if (r.ratio < 0) {
            state.SkipWithError("the child process measured nothing");
            return;
        }
        state.SetIterationTime(r.readSeconds);
        runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(), [](const ChildReads& x, const ChildReads& y) { return x.ratio < y.ratio; });
    const ChildReads& median = runs[runs.size() / 2];
    state.SetBytesProcessed(int64_t(state.iterations()) * CMYKBytes().size());
    state.counters["read_minflt"] = median.readFaults;
    state.counters["floor_minflt"] = median.floorFaults;
    state.counters["floor_us"] = median.floorSeconds * 1e6;
    BenchVerdict::setVerdict(state, "over_tag_swap", median.ratio, BenchVerdict::atMost(ReadOverTagSwap));
}
BENCHMARK_CAPTURE(BM_ReadFromMemory, fresh_heap, "fresh")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ReadFromMemory, kept_heap, "kept")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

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
    // The floor reads the file into a buffer made once, so that its own memory is never fresh.
    std::vector<char> raw(size_t(CMYKBytes().size()));
    BenchVerdict::setVerdict(state, "file_over_memory",
        BenchVerdict::bestRatio(
            [&] {
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->Open(path));
            },
            [&] {
                QFile f(path);
                const qint64 read = f.open(QIODevice::ReadOnly) ? f.read(raw.data(), qint64(raw.size())) : 0;
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->OpenFromMemory(raw.data(), int(read)));
            }),
        BenchVerdict::atMost(FileOverMemory));
}
BENCHMARK(BM_ReadFromFile)->Unit(benchmark::kMicrosecond);

// Reading the profile from a file of 1 GiB, its bytes followed by a sparse tail, over reading it
// from a file of its own: the tail costs nothing, however large (see the header).
void BM_ReadFromLargeFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.icc");
    {
        QFile f(path);
        if (CMYKBytes().isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(CMYKBytes()) != CMYKBytes().size()
            || !f.resize(qint64(1) << 30)) {
            state.SkipWithError("the large file could not be made");
            return;
        }
    }
    for (auto _ : state) {
        cProfile::ptr_t p(new cProfile);
        if (!p->Open(path)) {
            state.SkipWithError("the large file not readable");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * CMYKBytes().size());
    const QString alone = CMYKPath();
    BenchVerdict::setVerdict(state, "large_over_alone",
        BenchVerdict::bestRatio(
            [&] {
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->Open(path));
            },
            [&] {
                cProfile::ptr_t p(new cProfile);
                benchmark::DoNotOptimize(p->Open(alone));
            }),
        BenchVerdict::atMost(LargeOverAlone));
}
BENCHMARK(BM_ReadFromLargeFile)->Unit(benchmark::kMicrosecond);

// A profile of ManyTags private 20-byte tags of its own (an XYZ value each, each at its own
// bytes after the directory), after the CMYK profile's header: what a profile that names many tags
// costs to read and to hold.
constexpr int ManyTags = 100000;

QByteArray ManyTagsBytes()
{
    const QByteArray& cmyk = CMYKBytes();
    if (cmyk.size() < 128)
        return {};
    constexpr int TagBytes = 20;
    const int tableEnd = 132 + 12 * ManyTags;
    QByteArray bytes(tableEnd + TagBytes * ManyTags, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    auto put32 = [](unsigned char* p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    };
    std::memcpy(out, cmyk.constData(), 128);
    put32(out, uint32_t(bytes.size()));
    put32(out + 128, ManyTags);
    for (int k = 0; k < ManyTags; ++k) {
        const uint32_t offset = uint32_t(tableEnd + TagBytes * k);
        put32(out + 132 + 12 * k, 0x70000000u + uint32_t(k)); // no signature the reader knows
        put32(out + 136 + 12 * k, offset);
        put32(out + 140 + 12 * k, TagBytes);
        std::memcpy(out + offset, "XYZ ", 4);
        for (int c = 0; c < 3; ++c)
            put32(out + offset + 8 + 4 * c, uint32_t(k + c) << 8);
    }
    return bytes;
}

// What the process's heap holds, in bytes.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long maxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's side of BM_ReadManyTags: one Open of the file in a fresh process; prints the growth
// of its peak resident memory over the Open and the heap the open profile holds, in bytes.
int manyTagsPeakChild(const char* path)
{
    const QString name = QString::fromLocal8Bit(path);
    const long peakBefore = maxResidentKiB();
    const size_t heapBefore = heapInUse();
    cProfile::ptr_t p(new cProfile);
    if (!p->Open(name))
        return 1;
    const size_t held = heapInUse() - heapBefore;
    std::printf("%ld %zu\n", (maxResidentKiB() - peakBefore) * 1024, held);
    return 0;
}

// Opening the many-tag profile from its file over reading the file's bytes raw (into a buffer made
// once) and walking its directory, checking each entry against the file as the reader does; its
// peak memory (a fresh process's resident peak grown over one Open) and the heap the open profile
// holds beside it (see the header).
void BM_ReadManyTags(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("many_tags.icc");
    const QByteArray bytes = ManyTagsBytes();
    {
        QFile f(path);
        if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            state.SkipWithError("the many-tag profile could not be made");
            return;
        }
    }
    auto open = [&] {
        cProfile::ptr_t p(new cProfile);
        return p->Open(path);
    };
    for (auto _ : state) {
        if (!open()) {
            state.SkipWithError("the many-tag profile not readable");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());

    std::vector<char> raw(size_t(bytes.size()));
    auto floor = [&] {
        QFile f(path);
        const qint64 read = f.open(QIODevice::ReadOnly) ? f.read(raw.data(), qint64(raw.size())) : 0;
        const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
        const uint32_t count = read >= 132 ? bigEndian32(in + 128) : 0;
        uint64_t sum = 0;
        for (uint32_t k = 0; k < count && 132 + 12 * qint64(k + 1) <= read; ++k) {
            const unsigned char* entry = in + 132 + 12 * size_t(k);
            const qint64 offset = bigEndian32(entry + 4), length = bigEndian32(entry + 8);
            if (offset + length > read)
                break;
            sum += bigEndian32(entry) ^ in[offset];
        }
        benchmark::DoNotOptimize(sum);
    };
    const BenchVerdict::TurnTimes t = BenchVerdict::turnTimes(open, floor, 0.5, 9);

    // The peak in a fresh process, where the Open's own memory shows in the resident peak.
    double peakBytes = -1, heldBytes = -1;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        const std::string command
            = "'" + std::string(self) + "' --open-peak '" + QFile::encodeName(path).toStdString() + "'";
        if (std::FILE* child = popen(command.c_str(), "r")) {
            if (std::fscanf(child, "%lf %lf", &peakBytes, &heldBytes) != 2)
                peakBytes = heldBytes = -1;
            if (pclose(child) != 0)
                peakBytes = heldBytes = -1;
        }
    }
    state.counters["open_ms"] = t.mineBest * 1e3;
    state.counters["floor_ms"] = t.floorBest * 1e3;
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["held_B_per_tag"] = heldBytes / ManyTags;
    BenchVerdict::Verdicts verdicts(state);
    verdicts.set("many_tags_over_read_walk", t.ratio, BenchVerdict::atMost(ManyTagsOverReadWalk));
    // A child that measured nothing gives a negative ratio, which the row states as an error.
    verdicts.set("peak_over_file", peakBytes / double(bytes.size()), BenchVerdict::atMost(ManyTagsPeakOverFile));
}
BENCHMARK(BM_ReadManyTags)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// Google Benchmark's own main, and the children's sides of BM_ReadFromMemory and BM_ReadManyTags.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--reads-in") == 0)
        return readsChild(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--open-peak") == 0)
        return manyTagsPeakChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
