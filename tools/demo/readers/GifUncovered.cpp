#include "tools/demo/readers/GifUncovered.h"

#include "tools/demo/readers/LzwPixelCounter.h"

#include <algorithm>
#include <vector>

namespace Vemar::Demo {

namespace {

constexpr uint8_t kInterlaced = 0x40;
// Where the screen's palette lies, right after the screen's descriptor.
constexpr int64_t kScreenPaletteAt = 13;
// Qt's colour of an index past the palette: white, transparent.
constexpr QRgb kPastPalette = 0x00FFFFFF;

// The palette entry index of the palette at paletteAt, opaque; past when there is no such entry.
QRgb paletteColour(const uint8_t* data, int64_t size, int64_t paletteAt, int64_t entries, int index, QRgb past)
{
    if (paletteAt < 0 || index >= entries || paletteAt + 3 * int64_t(index) + 3 > size)
        return past;
    const uint8_t* c = data + paletteAt + 3 * int64_t(index);
    return qRgb(c[0], c[1], c[2]);
}

// What Qt fills with once the palette it fills from has been read.
QRgb fillColour(const GifLayout& layout, const uint8_t* data, int64_t size)
{
    if (layout.firstTransparent >= 0)
        return paletteColour(
                   data, size, layout.firstPaletteAt, layout.firstPaletteEntries, layout.firstTransparent, kPastPalette)
            & kPastPalette;
    if (layout.screenPaletteEntries == 0)
        return qRgb(0, 0, 0);
    return paletteColour(
        data, size, kScreenPaletteAt, layout.screenPaletteEntries, layout.background, qRgb(255, 255, 255));
}

// For each row the first frame stores, in order, the row below its top where Qt places it: in
// passes where Qt reads the frame interlaced, else one below the other.
std::vector<int64_t> placedRows(const GifLayout& layout, const GifRowPlan& plan)
{
    if ((layout.firstFlags & kInterlaced) != 0 && plan.changes.empty())
        return InterlacedRowOrder(layout.firstHeight);
    std::vector<int64_t> rows(std::size_t(layout.firstHeight));
    for (std::size_t row = 0; row < rows.size(); ++row)
        rows[row] = int64_t(row);
    return rows;
}

// The first frame's pixels of its transparent index set to fill, found by decoding its indices
// again from the file.
void fillTransparentPixels(
    QImage& image, const GifLayout& layout, const GifRowPlan& plan, const uint8_t* data, int64_t size, QRgb fill)
{
    const std::vector<int64_t> rows = placedRows(layout, plan);
    LzwFrame frame;
    frame.minimumCodeSize = layout.firstCodeBits - 1;
    frame.pixels = layout.firstWidth * layout.firstHeight;
    frame.paletteEntries = int(layout.firstPaletteEntries);
    frame.transparentIndex = layout.firstTransparent;
    LzwPixelCounter counter(frame);
    int64_t pixel = 0;
    counter.setIndexSink([&](const uint8_t* indices, int64_t count) {
        for (int64_t i = 0; i < count; ++i, ++pixel) {
            if (indices[i] != layout.firstTransparent)
                continue;
            const int64_t x = layout.firstLeft + pixel % layout.firstWidth;
            const int64_t y = layout.firstTop + rows[std::size_t(pixel / layout.firstWidth)];
            if (x < image.width() && y < image.height())
                reinterpret_cast<QRgb*>(image.scanLine(int(y)))[x] = fill;
        }
    });
    for (int64_t at = layout.firstDataAt; at < size && data[at] != 0; at += 1 + data[at])
        counter.feed(data + at + 1, std::min<int64_t>(data[at], size - at - 1));
}

} // namespace

void FillWhatGifFrameLeaves(
    QImage& image, const GifLayout& layout, const GifRowPlan& plan, const uint8_t* data, int64_t size)
{
    if (layout.frames == 0 || !layout.firstOwnPalette || image.isNull() || image.depth() != 32
        || layout.firstWidth <= 0 || layout.firstHeight <= 0)
        return;
    const int64_t width = image.width();
    const int64_t height = image.height();
    // Qt fills only where the frame leaves part of its screen.
    if (layout.firstLeft == 0 && layout.firstTop == 0 && layout.firstWidth >= width && layout.firstHeight >= height)
        return;
    const QRgb fill = fillColour(layout, data, size);
    const int64_t left = std::min(layout.firstLeft, width);
    const int64_t right = std::clamp(layout.firstLeft + layout.firstWidth, left, width);
    const int64_t top = layout.firstTop;
    const int64_t bottom = layout.firstTop + layout.firstHeight;
    for (int64_t y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        if (y < top || y >= bottom) {
            std::fill(line, line + width, fill);
            continue;
        }
        std::fill(line, line + left, fill);
        std::fill(line + right, line + width, fill);
    }
    if (layout.firstTransparent >= 0)
        fillTransparentPixels(image, layout, plan, data, size, fill);
}

} // namespace Vemar::Demo
