#pragma once

#include "DemoImage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the demo's own readers (PNG, JPEG, netpbm) fill an image: a size a header claims is checked
// against what the image store accepts before anything is allocated, and the planes grow as rows
// actually decode, so that a small file claiming a huge size costs no more memory than its data.
// Used on the reading thread only.

namespace Vemar::Demo {

// What a reader says when the machine's memory runs out before the image is whole.
constexpr const char* kImageDoesNotFit = "the image does not fit in this machine's memory";

// Empty when a width x height image fits the image store; else why not, for a file of the named
// format ("PNG", ...).
std::string SizeProblem(const char* format, int64_t width, int64_t height);

// Makes room for rows rows in every plane of the image (its colour planes as its model says, the
// alpha plane when withAlpha); false when memory runs out, after which the image is to be dropped.
bool GrowPlanes(DemoImage& image, bool withAlpha, int32_t rows) noexcept;

// The note for a file of which only the first of count frames or images (what) is read, e.g.
// "only the first of the GIF's 3 frames is read; the other 2 are left out".
std::string FirstOfSeveral(const std::string& whose, int64_t count, const char* what);

// Resizes a buffer; false when memory runs out. For the frames that a decoder's error handler
// jumps back to, which no exception may leave.
bool Resized(std::vector<uint8_t>& bytes, std::size_t size) noexcept;

// Puts count pixels of interleaved samples (the colours, then the alpha when the image has a
// plane for it; 8 bits, or 16 bits with the high byte first as PNG and netpbm files hold them)
// at the pixels first, first + step, first + 2 step, ... of the planes, which must have room.
void PutPixels(DemoImage& image, const uint8_t* samples, std::size_t count, std::size_t first, std::size_t step);

} // namespace Vemar::Demo
