#pragma once

#include "thumbnail/render/ThumbnailBitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vemar::Glimmet {

// A bitmap in memory, for platforms without device-independent bitmaps (tests and benchmarks).
class MemoryBitmap : public BitmapSurface
{
public:
    MemoryBitmap(std::int32_t width, std::int32_t height)
        : pixels_(std::size_t(width) * std::size_t(height) * 4)
    { }

    std::uint8_t* pixels() override { return pixels_.data(); }
    std::size_t byteCount() const { return pixels_.size(); }

private:
    std::vector<std::uint8_t> pixels_;
};

} // namespace Vemar::Glimmet
