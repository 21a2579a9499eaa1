#pragma once

#include "cmm/ColorValues.h"
#include "cmm/Profile.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <QColor>

// The system's single-colour value: a colour in one colour model (0 a single channel, 1 Gray, 2 RGB,
// 3 CMYK, 4 Lab), the profile it is meant in (null: the model's default profile) and its values:
// the model's channels in ascending channel-id order, then the alpha. Gray, RGB, CMYK and alpha are
// fractions 0..1; Lab is held normalised (L / 100, (a + 128) / 255.99609375, likewise b). The
// plug-in host keeps the document's foreground and background colours in it and writes them into
// the filter record through ConvertTo.

namespace Vemar::DataStorage {

class SettingsStore;

class ColorExchange
{
public:
    static constexpr float LabScale = 255.99609375f; // 65535 / 256

    // Opaque black RGB.
    ColorExchange();
    explicit ColorExchange(const Vemar::CMM::sCIELab& lab);
    explicit ColorExchange(const QColor& color);
    // One pixel of a format (the pixel may be null: defaults); see the .cpp.
    ColorExchange(const PixelFormat& format, Vemar::CMM::cProfile::ptr_t profile, const void* pixel);
    ColorExchange(const ColorExchange& other);
    ColorExchange& operator=(const ColorExchange& other);
    ~ColorExchange();

    void releaseProfile();
    void Swap(ColorExchange& other);

    // Models 1-4: the model's channels and Alpha, float; model 0: one float entry of channelId.
    PixelFormat OwnPixelFormat() const;

    // Writes this colour as one pixel of the target format (the caller provides its pixel size)
    // in the target profile. Reports nothing: without a processor the values are copied directly
    // (clamped to the target's range, NaN to 0), and a target of mixed or unsupported element
    // types gets nothing.
    void ConvertTo(const PixelFormat& target, Vemar::CMM::cProfile::ptr_t targetProfile, void* pixel) const;
    // Writes this colour into the target's model, channel and profile.
    void ConvertToColor(ColorExchange& target) const;
    Vemar::CMM::sCIELab ToLab() const;
    QColor ToQColor(Vemar::CMM::cProfile::ptr_t rgbProfile) const;
    bool Equals(const ColorExchange& other, bool ignoreAlpha) const;

    static ColorExchange Read(SettingsStore& store, const char* group, const ColorExchange& fallback);
    static void Write(SettingsStore& store, const char* group, const ColorExchange& color);

    int model = 2;
    int channelId = 0;
    Vemar::CMM::cProfile::ptr_t profile;
    float values[5] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
};

// The two directions of the Lab normalisation, on three floats.
Vemar::CMM::sCIELab LabFromNormalized(const float* normalized);
void NormalizedFromLab(const Vemar::CMM::sCIELab& lab, float* normalized);

// Sets the colour from a Lab value through the RGB profile (null: "*sRGB"); leaves it as it was
// when no conversion can be made.
void LabToQColor(const Vemar::CMM::sCIELab& lab, QColor& color, Vemar::CMM::cProfile::ptr_t rgbProfile);
// The Lab value of a colour's red, green and blue in sRGB; zeros when no conversion can be made.
Vemar::CMM::sCIELab QColorToLab(const QColor& color);

} // namespace Vemar::DataStorage
