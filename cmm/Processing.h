#pragma once

#include "cmm/ColorFormat.h"
#include "cmm/XForm.h"
#include "foundation/RefCounted.h"

#include <cstdint>

// Runs a transform over a run of stored pixels: each pixel is unpacked to a working pixel, passed
// through the transform's evaluation entry and packed. Interleaved 8-bit and 16-bit pixels of a
// transform with the fast path (cXForm::Fast8) go straight through its grid instead, with the same
// results (16-bit ones only at even addresses). A planar word (bit 12) describes planes of
// `count` samples each, one after the other: sample c of pixel p lies c x count + p samples from
// the start. Extra channels (alpha) bypass the transform:
// they are copied as 16-bit values; an output extra channel without an input counterpart comes out
// fully opaque.
//
// In place: in and out may be the same pointer, or out may start before in, when an output pixel
// takes no more bytes than an input pixel (ColorFormat::PixelSize). Every path reads a pixel (or
// a block of pixels) whole before it writes that pixel's output, and writes nothing past it, so
// the run gives exactly the pixels it gives between two buffers. Planar runs give that on the same
// pointer only, with both words planar and of one sample size. Any other overlap (an output that
// starts after its input, a wider output, a planar run with an offset) leaves the output's pixels
// unspecified; nothing outside them is written in any case.

namespace Vemar::CMM {

class cProcessing : public Vemar::RefCounted<Vemar::MultiThreadedLocks>
{
public:
    using ptr_t = Vemar::IntrusivePtr<cProcessing>;

    // Holds the transform (counted); for the colour bridge's processings.
    explicit cProcessing(const cXForm::ptr_t& transform);
    cProcessing(const cProcessing&) = delete;
    cProcessing& operator=(const cProcessing&) = delete;
    ~cProcessing() override;

    // count pixels from in to out; nothing for count <= 0.
    virtual void Process(const void* in, void* out, int count) = 0;

    const cXForm* Transform() const { return transform_ ? transform_ : held_.get(); }

protected:
    // Refers to a transform its creator keeps alive (not counted).
    explicit cProcessing(const cXForm* transform);

private:
    const cXForm* transform_ = nullptr;
    cXForm::ptr_t held_;
};

// The engine's own processing over a transform it keeps alive itself. The format words default to
// the transform's; Precalculate passes its sampling words instead.
class cInternalProcessing : public cProcessing
{
public:
    explicit cInternalProcessing(const cXForm* transform);
    cInternalProcessing(const cXForm* transform, cColorFormat inputFormat, cColorFormat outputFormat);

    // False when a word has no routine or the transform is invalid: Process then does nothing.
    bool IsUsable() const { return usable_; }
    void Process(const void* in, void* out, int count) override;

    cColorFormat InputFormat() const { return inputFormat_; }
    cColorFormat OutputFormat() const { return outputFormat_; }

private:
    cColorFormat inputFormat_;
    UnpackFn unpack_ = nullptr;
    cColorFormat outputFormat_;
    PackFn pack_ = nullptr;
    bool usable_ = false;
};

// The shared loop of every processing: converts count pixels with the given routines.
void ProcessPixels(const cXForm& transform, cColorFormat inputFormat, UnpackFn unpack, cColorFormat outputFormat,
    PackFn pack, const void* in, void* out, int count);

} // namespace Vemar::CMM
