#pragma once

// Profiles and measures shared by the transform tests: the built-in profiles, our CMYK profile
// read from the source tree, the Argyll reference table, and CIEDE2000 statistics.

#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorDifference.h"
#include "cmm/ColorMath.h"
#include "cmm/Processing.h"
#include "cmm/Profile.h"
#include "cmm/WhitePoint.h"
#include "cmm/XForm.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace XFormTest {

using namespace Vemar::CMM;

inline QString SourcePath(const char* relative)
{
    return QString::fromLatin1(VEMAR_SOURCE_DIR) + QLatin1Char('/') + QString::fromLatin1(relative);
}

// A profile file of the source tree; null when it cannot be read.
inline cProfile::ptr_t SourceProfile(const char* relative)
{
    cProfile::ptr_t p(new cProfile);
    return p->Open(SourcePath(relative)) ? p : nullptr;
}

// An RGB matrix-shaper on D50 with Adobe RGB's primaries and one gamma for all three channels.
inline cProfile::ptr_t D50RGBOfGamma(float gamma)
{
    const sCIExyY d50 = xyYFromXYZ(D50XYZ);
    const sCIExyY primaries[3] = {{0.64f, 0.33f, 1.0f}, {0.21f, 0.71f, 1.0f}, {0.15f, 0.06f, 1.0f}};
    cToneCurve curves[3];
    curves[0].BuildParametric(256, 1, &gamma);
    curves[1] = curves[2] = curves[0];
    return MakeRGBProfile(&d50, primaries, curves);
}

inline cProfile::ptr_t CMYKProfile()
{
    static cProfile::ptr_t p = [] {
        cProfile::ptr_t q(new cProfile);
        return q->Open(SourcePath("resources/cmyk.icc")) ? q : cProfile::ptr_t();
    }();
    return p;
}

inline cProfile::ptr_t SRGB()
{
    static cProfile::ptr_t p = MakeSRGBProfile();
    return p;
}

inline cProfile::ptr_t LabD50()
{
    static cProfile::ptr_t p = [] {
        const sCIExyY d50 = xyYFromXYZ(D50XYZ);
        return MakeLabProfile(&d50);
    }();
    return p;
}

inline cProfile::ptr_t Gray22()
{
    static cProfile::ptr_t p = [] {
        const sCIExyY d50 = xyYFromXYZ(D50XYZ);
        cToneCurve curve;
        const float gamma = 2.2f;
        curve.BuildParametric(1024, 1, &gamma);
        return MakeGrayProfile(&d50, &curve);
    }();
    return p;
}

struct Stats
{
    double mean = 0;
    double max = 0;
    int count = 0;

    void Add(double d)
    {
        mean = (mean * count + d) / (count + 1);
        max = std::max(max, d);
        ++count;
    }
};

inline double DE00(const sCIELab& a, const sCIELab& b)
{
    return DeltaE_CIEDE2000(a, b);
}

// One pixel through a transform with its own format words.
template <typename In, typename Out> void Convert(const cXForm& x, const In* in, Out* out, int count = 1)
{
    cInternalProcessing p(&x);
    p.Process(in, out, count);
}

// The transform's 16-bit evaluation pixel by pixel through its evaluation entry, the reference
// that the processings' faster roads are held to: count pixels of ni words to pixels of no words.
inline void EvaluateEachPixel(const cXForm& x, const uint16_t* in, int ni, uint16_t* out, int no, int count)
{
    for (int p = 0; p < count; ++p) {
        uint16_t win[MaxWorkingSlots] = {}, wout[MaxWorkingSlots] = {};
        std::copy(in + size_t(p) * size_t(ni), in + size_t(p + 1) * size_t(ni), win);
        x.Eval(win, wout);
        std::copy(wout, wout + no, out + size_t(p) * size_t(no));
    }
}

struct RGBReference
{
    uint8_t rgb[3];
    sCIELab lab; // Argyll's sRGB reference profile
    float cmyk[4]; // through our CMYK profile's B2A1 (0..1)
    sCIELab roundTrip; // that CMYK through A2B1
};

struct CMYKReference
{
    uint8_t cmyk[4];
    sCIELab lab;
};

inline bool ReadReference(std::vector<RGBReference>& rgb, std::vector<CMYKReference>& cmyk)
{
    std::ifstream f(SourcePath("tests/data/cmm/argyll-reference.txt").toStdString());
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "rgb") {
            RGBReference r;
            int v[3];
            s >> v[0] >> v[1] >> v[2] >> r.lab.L >> r.lab.a >> r.lab.b >> r.cmyk[0] >> r.cmyk[1] >> r.cmyk[2] >> r.cmyk[3]
                >> r.roundTrip.L >> r.roundTrip.a >> r.roundTrip.b;
            for (int i = 0; i < 3; ++i)
                r.rgb[i] = uint8_t(v[i]);
            rgb.push_back(r);
        } else if (kind == "cmyk") {
            CMYKReference r;
            int v[4];
            s >> v[0] >> v[1] >> v[2] >> v[3] >> r.lab.L >> r.lab.a >> r.lab.b;
            for (int i = 0; i < 4; ++i)
                r.cmyk[i] = uint8_t(v[i]);
            cmyk.push_back(r);
        }
    }
    return !rgb.empty() && !cmyk.empty();
}

// The closed-form sRGB to Lab (D50) of the built-in sRGB profile: the IEC 61966-2-1 curve, the
// primaries' matrix for D65 adapted to D50, Lab relative to D50.
inline sCIELab SRGBToLabClosedForm(const float rgb[3])
{
    sCIExyY white;
    WhitePointFromTemp(6504, white);
    white.Y = 1.0f;
    const sCIExyY primaries[3] = {{0.64f, 0.33f, 1.0f}, {0.30f, 0.60f, 1.0f}, {0.15f, 0.06f, 1.0f}};
    sMatrix3 m;
    BuildRGB2XYZTransferMatrix(m, white, primaries);
    AdaptMatrixToD50(m, white);
    float lin[3];
    for (int i = 0; i < 3; ++i) {
        const double c = rgb[i];
        lin[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    const sCIEXYZ xyz = MatrixEval(m, sCIEXYZ{lin[0], lin[1], lin[2]});
    return LabFromXYZ(xyz);
}

// A test parameter's name for gtest: the letters and digits of a case's name.
struct NameOfCase
{
    template <typename Info> std::string operator()(const Info& info) const
    {
        std::string s;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                s += *p;
        return s;
    }
};

} // namespace XFormTest
