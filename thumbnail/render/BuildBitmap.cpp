/*
 * Turns separate 8-bit channel planes into one interleaved blue, green, red, alpha bitmap, a row
 * at a time. BuildBitmap charges the memory account, has the platform make the bitmap and then
 * takes one of two ways: PathOf names the channels of the colour model and DrawTransformed sends
 * them through a colour transform, or CopyRgb moves RGB samples over unchanged. Both fetch samples
 * with ReadRows into buffers reused from row to row. A row that cannot be read or translated is
 * skipped and keeps what the new bitmap held.
 */
#include "thumbnail/render/BuildBitmap.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Vemar::Glimmet {

namespace {

struct ModelPath
{
    ColourType type;
    // A channel's position here becomes its index in ColourWords::words, so the order must be the
    // one the colour type expects.
    std::vector<int> channels;
};

// On false the path is left untouched, so it may be used only after true.
bool PathOf(ColorModel model, ModelPath& path)
{
    switch (model) {
    case ColorModel::Rgb:
        path = {ColourType::Rgb, {ThumbnailImage::Red, ThumbnailImage::Green, ThumbnailImage::Blue}};
        return true;
    case ColorModel::Lab:
        path = {ColourType::Lab, {ThumbnailImage::LabL, ThumbnailImage::LabA, ThumbnailImage::LabB}};
        return true;
    case ColorModel::Cmyk:
        path = {ColourType::Cmyk,
            {ThumbnailImage::Cyan, ThumbnailImage::Magenta, ThumbnailImage::Yellow, ThumbnailImage::Black}};
        return true;
    case ColorModel::Gray:
        path = {ColourType::Gray, {ThumbnailImage::Gray}};
        return true;
    default:
        return false;
    }
}

// Reads row y of each channel of the path as 8-bit samples; false when one is not 8-bit.
bool ReadRows(const ThumbnailImage& image, const ModelPath& path, std::int32_t y,
    std::vector<std::vector<std::uint8_t>>& rows)
{
    // The caller supplies one buffer per channel, each a full row wide. A false return can leave
    // earlier buffers already overwritten, so the whole row has to be dropped.
    for (std::size_t c = 0; c < path.channels.size(); ++c) {
        if (!image.channel(path.channels[c])->readRow(y, rows[c].data()))
            return false;
    }
    return true;
}

void DrawTransformed(const ThumbnailImage& image, const ModelPath& path, ColourTransform& transform,
    std::uint8_t* pixels)
{
    const auto width = static_cast<std::size_t>(image.width());
    std::vector<std::vector<std::uint8_t>> rows(path.channels.size(), std::vector<std::uint8_t>(width));
    std::vector<std::uint8_t> alpha(width);
    std::vector<ColourWords> input(width);
    std::vector<ColourWords> output(width);
    for (std::int32_t y = 0; y < image.height(); ++y) {
        if (!ReadRows(image, path, y, rows))
            continue;
        image.readAlphaRow(y, alpha.data());
        for (std::size_t x = 0; x < width; ++x) {
            // Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535, and 128
            // becomes 32896, which a shift by 8 turns back into 128. Gray fills only the first
            // word; the others stay zero.
            for (std::size_t c = 0; c < rows.size(); ++c)
                input[x].words[c] = static_cast<std::uint16_t>(rows[c][x] * 257);
        }
        if (!transform.translateToRgb(input.data(), width, path.type, output.data()))
            continue;
        std::uint8_t* out = pixels + std::size_t(y) * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            // The words come back as red, green, blue while the bitmap stores blue first, hence
            // the reversed indexes.
            out[0] = static_cast<std::uint8_t>(output[x].words[2] >> 8);
            out[1] = static_cast<std::uint8_t>(output[x].words[1] >> 8);
            out[2] = static_cast<std::uint8_t>(output[x].words[0] >> 8);
            out[3] = alpha[x];
        }
    }
}

void CopyRgb(const ThumbnailImage& image, std::uint8_t* pixels)
{
    const auto width = static_cast<std::size_t>(image.width());
    ModelPath path;
    // The result needs no check, because PathOf has a case for Rgb.
    PathOf(ColorModel::Rgb, path);
    std::vector<std::vector<std::uint8_t>> rows(3, std::vector<std::uint8_t>(width));
    std::vector<std::uint8_t> alpha(width);
    for (std::int32_t y = 0; y < image.height(); ++y) {
        if (!ReadRows(image, path, y, rows))
            continue;
        image.readAlphaRow(y, alpha.data());
        std::uint8_t* out = pixels + std::size_t(y) * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            out[0] = rows[2][x];
            out[1] = rows[1][x];
            out[2] = rows[0][x];
            out[3] = alpha[x];
        }
    }
}

} // namespace

ThumbnailBitmap BuildBitmap(const ThumbnailImage& image, const std::shared_ptr<const ColourProfile>& source,
    RenderPlatform& platform, TileReader& account)
{
    ThumbnailBitmap bitmap;
    if (image.width() < 1 || image.height() < 1)
        return bitmap;
    // Computed in 64 bits: a stored preview is drawn at its own size, which 32 bits cannot always hold.
    account.reserveMemory(std::uint64_t(image.width()) * std::uint64_t(image.height()) * 4);
    bitmap.surface = platform.createBitmap(image.width(), image.height());
    if (!bitmap.surface)
        return bitmap;
    // The size is set only once a surface exists, so a failed creation returns 0 x 0.
    bitmap.width = image.width();
    bitmap.height = image.height();
    std::uint8_t* pixels = bitmap.surface->pixels();
    // A surface without a pixel pointer is still returned with its size, only not drawn into.
    if (pixels == nullptr)
        return bitmap;

    const ColorModel model = image.colorModel();
    const std::shared_ptr<const ColourProfile> standard = source ? platform.colour().standardProfile() : nullptr;
    // When the sRGB profile cannot be opened, an RGB image still gets the plain copy below; a
    // refused transform does not fall back to it.
    if (source && standard) {
        ModelPath path;
        const std::unique_ptr<ColourTransform> transform = platform.colour().createTransform(*source, *standard);
        if (transform && PathOf(model, path))
            DrawTransformed(image, path, *transform, pixels);
    } else if (model == ColorModel::Rgb) {
        CopyRgb(image, pixels);
    }
    return bitmap;
}

} // namespace Vemar::Glimmet
