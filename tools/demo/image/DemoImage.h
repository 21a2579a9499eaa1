#pragma once

#include "datastorage/channels/DataChannel.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An image as the demo hands it to Tessaly's side and takes it back: its colour model, 8 or 16
// bits a sample, one channel of samples per colour (16-bit samples in the machine's order), the
// alpha channel when it has one, its embedded profile, and what the file was and what had to be
// changed to get here. The channels are held as Tessaly holds a document's, in the image store's
// tiles: a tile whose samples are all one value is the one shared tile of that value and takes no
// memory of its own, and past the store's memory the least used tiles go to its swap file, so an
// image may be larger than the machine's memory.

namespace Vemar::Demo {

enum class ColourModel
{
    Gray,
    RGB,
    CMYK, // ink amounts: 0 no ink, full scale full ink
};

// The rows a reader has put into an image and not yet stored in its tiles (DecodedPlanes).
struct ArrivingRows;

struct DemoImage
{
    int32_t width = 0;
    int32_t height = 0;
    ColourModel model = ColourModel::RGB;
    int32_t bits = 8;
    std::vector<DataStorage::DataChannel::ptr_t> planes;
    DataStorage::DataChannel::ptr_t alpha; // null when the image is opaque
    bool embeddedProfile = false; // the file carries a profile
    QByteArray iccProfile; // its bytes; empty when the file carries none or they cannot be unpacked
    QByteArray iccProfileName; // the name a PNG file gives it; empty for none
    bool srgb = false; // the file says sRGB without a profile of its own
    int srgbIntent = 0; // the rendering intent it says sRGB with (PNG's sRGB chunk)
    // Chunks of a PNG file besides the profile that say how to take its samples (sBIT, gAMA, cHRM)
    // or how to show them (an eXIf of the orientation alone), fitted to this image's channels,
    // type and body: a PNG result carries them as they stand.
    std::vector<std::pair<std::string, QByteArray>> pngChunks;
    std::string format; // what the file is, e.g. "PNG, gray with alpha, 16 bits a sample"
    std::vector<std::string> conversions; // what the demo changed to hand it on
    // While a reader fills the image; null once it is whole.
    std::shared_ptr<ArrivingRows> arriving;
    // Its reader weighed the bands the rows arrive in (DecodedPlanes) with its decoder's memory,
    // before the decoder took that.
    bool bandsWeighed = false;

    std::size_t pixels() const { return std::size_t(width) * std::size_t(height); }
    std::size_t planeBytes() const { return pixels() * std::size_t(bits / 8); }
    bool hasAlpha() const { return alpha != nullptr; }
    // The colour channels, then the alpha when the image has one.
    std::vector<DataStorage::DataChannel::ptr_t> channels() const
    {
        std::vector<DataStorage::DataChannel::ptr_t> all = planes;
        if (alpha)
            all.push_back(alpha);
        return all;
    }
};

int32_t ChannelsOf(ColourModel model);
const char* NameOf(ColourModel model);

} // namespace Vemar::Demo
