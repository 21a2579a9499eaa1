#include "thumbnail/VemarWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

namespace VemarTest {

ByteWriter& ByteWriter::u8(std::uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t v)
{
    for (int i = 0; i < 2; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::f32(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

ByteWriter& ByteWriter::f64(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u64(bits);
}

ByteWriter& ByteWriter::varint(std::uint32_t v)
{
    while (v >= 0x80) {
        u8(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    return u8(static_cast<std::uint8_t>(v));
}

ByteWriter& ByteWriter::name(const std::u16string& units)
{
    for (char16_t unit : units)
        u16(unit);
    return u16(0);
}

ByteWriter& ByteWriter::bytes(const Bytes& more)
{
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

Bytes DirectoryEntries(const std::vector<Chunk>& chunks)
{
    ByteWriter w;
    for (const Chunk& chunk : chunks) {
        const std::uint64_t size = chunk.declaredSize.value_or(chunk.bytes.size());
        std::uint32_t tag = (chunk.id & 0xFFFFFF) | (chunk.extraTagBits & 0x7F000000);
        if (chunk.wideSize) {
            w.u32(tag | 0x80000000u).u64(size);
        } else {
            w.u32(tag).u32(static_cast<std::uint32_t>(size));
        }
    }
    return w.data();
}

Bytes BuildSection(const Bytes& header, const std::vector<Chunk>& chunks)
{
    ByteWriter w;
    w.bytes(header);
    for (const Chunk& chunk : chunks)
        w.bytes(chunk.bytes);
    const Bytes entries = DirectoryEntries(chunks);
    w.bytes(entries);
    w.u32(static_cast<std::uint32_t>(crc32(0L, entries.data(), static_cast<uInt>(entries.size()))));
    w.u32(static_cast<std::uint32_t>(entries.size() + 4));
    return w.data();
}

Bytes BuildDocument(std::uint16_t descriptorIndex, const std::vector<Chunk>& chunks)
{
    ByteWriter header;
    header.u16(descriptorIndex);
    ByteWriter w;
    w.bytes({'V', 'e', 'm', 'a', 'r', '\r', '\n', 0});
    w.bytes(BuildSection(header.data(), chunks));
    return w.data();
}

Bytes ZlibCompress(const Bytes& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

int SampleSize(int elementType)
{
    return elementType < 0 ? 1 << (~elementType) : elementType;
}

namespace {

constexpr int Side = 64;
constexpr int Samples = Side * Side;

double basis(int n, int k)
{
    static const auto table = [] {
        std::vector<double> t(256);
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                t[i * 16 + j] = j == 0 ? 0.25 : std::cos((2 * i + 1) * j * pi / 32.0) * std::sqrt(1.0 / 8.0);
        return t;
    }();
    return table[n * 16 + k];
}

int quantStep(int u, int v)
{
    const int s = u + v;
    return s <= 6 ? 16 + 4 * s : std::min(100, 45 + 5 * (s - 7));
}

double sampleAsLossyValue(int elementType, const Bytes& samples, std::size_t i)
{
    switch (elementType) {
    case -1:
        return samples[i] - 128.0;
    case -2: {
        std::uint16_t v = static_cast<std::uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
        return v / 257.0 - 128.0;
    }
    case -3: {
        float v;
        std::memcpy(&v, &samples[4 * i], 4);
        return v * 255.0 - 128.0;
    }
    case -4: {
        double v;
        std::memcpy(&v, &samples[8 * i], 8);
        return v * 255.0 - 128.0;
    }
    }
    throw std::logic_error("lossy tiles need a sample element type");
}

} // namespace

Bytes LossyCoefficientBytes(const std::vector<std::int8_t>& plane)
{
    Bytes upper;
    Bytes lower;
    for (int block = 0; block < 16; ++block) {
        const int by = block / 4 * 16;
        const int bx = block % 4 * 16;
        const auto at
            = [&](int row, int column) { return static_cast<std::uint8_t>(plane[(by + row) * Side + bx + column]); };
        for (int s = 0; s <= 15; ++s)
            for (int row = s, column = 0; row >= 0; --row, ++column)
                upper.push_back(at(row, column));
        for (int s = 16; s <= 30; ++s)
            for (int row = 15, column = s - 15; column <= 15; --row, ++column)
                lower.push_back(at(row, column));
    }
    upper.insert(upper.end(), lower.begin(), lower.end());
    return upper;
}

Bytes EncodeTile(int codecId, int elementType, const Bytes& samples)
{
    switch (codecId) {
    case 0:
        return samples;
    case 1:
        return ZlibCompress(samples);
    case 2: {
        Bytes withLead;
        withLead.push_back(0);
        withLead.insert(withLead.end(), samples.begin(), samples.end());
        return ZlibCompress(withLead);
    }
    case 3: {
        std::vector<std::int8_t> plane(Samples);
        for (int block = 0; block < 16; ++block) {
            const int by = block / 4 * 16;
            const int bx = block % 4 * 16;
            // Forward transform, rows first: R[y][u] = sum over x of B[x][u] s(y, x), then
            // C[v][u] = sum over y of B[y][v] R[y][u].
            double rows[16][16];
            for (int y = 0; y < 16; ++y) {
                for (int u = 0; u < 16; ++u) {
                    double sum = 0;
                    for (int x = 0; x < 16; ++x)
                        sum += basis(x, u) * sampleAsLossyValue(elementType, samples, (by + y) * Side + bx + x);
                    rows[y][u] = sum;
                }
            }
            for (int v = 0; v < 16; ++v) {
                for (int u = 0; u < 16; ++u) {
                    double sum = 0;
                    for (int y = 0; y < 16; ++y)
                        sum += basis(y, v) * rows[y][u];
                    const double q = std::round(sum / quantStep(u, v));
                    plane[(by + v) * Side + bx + u] = static_cast<std::int8_t>(std::clamp(q, -128.0, 127.0));
                }
            }
        }
        return ZlibCompress(LossyCoefficientBytes(plane));
    }
    }
    throw std::logic_error("unknown codec");
}

Bytes IccProfileChunkBytes(const Bytes& profile)
{
    ByteWriter w;
    w.u32(static_cast<std::uint32_t>(profile.size()));
    if (profile.size() == 4096) {
        Bytes withLead;
        withLead.push_back(0);
        withLead.insert(withLead.end(), profile.begin(), profile.end());
        w.bytes(ZlibCompress(withLead));
    } else {
        w.bytes(ZlibCompress(profile));
    }
    return w.data();
}

Bytes DescriptorSection(const std::optional<Bytes>& profile)
{
    ByteWriter header;
    header.name(u"Background").u32(1).u32(2).u32(3).u8(4).u32(5);
    std::vector<Chunk> chunks;
    chunks.push_back({0x77, Bytes{1, 2, 3}});
    if (profile)
        chunks.push_back({3, IccProfileChunkBytes(*profile)});
    return BuildSection(header.data(), chunks);
}

namespace {

struct Store
{
    int codecId;
    std::vector<Bytes> records;
    std::map<Bytes, std::uint32_t> known;
};

class TileCollector
{
public:
    explicit TileCollector(const DocumentPlan& plan)
        : plan_(plan)
    { }

    // Adds the tile's record and returns (store, index within store).
    std::pair<int, std::uint32_t> add(int codecId, int elementType, const Bytes& samples)
    {
        const int size = SampleSize(elementType);
        Bytes record;
        bool uniform = plan_.constantTiles;
        for (std::size_t i = size; uniform && i < samples.size(); ++i)
            uniform = samples[i] == samples[i % size];
        if (uniform)
            record.assign(samples.begin(), samples.begin() + size);
        else
            record = EncodeTile(codecId, elementType, samples);
        int store = storeFor(codecId);
        Store& s = stores_[store];
        if (plan_.shareTiles) {
            Bytes key = record;
            key.push_back(static_cast<std::uint8_t>(elementType));
            if (auto found = s.known.find(key); found != s.known.end())
                return {store, found->second};
            s.known.emplace(key, static_cast<std::uint32_t>(s.records.size()));
        }
        s.records.push_back(record);
        return {store, static_cast<std::uint32_t>(s.records.size() - 1)};
    }

    std::uint32_t globalIndex(std::pair<int, std::uint32_t> local) const
    {
        std::uint32_t base = 0;
        for (int i = 0; i < local.first; ++i)
            base += static_cast<std::uint32_t>(stores_[i].records.size());
        return base + local.second;
    }

    std::vector<Chunk> chunks() const
    {
        std::vector<Chunk> out;
        for (const Store& s : stores_) {
            ByteWriter w;
            const bool plain = plan_.plainStoreForCodec2 && s.codecId == 2;
            if (!plain)
                w.u8(static_cast<std::uint8_t>(s.codecId));
            for (const Bytes& record : s.records)
                w.u16(static_cast<std::uint16_t>(record.size())).bytes(record);
            out.push_back({plain ? 0x0Du : 0x1Eu, w.data()});
        }
        return out;
    }

private:
    int storeFor(int codecId)
    {
        for (std::size_t i = 0; i < stores_.size(); ++i)
            if (stores_[i].codecId == codecId)
                return static_cast<int>(i);
        stores_.push_back({codecId, {}, {}});
        return static_cast<int>(stores_.size() - 1);
    }

    const DocumentPlan& plan_;
    std::vector<Store> stores_;
};

using TileRefs = std::vector<std::pair<int, std::uint32_t>>;

TileRefs collectTiles(TileCollector& tiles, const ChannelPlan& c)
{
    TileRefs refs;
    if (c.constant)
        return refs;
    const int size = SampleSize(c.elementType);
    const std::uint32_t across = (c.width + Side - 1) / Side;
    const std::uint32_t down = (c.height + Side - 1) / Side;
    for (std::uint32_t ty = 0; ty < down; ++ty) {
        for (std::uint32_t tx = 0; tx < across; ++tx) {
            // Beyond the channel's edge the tile repeats the edge samples, which keeps lossy blocks
            // smooth there.
            Bytes tile(static_cast<std::size_t>(Samples) * size, 0);
            for (std::uint32_t y = 0; y < Side; ++y) {
                const std::uint32_t sy = std::min(ty * Side + y, c.height - 1);
                for (std::uint32_t x = 0; x < Side; ++x) {
                    const std::uint32_t sx = std::min(tx * Side + x, c.width - 1);
                    std::memcpy(&tile[(static_cast<std::size_t>(y) * Side + x) * size],
                        &c.samples[(static_cast<std::size_t>(sy) * c.width + sx) * size], size);
                }
            }
            refs.push_back(tiles.add(c.codecId, c.elementType, tile));
        }
    }
    return refs;
}

Bytes channelChunk(const ChannelPlan& c, const TileCollector& tiles, const TileRefs& refs)
{
    ByteWriter w;
    w.u32(c.width).u32(c.height).i8(static_cast<std::int8_t>(c.elementType));
    if (!c.legacy)
        w.u8(c.constant ? 'M' : 'T');
    if (c.constant) {
        w.bytes(c.constantSample);
    } else {
        for (const auto& ref : refs)
            w.varint(tiles.globalIndex(ref));
    }
    return w.data();
}

Bytes imageSection(const ImagePlan& image, const TileCollector& tiles, const std::vector<TileRefs>& refs)
{
    std::vector<const ChannelPlan*> ordered;
    std::uint32_t mask = image.extraMaskBits;
    for (const ChannelPlan& c : image.channels) {
        ordered.push_back(&c);
        mask |= 1u << c.id;
    }
    std::vector<std::size_t> order(image.channels.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return image.channels[a].id < image.channels[b].id; });
    std::vector<Chunk> chunks;
    chunks.push_back({0x55, Bytes{9, 9}}); // an unknown chunk the reader passes over
    for (std::size_t i : order) {
        const ChannelPlan& c = image.channels[i];
        chunks.push_back({c.legacy ? 2u : 25u, channelChunk(c, tiles, refs[i])});
    }
    ByteWriter header;
    header.u32(mask);
    return BuildSection(header.data(), chunks);
}

} // namespace

Bytes WriteDocument(const DocumentPlan& plan)
{
    TileCollector tiles(plan);
    std::vector<TileRefs> fullRefs;
    for (const ChannelPlan& c : plan.full.channels)
        fullRefs.push_back(collectTiles(tiles, c));
    std::vector<TileRefs> previewRefs;
    if (plan.preview) {
        for (const ChannelPlan& c : plan.preview->channels)
            previewRefs.push_back(collectTiles(tiles, c));
    }

    std::vector<Chunk> chunks = tiles.chunks();
    const int selected = plan.descriptorIndex < plan.descriptorCount ? plan.descriptorIndex : 0;
    for (int i = 0; i < plan.descriptorCount; ++i)
        chunks.push_back({0x80000D, DescriptorSection(i == selected ? plan.profile : std::optional<Bytes>())});
    if (plan.preview)
        chunks.push_back({0x800013, imageSection(*plan.preview, tiles, previewRefs)});
    if (plan.previewPicture)
        chunks.push_back({0x800003, *plan.previewPicture});
    if (!plan.full.channels.empty())
        chunks.push_back({0x800001, imageSection(plan.full, tiles, fullRefs)});
    return BuildDocument(plan.descriptorIndex, chunks);
}

Bytes PatternSamples(int elementType, std::uint32_t width, std::uint32_t height, int seed)
{
    ByteWriter w;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double v = 0.5 + 0.4 * std::sin(x * 0.05 + seed) * std::cos(y * 0.07 + seed * 0.3);
            switch (elementType) {
            case -1:
                w.u8(static_cast<std::uint8_t>(std::lround(v * 255)));
                break;
            case -2:
                w.u16(static_cast<std::uint16_t>(std::lround(v * 65535)));
                break;
            case -3:
                w.f32(static_cast<float>(v));
                break;
            case -4:
                w.f64(v);
                break;
            default:
                for (int i = 0; i < elementType; ++i)
                    w.u8(static_cast<std::uint8_t>(x + y + i + seed));
            }
        }
    }
    return w.data();
}

Bytes OneSample(int elementType, double value)
{
    ByteWriter w;
    switch (elementType) {
    case -1:
        w.u8(static_cast<std::uint8_t>(value));
        break;
    case -2:
        w.u16(static_cast<std::uint16_t>(value));
        break;
    case -3:
        w.f32(static_cast<float>(value));
        break;
    case -4:
        w.f64(value);
        break;
    default:
        for (int i = 0; i < elementType; ++i)
            w.u8(static_cast<std::uint8_t>(value));
    }
    return w.data();
}

} // namespace VemarTest
