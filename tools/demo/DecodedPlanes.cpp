/*
 * Judges a claimed image size, grows an image's planes and spreads decoded interleaved samples
 * over them. GrowPlanes has to make room before PutPixels runs: PutPixels takes the number of
 * colours from the planes present and the alpha from a non-empty alpha plane, and it checks no
 * bounds. Running out of memory comes back as false, not as an exception.
 */
#include "DecodedPlanes.h"

#include "datastorage/channels/DataChannel.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace Vemar::Demo {

std::string SizeProblem(const char* format, int64_t width, int64_t height)
{
    using DataStorage::DataChannel;
    const int64_t side = DataChannel::TileSide;
    const std::string claim = std::string("the ") + format + " file claims " + std::to_string(width) + " x "
        + std::to_string(height) + " pixels";
    if (width <= 0 || height <= 0)
        return claim + ", an empty image";
    // The sides are bounded first, so the tile product is worked out only for sides within
    // MaxSide. Partial tiles count as whole ones: a width of side + 1 takes 2.
    if (width > DataChannel::MaxSide || height > DataChannel::MaxSide
        || (width + side - 1) / side * ((height + side - 1) / side) > DataChannel::MaxTiles)
        return claim + ", more than the image store takes (sides up to " + std::to_string(DataChannel::MaxSide)
            + " pixels, " + std::to_string(DataChannel::MaxTiles * side * side) + " pixels in all)";
    return {};
}

bool GrowPlanes(DemoImage& image, bool withAlpha, int32_t rows) noexcept
{
    // rows is the total wanted, not an addition: 100 pixels by 10 rows at 16 bits makes 2000 bytes
    // a plane.
    const std::size_t bytes = std::size_t(image.width) * std::size_t(rows) * std::size_t(image.bits / 8);
    const std::size_t planes = std::size_t(ChannelsOf(image.model));
    try {
        image.planes.resize(planes);
        for (std::vector<uint8_t>& plane : image.planes)
            plane.resize(bytes);
        if (withAlpha)
            image.alpha.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        // Some planes may have grown by now and others not, so their sizes need not agree.
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

std::string FirstOfSeveral(const std::string& whose, int64_t count, const char* what)
{
    // The wording expects a count of at least 2.
    return "only the first of " + whose + " " + std::to_string(count) + " " + what + " is read; "
        + (count == 2 ? std::string("the other is left out")
                      : "the other " + std::to_string(count - 1) + " are left out");
}

bool Resized(std::vector<uint8_t>& bytes, std::size_t size) noexcept
{
    try {
        // A resize that throws leaves the buffer's size and contents as they were.
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void PutPixels(DemoImage& image, const uint8_t* samples, std::size_t count, std::size_t first, std::size_t step)
{
    const std::size_t colours = image.planes.size();
    const bool alpha = !image.alpha.empty();
    const std::size_t channels = colours + (alpha ? 1 : 0);
    if (image.bits == 8) {
        // With first 4 and step 8 the pixels land at 4, 12, 20.
        for (std::size_t i = 0, at = first; i < count; ++i, at += step) {
            const uint8_t* pixel = samples + i * channels;
            for (std::size_t c = 0; c < colours; ++c)
                image.planes[c][at] = pixel[c];
            if (alpha)
                image.alpha[at] = pixel[colours];
        }
        return;
    }
    // 16 bits: the planes hold each sample in the machine's order.
    auto put = [](std::vector<uint8_t>& plane, std::size_t at, const uint8_t* bigEndian) {
        // Bytes 0x12 0x34 give 0x1234 on any machine; memcpy then stores that in the machine's
        // order without asking for an aligned address.
        const uint16_t v = uint16_t(bigEndian[0] << 8 | bigEndian[1]);
        std::memcpy(&plane[2 * at], &v, 2);
    };
    for (std::size_t i = 0, at = first; i < count; ++i, at += step) {
        const uint8_t* pixel = samples + 2 * i * channels;
        for (std::size_t c = 0; c < colours; ++c)
            put(image.planes[c], at, pixel + 2 * c);
        if (alpha)
            put(image.alpha, at, pixel + 2 * colours);
    }
}

} // namespace Vemar::Demo
