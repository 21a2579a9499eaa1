#pragma once

#include <cstdint>

// The colour format word: a 32-bit description of a caller's run of interleaved pixels, and the
// routines that move one stored pixel to and from the engine's 16-bit working pixel.
//
//   bits 0-2   bytes per sample: 1 = 8-bit, 2 = 16-bit, 0 = 32-bit float (3 to 7 are refused)
//   bits 3-6   colour channels (0 to 15)
//   bits 7-9   extra channels, e.g. alpha (0 to 7)
//   bit 10     all samples of a pixel in reversed order
//   bit 11     the last sample moves to the front (alpha first)
//   bit 12     planar (planes of the run's pixel count each, see Processing.h)
//   bit 13     flavour: not looked at
//   bits 16-20 colour-space code (Signatures.h), 0 = unspecified
//
// A working pixel is 16 unsigned 16-bit slots: the colour channels padded to three (one channel is
// replicated into slots 0-2), then the extra channels. A routine reads or writes exactly the samples
// the word gives for one pixel and nothing past them.

namespace Vemar::CMM {

using cColorFormat = uint32_t;

constexpr int MaxWorkingSlots = 16;

constexpr cColorFormat FMT_NAMED_COLOR_INDEX = 0x0A;
constexpr cColorFormat FMT_LAB_16 = 0x4001A;
constexpr cColorFormat FMT_LAB_FLOAT = 0x40018;
constexpr cColorFormat FMT_CMYK_16 = 0x80022;

namespace ColorFormat {

constexpr int Bytes(cColorFormat f) { return int(f & 7u); }
constexpr int Channels(cColorFormat f) { return int((f >> 3) & 15u); }
constexpr int Extra(cColorFormat f) { return int((f >> 7) & 7u); }
constexpr bool Reversed(cColorFormat f) { return (f >> 10) & 1u; }
constexpr bool ExtraFirst(cColorFormat f) { return (f >> 11) & 1u; }
constexpr bool Planar(cColorFormat f) { return (f >> 12) & 1u; }
constexpr bool Flavor(cColorFormat f) { return (f >> 13) & 1u; }
constexpr int Space(cColorFormat f) { return int((f >> 16) & 31u); }
constexpr int Samples(cColorFormat f) { return Channels(f) + Extra(f); }
// Bytes of one stored sample (float words store 4).
constexpr int SampleSize(cColorFormat f) { return Bytes(f) == 0 ? 4 : Bytes(f); }
constexpr int PixelSize(cColorFormat f) { return Samples(f) * SampleSize(f); }
// The first working slot of the extra channels.
constexpr int ExtraSlot(cColorFormat f) { return Channels(f) == 1 ? 3 : Channels(f); }

constexpr cColorFormat Make(int space, int channels, int bytes, int extra = 0, bool reversed = false,
    bool extraFirst = false)
{
    return (cColorFormat(space & 31) << 16) | (extraFirst ? 0x800u : 0u) | (reversed ? 0x400u : 0u)
        | (cColorFormat(extra & 7) << 7) | (cColorFormat(channels & 15) << 3) | cColorFormat(bytes & 7);
}

// n 16-bit channels without a colour space: the words of the engine's own sampling.
constexpr cColorFormat Device16(int n)
{
    return cColorFormat((n & 15) * 8 + 2);
}

} // namespace ColorFormat

// stored pixel -> working pixel; returns the stored pointer advanced by n samples.
using UnpackFn = const uint8_t* (*)(const uint8_t* stored, uint16_t* working, int n);
// working pixel -> stored pixel; returns the stored pointer advanced by n samples.
using PackFn = uint8_t* (*)(const uint16_t* working, uint8_t* stored, int n);

// The routine for a word, or nullptr (a critical "Unsupported bytes size: %d\n" for 3 to 7 bytes).
// A word with one colour channel always gets a routine that replicates the channel into slots 0-2
// and keeps its extras from slot 3, whatever its layout bits.
UnpackFn SelectUnpackRoutine(cColorFormat format);
PackFn SelectPackRoutine(cColorFormat format);

// The four layouts of 8-bit and 16-bit samples in the form of the float Lab routines: samples in
// the places the float Lab routines give them, but only those from the fourth working position on
// are converted; unpacking leaves working slots 0-2 as they are, packing writes the first three
// samples as 0. No selector returns them.
const uint8_t* Unpack8Lab(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack8LabReversed(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack8LabExtraFirst(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack8LabReversedExtraFirst(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack16Lab(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack16LabReversed(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack16LabExtraFirst(const uint8_t* stored, uint16_t* working, int n);
const uint8_t* Unpack16LabReversedExtraFirst(const uint8_t* stored, uint16_t* working, int n);
uint8_t* Pack8Lab(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack8LabReversed(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack8LabExtraFirst(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack8LabReversedExtraFirst(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack16Lab(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack16LabReversed(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack16LabExtraFirst(const uint16_t* working, uint8_t* stored, int n);
uint8_t* Pack16LabReversedExtraFirst(const uint16_t* working, uint8_t* stored, int n);

// The word fits the working pixel and has a supported sample size; otherwise a critical message
// naming what is wrong, and false.
bool IsSupportedColorFormat(cColorFormat format);

// One sample's conversions, also used by the tests as the reference.
uint16_t UnpackFloatSample(float s);
float PackFloatSample(uint16_t v);

} // namespace Vemar::CMM
