#pragma once

#include "tools/demo/readers/LzwPixelCounter.h"

#include <cstdint>
#include <string>
#include <vector>

// What a GIF file's blocks say before Qt's reader decodes a pixel: its logical screen, where its
// frames lie on it, how many bytes of compressed pixels the first one has, how many pixels they
// give and of which indices (counted, never kept), which index it makes transparent, and whether
// the blocks run whole to the trailer. Qt's reader sets aside its image of the whole screen (4
// bytes a pixel) when it meets the first frame, whatever the frames hold, so the demo weighs the
// screen against the frames and against the memory a decoder may take before Qt reads the file;
// and it fills what a frame's data leave out without a word. Reading thread only.

namespace Vemar::Demo {

struct GifLayout
{
    int64_t width = 0; // the logical screen
    int64_t height = 0;
    int background = 0; // the screen's background index
    int64_t screenPaletteEntries = 0; // of the screen's own palette (at byte 13); 0 when it has none
    int64_t frames = 0;
    // The rectangle that holds every frame, from left, top to right, bottom (exclusive).
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    int64_t firstLeft = 0; // the first frame
    int64_t firstTop = 0;
    int64_t firstWidth = 0;
    int64_t firstHeight = 0;
    int firstFlags = 0; // its descriptor's flags (0x40: its rows stored in four passes, interlaced)
    int64_t firstFlagsAt = 0; // where that byte lies in the file
    int64_t firstBytes = 0; // of its compressed pixels
    int firstCodeBits = 0; // the shortest code of its compressed pixels
    int firstTransparent = -1; // the palette index its graphic control extension makes transparent, or -1
    // The entries of the palette it takes (its own, else the screen's; 0 when there is none), and
    // where that palette lies in the file (-1 for none); whether it is its own.
    int64_t firstPaletteEntries = 0;
    int64_t firstPaletteAt = -1;
    bool firstOwnPalette = false;
    int64_t firstDataAt = 0; // where its sub-blocks of compressed pixels begin
    // What its compressed pixels decode to, as Qt's reader decodes them (LzwPixelCounter): how
    // many of its pixels they give, whether they stop at a code their table does not hold, and of
    // the pixels those whose index lies past the palette (Qt makes them white, but where there is
    // no palette at all it makes those of an index up to the entries the screen's flags count
    // black) and those of the transparent index.
    LzwPixelCount first;
    std::string gap; // empty when the blocks run whole to the trailer; else what is wrong
};

GifLayout ReadGifLayout(const uint8_t* data, int64_t size);

// Empty when Qt's reader may read the file; else why not: a screen that its frames leave mostly
// empty (more than 16 million of its pixels outside all of them), a first frame whose compressed
// pixels cannot hold its size, a screen of more memory than a decoder may take (DecoderMemory;
// with the rows past it of a first frame handed to Qt as a plain one, GifRowOrder), or a first
// frame whose compressed pixels end (or stop making sense) before its last pixel: Qt's
// reader would leave the rest as the screen was, without a word.
std::string GifScreenProblem(const GifLayout& layout);

// Qt's image of a GIF is RGB, with alpha when the first frame has a transparent index: the notes
// that say how its palette became that (an alpha channel all of it opaque where no pixel has the
// transparent index), and what became of indices past it, given whether Qt's image has alpha.
std::vector<std::string> GifPaletteNotes(const GifLayout& layout, bool alpha);

// Qt's image of a GIF is its logical screen: the part of the first frame that lies past the screen
// (a side of no size takes the frames' reach) is left out of it. The note that says so, or that
// the frame lies wholly outside the screen; empty when the frame lies within it.
std::string GifFrameCut(const GifLayout& layout);

} // namespace Vemar::Demo
