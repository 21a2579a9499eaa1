/*
 * Rearranges the samples of a decoded image, plane by plane. Orient builds each new plane beside
 * the old one: orientPlane walks the places of the output, asks sourceOf which stored pixel
 * belongs there and copies it, and the finished plane then replaces the old. Width and height are
 * exchanged only after the last plane, because every plane is read by the stored size.
 */
#include "ImageOrientation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Vemar::Demo {

namespace {

struct Point
{
    int64_t x;
    int64_t y;
};

// Where pixel (x, y) of the oriented image lies in the stored one of width x height pixels.
Point sourceOf(int orientation, int64_t x, int64_t y, int64_t width, int64_t height)
{
    switch (orientation) {
    case 2:
        return {width - 1 - x, y};
    case 3:
        return {width - 1 - x, height - 1 - y};
    case 4:
        return {x, height - 1 - y};
    case 5:
        return {y, x};
    case 6:
        // A stored image 3 wide and 2 high comes out 2 wide and 3 high. Its pixel (0, 0) is read
        // from (0, 1), the stored bottom left corner, which a clockwise turn brings to the top
        // left.
        return {y, height - 1 - x};
    case 7:
        return {width - 1 - y, height - 1 - x};
    case 8:
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

// The oriented plane, sample by sample of Bytes bytes, in blocks that keep both planes' rows in
// the cache.
template <std::size_t Bytes>
void orientPlane(const uint8_t* from, uint8_t* to, int orientation, int64_t width, int64_t height)
{
    constexpr int64_t kBlock = 64;
    // 5 to 8 exchange the axes, so the target index counts in rows of outWidth, the source index
    // in rows of width.
    const bool turned = orientation >= 5;
    const int64_t outWidth = turned ? height : width;
    const int64_t outHeight = turned ? width : height;
    for (int64_t by = 0; by < outHeight; by += kBlock)
        for (int64_t bx = 0; bx < outWidth; bx += kBlock)
            for (int64_t y = by; y < std::min(by + kBlock, outHeight); ++y)
                for (int64_t x = bx; x < std::min(bx + kBlock, outWidth); ++x) {
                    const Point s = sourceOf(orientation, x, y, width, height);
                    std::memcpy(to + std::size_t(y * outWidth + x) * Bytes,
                        from + std::size_t(s.y * width + s.x) * Bytes, Bytes);
                }
}

} // namespace

bool Orient(DemoImage& image, int orientation) noexcept
{
    if (orientation < 2 || orientation > 8)
        return true;
    const int64_t width = image.width;
    const int64_t height = image.height;
    // Expects width x height samples in the plane, with no padding between rows.
    const auto orient = [&](std::vector<uint8_t>& plane) {
        std::vector<uint8_t> oriented(plane.size());
        if (image.bits == 16)
            orientPlane<2>(plane.data(), oriented.data(), orientation, width, height);
        else
            orientPlane<1>(plane.data(), oriented.data(), orientation, width, height);
        plane.swap(oriented);
    };
    try {
        for (std::vector<uint8_t>& plane : image.planes)
            orient(plane);
        // An empty alpha has no samples to read, so it must not reach orientPlane.
        if (!image.alpha.empty())
            orient(image.alpha);
    } catch (const std::bad_alloc&) {
        // Planes done before the failure are already turned, while the others and the size are
        // not.
        return false;
    }
    if (orientation >= 5)
        std::swap(image.width, image.height);
    return true;
}

std::string OrientationText(int orientation)
{
    switch (orientation) {
    case 2:
        return "mirrored left to right";
    case 3:
        return "turned 180 degrees";
    case 4:
        return "mirrored top to bottom";
    case 5:
        return "mirrored left to right and turned 90 degrees anticlockwise";
    case 6:
        return "turned 90 degrees clockwise";
    case 7:
        return "mirrored left to right and turned 90 degrees clockwise";
    case 8:
        return "turned 90 degrees anticlockwise";
    default:
        return {};
    }
}

} // namespace Vemar::Demo
