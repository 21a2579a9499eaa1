// Builds transforms to and from arbitrary bytes read as an ICC profile, as a document's profile
// reaches the colour engine, and converts a few pixels with them: whatever the profile holds, a
// transform is either refused cleanly or reads and writes only the pixels it is given.
#include "cmm/BlackPoint.h"
#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "cmm/XForm.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

using namespace Vemar::CMM;

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Converts a few pixels, with a guard after each buffer that must stay untouched.
void Run(const cXForm& x, const uint8_t* data, size_t size)
{
    if (!x.IsValid())
        return;
    const cColorFormat in = x.InputFormat(), out = x.OutputFormat();
    constexpr int Pixels = 8;
    constexpr uint8_t Guard = 0xA5;
    std::vector<uint8_t> src(size_t(ColorFormat::PixelSize(in)) * Pixels + 16, Guard);
    std::vector<uint8_t> dst(size_t(ColorFormat::PixelSize(out)) * Pixels + 16, Guard);
    for (size_t i = 0; i + 16 < src.size(); ++i)
        src[i] = i % 3 == 0 ? 0xFF : (size ? data[i % size] : 0);
    cInternalProcessing p(&x);
    p.Process(src.data(), dst.data(), Pixels);
    for (size_t i = dst.size() - 16; i < dst.size(); ++i)
        if (dst[i] != Guard)
            qFatal("A transform wrote past the pixels it was given");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(&Quiet);
    (void)previous;
    static const cProfile::ptr_t srgb = MakeSRGBProfile();
    static const cProfile::ptr_t lab = [] {
        const sCIExyY d50 = xyYFromXYZ(D50XYZ);
        return MakeLabProfile(&d50);
    }();
    if (size > size_t(std::numeric_limits<int>::max()))
        return 0;
    cProfile::ptr_t profile(new cProfile);
    if (!profile->OpenFromMemory(data, int(size)))
        return 0;
    const int intent = size ? data[size / 2] % 4 : 0;
    static const uint32_t flagSets[] = {XFormFlag::NoPrecalculation,
        XFormFlag::NoPrecalculation | XFormFlag::BlackPointCompensation, XFormFlag::LowResolution};
    const uint32_t flags = flagSets[size % 3];
    const int n = ChannelsOfColorSpace(profile->ColorSpace());
    const cColorFormat device8 = ColorFormat::Make(0, n, 1);
    const cColorFormat rgb16 = ColorFormat::Make(ColorSpace::RGB, 3, 2);
    if (profile->DeviceClass() == MakeSignature("link")) {
        Run(cXForm(profile.get(), device8, nullptr, ColorFormat::Make(0, ChannelsOfColorSpace(profile->PCS()), 2), intent,
                flags),
            data, size);
        return 0;
    }
    Run(cXForm(profile.get(), device8, srgb.get(), rgb16, intent, flags), data, size);
    Run(cXForm(srgb.get(), rgb16, profile.get(), device8, intent, flags), data, size);
    Run(cXForm(profile.get(), ColorFormat::Make(0, n, 0, 1), lab.get(), FMT_LAB_FLOAT, intent, flags), data, size);
    sCIEXYZ black;
    DetectBlackPoint(black, *profile, intent, false, *lab);
    return 0;
}
