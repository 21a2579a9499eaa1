#pragma once

#include "cmm/ColorFormat.h"
#include "cmm/XForm.h"

#include <cstdint>

// The colour engine's 8-bit run path, taken by both kinds of colour processor for the word pairs
// on which the engine's rules give the processor's own bytes: 8-bit samples on both sides, three
// or four input colour channels outside Lab (the bridge scales 8-bit Lab colour samples by 256,
// the engine's path by 257), at most one extra channel on either side. The engine converts runs
// of plain colour pixels straight through its precalculated grid, with exactly the bytes of
// x * 257, one 16-bit evaluation and (v + 127) / 257, which are the processors' rules for these
// samples. Lab output takes the same evaluation's 16-bit words and packs them by the processors'
// 8-bit Lab rule, (min(v, 65280) + 127) / 256. Other layouts and extras are gathered into plain
// colour pixels a block at a time and scattered back: an 8-bit extra crosses unchanged (x * 257,
// then (v + 127) / 257, is x) and an output extra the input lacks is 255, as in the processors'
// own loops.

namespace Vemar::DataStorage::Detail {

// Whether the Lab pack takes its SSE2 form: the platform's usable features have SSE2 (not under
// VEMAR_SCALAR_ONLY=1). Worked out once.
bool LabPackUsesSse2();

class EngineRun8
{
public:
    EngineRun8() = default;
    // Whether the pair may take the path is decided from the words alone.
    EngineRun8(uint32_t in, uint32_t out);

    bool Fits() const { return fits_; }
    // The transform has the run path for these colour channels. Asked per run: a cached transform
    // can be rebuilt in place, with or without its precalculated grid.
    bool Applies(const CMM::cXForm& transform) const;
    // count pixels laid out as the two words say; only when Applies.
    void Run(const CMM::cXForm& transform, const void* in, void* out, int count) const;

private:
    using GatheredFn = void (EngineRun8::*)(const CMM::cXForm&, const uint8_t*, uint8_t*, int) const;
    // Channel counts as constants: the gathering and scattering loops unroll.
    template <int CI, int EI, int CO, int EO>
    void RunGathered(const CMM::cXForm& transform, const uint8_t* in, uint8_t* out, int count) const;
    template <int CI, int EI> static GatheredFn GatheredOf(int co, int eo);
    // Lab output: the engine's 16-bit words packed by the processors' 8-bit Lab rule.
    template <int CI, int EI, int EO>
    void RunLab(const CMM::cXForm& transform, const uint8_t* in, uint8_t* out, int count) const;
    template <int CI> static GatheredFn LabOf(int ei, int eo);

    bool fits_ = false;
    bool plain_ = false; // the caller's pixels are the engine's: colour channels only, in canonical order
    bool plainIn_ = false; // so are the input pixels
    bool labOut_ = false;
    int colorsIn_ = 0, extrasIn_ = 0, colorsOut_ = 0, extrasOut_ = 0;
    CMM::cColorFormat engineIn_ = 0, engineOut_ = 0; // the plain colour words the engine runs on
    CMM::UnpackFn unpack_ = nullptr;
    CMM::PackFn pack_ = nullptr;
    GatheredFn gathered_ = nullptr;
    // Stored position of each canonical sample (colours, then extras) of an input and an output pixel.
    int8_t inPlace_[CMM::MaxWorkingSlots] = {};
    int8_t outPlace_[CMM::MaxWorkingSlots] = {};
};

} // namespace Vemar::DataStorage::Detail
