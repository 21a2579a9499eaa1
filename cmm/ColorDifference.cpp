#include "cmm/ColorDifference.h"

#include "cmm/ColorMath.h"

#include <QtGlobal>

#include <cmath>

namespace Vemar::CMM {

namespace {

constexpr float DegToRad = float(M_PI / 180.0);
constexpr float RadToDeg = 57.29578f;

float Sqrt(float v)
{
    return float(std::sqrt(double(v)));
}

float Sqr(float v)
{
    return v * v;
}

// cos and sin of an angle in degrees.
float CosDeg(float degrees)
{
    return float(std::cos(double(degrees * DegToRad)));
}

float SinDeg(float degrees)
{
    return float(std::sin(double(degrees * DegToRad)));
}

// Hue in degrees, 0..360, 0 for a neutral colour.
float HueDeg(float a, float b)
{
    if (std::fabs(a) <= 1e-6f && std::fabs(b) <= 1e-6f)
        return 0.0f;
    float h = float(std::atan2(double(b), double(a))) * RadToDeg;
    while (h >= 360.0f)
        h -= 360.0f;
    while (h < 0.0f)
        h += 360.0f;
    return h;
}

// Lightness on the BFD scale.
float LightnessBFD(float L)
{
    float Y;
    if (L > 7.996969f) {
        const float t = (L + 16.0f) / 116.0f;
        Y = 100.0f * (t * t * t);
    } else {
        Y = 100.0f * L / 903.3f;
    }
    return float(23.71247804923676 * std::log(double(Y + 1.5f))) - 9.6f;
}

} // namespace

float DeltaE(const sCIELab& lab1, const sCIELab& lab2)
{
    auto outside = [](float v) { return v < -200.0f || v > 200.0f; };
    if (lab1.L < 0.0f || lab2.L < 0.0f || outside(lab1.a) || outside(lab1.b) || outside(lab2.a) || outside(lab2.b))
        return 65536.0f;
    return Sqrt(Sqr(lab1.L - lab2.L) + Sqr(lab1.a - lab2.a) + Sqr(lab1.b - lab2.b));
}

float DeltaE_CIE94(const sCIELab& lab1, const sCIELab& lab2)
{
    const sCIELCh lch1 = LChFromLab(lab1);
    const sCIELCh lch2 = LChFromLab(lab2);
    const float dL = std::fabs(lab1.L - lab2.L);
    const float dC = std::fabs(lch1.C - lch2.C);
    const float dE = DeltaE(lab1, lab2);
    const float q = Sqr(dE) - Sqr(dL) - Sqr(dC);
    const float dH = q < 0.0f ? 0.0f : Sqrt(q);
    const float c = Sqrt(lch1.C * lch2.C);
    const float sc = 1.0f + 0.048f * c;
    const float sh = 1.0f + 0.014f * c;
    return Sqrt(Sqr(dL) + Sqr(dC) / Sqr(sc) + Sqr(dH) / Sqr(sh));
}

float DeltaE_CMC(const sCIELab& lab1, const sCIELab& lab2)
{
    const sCIELCh lch1 = LChFromLab(lab1);
    const sCIELCh lch2 = LChFromLab(lab2);
    const float dL = lab2.L - lab1.L;
    const float dC = lch2.C - lch1.C;
    const float dE = DeltaE(lab1, lab2);
    const float dH = Sqr(dE) > Sqr(dL) + Sqr(dC) ? Sqrt(Sqr(dE) - Sqr(dL) - Sqr(dC)) : 0.0f;
    const float h1 = lch1.h;
    const float t = (h1 > 164.0f && h1 < 345.0f) ? 0.56f + std::fabs(0.2f * CosDeg(h1 + 168.0f))
                                                 : 0.36f + std::fabs(0.4f * CosDeg(h1 + 35.0f));
    const float c1 = lch1.C;
    const float sc = 0.0638f * c1 / (1.0f + 0.0131f * c1) + 0.638f;
    const float sl = lab1.L < 16.0f ? 0.511f : 0.040975f * lab1.L / (1.0f + 0.01765f * lab1.L);
    const float c4 = Sqr(Sqr(c1));
    const float f = Sqrt(c4 / (c4 + 1900.0f));
    const float sh = sc * (f * t + 1.0f - f);
    return Sqrt(Sqr(dL / sl) + Sqr(dC / sc) + Sqr(dH / sh));
}

float DeltaE_BFD(const sCIELab& lab1, const sCIELab& lab2)
{
    const sCIELCh lch1 = LChFromLab(lab1);
    const sCIELCh lch2 = LChFromLab(lab2);
    const float dE = DeltaE(lab1, lab2);
    const float dC = lch2.C - lch1.C;
    const float dLStar = lab2.L - lab1.L;
    const float dH = Sqr(dE) > Sqr(dLStar) + Sqr(dC) ? Sqrt(Sqr(dE) - Sqr(dLStar) - Sqr(dC)) : 0.0f;

    const float cm = (lch1.C + lch2.C) / 2.0f;
    const float hm = (lch1.h + lch2.h) / 2.0f;
    const float dc = 0.035f * cm / (1.0f + 0.00365f * cm) + 0.521f;
    const float cm4 = Sqr(Sqr(cm));
    const float g = Sqrt(cm4 / (cm4 + 14000.0f));
    const float t = 0.627f + 0.055f * CosDeg(hm - 254.0f) - 0.040f * CosDeg(2.0f * hm - 136.0f)
        + 0.070f * CosDeg(3.0f * hm - 31.0f) + 0.049f * CosDeg(4.0f * hm + 114.0f)
        - 0.015f * CosDeg(5.0f * hm - 103.0f);
    const float dh = dc * (g * t + 1.0f - g);
    const float rh = 0.226f * CosDeg(4.0f * hm + 140.0f) - 0.260f * CosDeg(hm - 308.0f)
        - 0.379f * CosDeg(2.0f * hm - 160.0f) - 0.636f * CosDeg(3.0f * hm + 254.0f)
        - 0.194f * CosDeg(5.0f * hm + 280.0f);
    const float cm6 = cm4 * Sqr(cm);
    const float rc = Sqrt(cm6 / (cm6 + 7e7f));
    const float rt = rh * rc;
    const float dL = LightnessBFD(lab2.L) - LightnessBFD(lab1.L);
    return Sqrt(Sqr(dL) + Sqr(dC / dc) + Sqr(dH / dh) + rt * (dC / dc) * (dH / dh));
}

float DeltaE_CIEDE2000(const sCIELab& lab1, const sCIELab& lab2, float kL, float kC, float kH)
{
    constexpr float Pow25To7 = 6103515625.0f;
    const float c1 = Sqrt(Sqr(lab1.a) + Sqr(lab1.b));
    const float c2 = Sqrt(Sqr(lab2.a) + Sqr(lab2.b));
    const float cm = (c1 + c2) / 2.0f;
    const float cm7 = float(std::pow(double(cm), 7.0));
    const float g = 0.5f * (1.0f - Sqrt(cm7 / (cm7 + Pow25To7)));

    const float a1p = (1.0f + g) * lab1.a;
    const float a2p = (1.0f + g) * lab2.a;
    const float c1p = Sqrt(Sqr(a1p) + Sqr(lab1.b));
    const float c2p = Sqrt(Sqr(a2p) + Sqr(lab2.b));
    const float h1p = HueDeg(a1p, lab1.b);
    const float h2p = HueDeg(a2p, lab2.b);

    const float dLp = lab2.L - lab1.L;
    const float dCp = c2p - c1p;
    float dh = h2p - h1p;
    if (dh <= -180.0f)
        dh += 360.0f;
    else if (dh > 180.0f)
        dh -= 360.0f;
    const float dHp = 2.0f * Sqrt(c1p * c2p) * SinDeg(dh / 2.0f);

    float hmp;
    if (std::fabs(h2p - h1p) <= 180.0f)
        hmp = (h1p + h2p) / 2.0f;
    else if (h1p + h2p < 360.0f)
        hmp = (h1p + h2p + 360.0f) / 2.0f;
    else
        hmp = (h1p + h2p - 360.0f) / 2.0f;

    const float t = 1.0f - 0.17f * CosDeg(hmp - 30.0f) + 0.24f * CosDeg(2.0f * hmp) + 0.32f * CosDeg(3.0f * hmp + 6.0f)
        - 0.20f * CosDeg(4.0f * hmp - 63.0f);
    const float lm = (lab1.L + lab2.L) / 2.0f;
    const float lm50 = Sqr(lm - 50.0f);
    const float sl = 1.0f + 0.015f * lm50 / Sqrt(20.0f + lm50);
    const float cmp = (c1p + c2p) / 2.0f;
    const float sc = 1.0f + 0.045f * cmp;
    const float sh = 1.0f + 0.015f * cmp * t;

    const float dTheta = 30.0f * float(std::exp(double(-Sqr((hmp - 275.0f) / 25.0f))));
    const float cmp7 = float(std::pow(double(cmp), 7.0));
    const float rc = 2.0f * Sqrt(cmp7 / (cmp7 + Pow25To7));
    const float rt = -SinDeg(2.0f * dTheta) * rc;

    const float l = dLp / (kL * sl);
    const float c = dCp / (kC * sc);
    const float h = dHp / (kH * sh);
    return Sqrt(Sqr(l) + Sqr(c) + Sqr(h) + rt * c * h);
}

void ClampLab(sCIELab& lab, float aMax, float aMin, float bMax, float bMin)
{
    if (lab.L < 0.0f) {
        lab = sCIELab{0.0f, 0.0f, 0.0f};
        return;
    }
    if (lab.L > 100.0f)
        lab.L = 100.0f;
    if (lab.a >= aMin && lab.a <= aMax && lab.b >= bMin && lab.b <= bMax)
        return;
    if (std::fabs(lab.a) <= 1e-6f) {
        lab.b = lab.b < 0.0f ? bMin : bMax;
        return;
    }
    const float h = LChFromLab(lab).h;
    const float slope = lab.b / lab.a;
    if ((h >= 0.0f && h < 45.0f) || (h >= 315.0f && h <= 360.0f)) {
        lab.a = aMax;
        lab.b = aMax * slope;
    } else if (h >= 45.0f && h < 135.0f) {
        lab.b = bMax;
        lab.a = bMax / slope;
    } else if (h >= 135.0f && h < 225.0f) {
        lab.a = aMin;
        lab.b = aMin * slope;
    } else if (h >= 225.0f && h < 315.0f) {
        lab.b = bMin;
        lab.a = bMin / slope;
    } else {
        qCritical("Invalid angle\n");
    }
}

} // namespace Vemar::CMM
