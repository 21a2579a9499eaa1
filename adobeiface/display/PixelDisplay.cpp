#include "adobeiface/display/PixelDisplay.h"

#include "adobeiface/colorservices/ColorConversion.h"
#include "adobeiface/interface/ColorServices.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Vemar::AdobeIFace {
namespace {

// The newest pixel-map version this host knows.
constexpr int32_t kNewestPixelMapVersion = 2;

// The most pixels one display call stages (3 bytes each).
constexpr int64_t kMaxPicturePixels = INT32_MAX / 3;

// The selection: bounds and srcRect intersected, in the map's coordinates (64-bit, as both come
// from the plug-in); empty when either side is 0 or less.
struct Selection
{
    int64_t left = 0;
    int64_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

Selection SelectionOf(const PSPixelMap& map, const VRect& srcRect)
{
    Selection s;
    s.left = std::max<int64_t>(map.bounds.left, srcRect.left);
    s.top = std::max<int64_t>(map.bounds.top, srcRect.top);
    s.width = std::min<int64_t>(map.bounds.right, srcRect.right) - s.left;
    s.height = std::min<int64_t>(map.bounds.bottom, srcRect.bottom) - s.top;
    return s;
}

// The light and dark squares under a transparent pixel, 8 x 8 pixels each, shifted by the phase.
uint8_t Checkerboard(int64_t row, int64_t col)
{
    return ((row ^ col) & 8) != 0 ? 204 : 255;
}

} // namespace

bool DisplayModeOf(int32_t imageMode, DisplayModeShape& shape)
{
    struct Row
    {
        int32_t mode;
        DisplayModeShape shape;
    };
    static constexpr Row kModes[] = {
        {kImageModeGrayScale, {1, kColorSpaceGray, 1}},
        {kImageModeRGBColor, {1, kColorSpaceRGB, 3}},
        {kImageModeCMYKColor, {1, kColorSpaceCMYK, 4}},
        {kImageModeLabColor, {1, kColorSpaceLab, 3}},
        {kImageModeGray16, {2, kColorSpaceGray, 1}},
        {kImageModeRGB48, {2, kColorSpaceRGB, 3}},
        {kImageModeLab48, {2, kColorSpaceLab, 3}},
        {kImageModeCMYK64, {2, kColorSpaceCMYK, 4}},
        {kImageModeRGB96, {4, kColorSpaceRGB, 3}},
        {kImageModeGray32, {4, kColorSpaceGray, 1}},
    };
    for (const Row& row : kModes) {
        if (row.mode == imageMode) {
            shape = row.shape;
            return true;
        }
    }
    return false;
}

int32_t RenderPixelMap(
    const PSPixelMap& map, const VRect& srcRect, DisplayPicture& picture, const DisplayRegion* visible)
{
    picture = DisplayPicture();
    DisplayModeShape shape;
    if (map.version < 0 || map.version > kNewestPixelMapVersion || !DisplayModeOf(map.imageMode, shape)
        || map.baseAddr == nullptr)
        return kResultParamErr;
    // Masks apply only when the first one has data: a map whose first mask has none is drawn as
    // if it had no masks. A later mask without data could not be applied and is refused.
    std::vector<const PSPixelMask*> masks;
    if (map.version >= 1 && map.masks != nullptr && map.masks->maskData != nullptr) {
        for (const PSPixelMask* mask = map.masks; mask != nullptr; mask = mask->next) {
            if (mask->maskData == nullptr || masks.size() == size_t(kMaxPixelMasks))
                return kResultParamErr;
            masks.push_back(mask);
        }
    }
    const Selection selection = SelectionOf(map, srcRect);
    if (selection.empty())
        return kResultNoError;
    // The region drawn, relative to the selection's corner.
    int64_t regionLeft = 0;
    int64_t regionTop = 0;
    int64_t regionWidth = selection.width;
    int64_t regionHeight = selection.height;
    if (visible != nullptr) {
        regionLeft = std::max<int64_t>(0, visible->left);
        regionTop = std::max<int64_t>(0, visible->top);
        regionWidth = std::min<int64_t>(selection.width, int64_t(visible->left) + visible->width) - regionLeft;
        regionHeight = std::min<int64_t>(selection.height, int64_t(visible->top) + visible->height) - regionTop;
        if (regionWidth <= 0 || regionHeight <= 0)
            return kResultNoError;
    }
    // A picture beyond what one call may stage (a surface the plug-in describes larger than any
    // screen) is not drawn.
    if (regionWidth > kMaxPicturePixels / regionHeight || regionWidth > INT32_MAX / 16)
        return kResultFailure;
    // The selection's corner inside the map: rows and columns from bounds' top-left corner.
    const int64_t rowOffset = selection.top - map.bounds.top + regionTop;
    const int64_t colOffset = selection.left - map.bounds.left + regionLeft;
    const int32_t d = shape.sampleBytes;
    const int32_t n = shape.planes;
    const auto* base = static_cast<const uint8_t*>(map.baseAddr);

    std::vector<uint8_t> rgb(size_t(regionWidth) * size_t(regionHeight) * 3);
    std::vector<uint8_t> samples(size_t(regionWidth) * size_t(n) * size_t(d));
    ColorConversionRequest request;
    request.sourceSpace = shape.space;
    request.sourceSampleSize = d;
    request.targetSpace = kColorSpaceRGB;
    request.targetSampleSize = 1;
    request.count = int32_t(regionWidth);
    for (int64_t r = 0; r < regionHeight; ++r) {
        uint8_t* out = samples.data();
        for (int64_t x = 0; x < regionWidth; ++x) {
            for (int32_t p = 0; p < n; ++p) {
                const uint8_t* in = base + int64_t(p) * map.planeBytes + (rowOffset + r) * int64_t(map.rowBytes)
                    + (colOffset + x) * int64_t(map.colBytes);
                std::memcpy(out, in, size_t(d));
                out += d;
            }
        }
        uint8_t* row = rgb.data() + size_t(r) * size_t(regionWidth) * 3;
        // 8-bit RGB is the picture as it is; every other map (16-bit and float RGB too) converts.
        if (!ConvertColorSpace(samples.data(), uint32_t(samples.size()), row, uint32_t(regionWidth * 3), request))
            return kResultFailure;
    }

    if (!masks.empty()) {
        for (int64_t r = 0; r < regionHeight; ++r) {
            uint8_t* pixel = rgb.data() + size_t(r) * size_t(regionWidth) * 3;
            for (int64_t x = 0; x < regionWidth; ++x, pixel += 3) {
                float alpha = 1.0f;
                for (const PSPixelMask* mask : masks) {
                    const auto* data = static_cast<const uint8_t*>(mask->maskData);
                    uint8_t v
                        = data[(rowOffset + r) * int64_t(mask->rowBytes) + (colOffset + x) * int64_t(mask->colBytes)];
                    if (mask->maskDescription == kPixelMaskInverted)
                        v = uint8_t(255 - v);
                    alpha *= float(v) / 255.0f;
                }
                const float board = float(Checkerboard(
                    int64_t(map.maskPhaseRow) + regionTop + r, int64_t(map.maskPhaseCol) + regionLeft + x));
                for (int k = 0; k < 3; ++k)
                    pixel[k] = uint8_t(int32_t(float(pixel[k]) * alpha + (1.0f - alpha) * board));
            }
        }
    }
    picture.width = int32_t(regionWidth);
    picture.height = int32_t(regionHeight);
    picture.rgb = std::move(rgb);
    return kResultNoError;
}

int32_t DisplayPixelMap(
    const PSPixelMap* source, const VRect* srcRect, int32_t dstRow, int32_t dstCol, DisplaySurface* surface)
{
    if (source == nullptr || srcRect == nullptr || surface == nullptr)
        return kResultParamErr;
    if (surface->version != kDisplaySurfaceVersion
        || (surface->pixelFormat != kDisplaySurfaceBGR24 && surface->pixelFormat != kDisplaySurfaceBGRA32)
        || surface->width < 0 || surface->height < 0)
        return kResultParamErr;
    const int32_t pixelBytes = surface->pixelFormat / 8;
    if ((surface->width > 0 && surface->height > 0)
        && (surface->pixels == nullptr || int64_t(surface->rowBytes) < int64_t(surface->width) * pixelBytes))
        return kResultParamErr;

    // Only the part of the selection that lands on the surface is built.
    const Selection selection = SelectionOf(*source, *srcRect);
    DisplayRegion visible;
    const int64_t left = std::max<int64_t>(0, -int64_t(dstCol));
    const int64_t top = std::max<int64_t>(0, -int64_t(dstRow));
    const int64_t right = std::min<int64_t>(selection.width, int64_t(surface->width) - dstCol);
    const int64_t bottom = std::min<int64_t>(selection.height, int64_t(surface->height) - dstRow);
    visible.left = int32_t(std::min<int64_t>(left, INT32_MAX));
    visible.top = int32_t(std::min<int64_t>(top, INT32_MAX));
    visible.width = int32_t(std::clamp<int64_t>(right - left, 0, INT32_MAX));
    visible.height = int32_t(std::clamp<int64_t>(bottom - top, 0, INT32_MAX));

    DisplayPicture picture;
    const int32_t result = RenderPixelMap(*source, *srcRect, picture, &visible);
    if (result != kResultNoError || picture.width == 0)
        return result;
    for (int32_t r = 0; r < picture.height; ++r) {
        uint8_t* out = surface->pixels + (int64_t(dstRow) + visible.top + r) * int64_t(surface->rowBytes)
            + (int64_t(dstCol) + visible.left) * pixelBytes;
        const uint8_t* in = picture.rgb.data() + size_t(r) * size_t(picture.width) * 3;
        for (int32_t x = 0; x < picture.width; ++x, in += 3, out += pixelBytes) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (pixelBytes == 4)
                out[3] = 255;
        }
    }
    return kResultNoError;
}

} // namespace Vemar::AdobeIFace
