#include "cmm/WhitePoint.h"

#include "cmm/ColorMath.h"

#include <cmath>

namespace Vemar::CMM {

namespace {

// Robertson's isotemperature lines (1968): reciprocal temperature in mired, u and v of the CIE 1960
// UCS on the Planckian locus, and the slope t of the isotemperature line through that point.
struct IsoTempLine
{
    float mired;
    float u;
    float v;
    float t;
};

constexpr IsoTempLine RobertsonLines[31] = {
    {0.0f, 0.18006f, 0.26352f, -0.24341f},
    {10.0f, 0.18066f, 0.26589f, -0.25479f},
    {20.0f, 0.18133f, 0.26846f, -0.26876f},
    {30.0f, 0.18208f, 0.27119f, -0.28539f},
    {40.0f, 0.18293f, 0.27407f, -0.30470f},
    {50.0f, 0.18388f, 0.27709f, -0.32675f},
    {60.0f, 0.18494f, 0.28021f, -0.35156f},
    {70.0f, 0.18611f, 0.28342f, -0.37915f},
    {80.0f, 0.18740f, 0.28668f, -0.40955f},
    {90.0f, 0.18880f, 0.28997f, -0.44278f},
    {100.0f, 0.19032f, 0.29326f, -0.47888f},
    {125.0f, 0.19462f, 0.30141f, -0.58204f},
    {150.0f, 0.19962f, 0.30921f, -0.70471f},
    {175.0f, 0.20525f, 0.31647f, -0.84901f},
    {200.0f, 0.21142f, 0.32312f, -1.0182f},
    {225.0f, 0.21807f, 0.32909f, -1.2168f},
    {250.0f, 0.22511f, 0.33439f, -1.4512f},
    {275.0f, 0.23247f, 0.33904f, -1.7298f},
    {300.0f, 0.24010f, 0.34308f, -2.0637f},
    // Robertson's published u at 325 mired is 0.24792; a widely copied reprint has 0.24702, which
    // shifts whites between 2857 K and 3333 K by up to about 15 K.
    {325.0f, 0.24792f, 0.34655f, -2.4681f},
    {350.0f, 0.25591f, 0.34951f, -2.9641f},
    {375.0f, 0.26400f, 0.35200f, -3.5814f},
    {400.0f, 0.27218f, 0.35407f, -4.3633f},
    {425.0f, 0.28039f, 0.35577f, -5.3762f},
    {450.0f, 0.28863f, 0.35714f, -6.7262f},
    {475.0f, 0.29685f, 0.35823f, -8.5955f},
    {500.0f, 0.30505f, 0.35907f, -11.324f},
    {525.0f, 0.31320f, 0.35968f, -15.628f},
    {550.0f, 0.32129f, 0.36011f, -23.325f},
    {575.0f, 0.32931f, 0.36038f, -40.770f},
    {600.0f, 0.33724f, 0.36051f, -116.45f},
};

struct NamedWhitePoint
{
    QString name;
    float x;
    float y;
};

constexpr int DaylightCount = 110; // D40 .. D149

// The named white points in search order; the daylight entries are built on each call.
void BuildDaylightWhitePoints(NamedWhitePoint (&table)[3 + DaylightCount])
{
    table[0] = {QStringLiteral("CIE illuminant A"), 0.4476f, 0.4074f};
    table[1] = {QStringLiteral("CIE illuminant C"), 0.3101f, 0.3162f};
    table[2] = {QStringLiteral("D65 (daylight)"), 0.3127f, 0.3291f};
    for (int k = 0; k < DaylightCount; ++k) {
        sCIExyY white;
        WhitePointFromTemp(4000 + 100 * k, white);
        table[3 + k] = {QStringLiteral("D%1").arg(40 + k), white.x, white.y};
    }
}

// The name of the first table entry within tolerance, or an empty string.
QString FindNamedWhitePoint(const sCIExyY& white)
{
    NamedWhitePoint table[3 + DaylightCount];
    BuildDaylightWhitePoints(table);
    for (const NamedWhitePoint& entry : table) {
        const float dy = white.y - entry.y;
        const float dx = white.x - entry.x;
        if (dy * dy + dx * dx <= 5e-6f)
            return entry.name;
    }
    return QString();
}

// T + 0.5 truncated, in base 10. A white next to the 0-mired line has a temperature far beyond any
// integer type, so the rounding stays in floating point.
QString KelvinText(float kelvin)
{
    return QString::number(std::floor(double(kelvin) + 0.5), 'f', 0);
}

} // namespace

sMatrix3 BradfordMatrix()
{
    sMatrix3 m;
    const float rows[3][3] = {{0.8951f, 0.2664f, -0.1614f}, {-0.7502f, 1.7135f, 0.0367f}, {0.0389f, -0.0685f, 1.0296f}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = rows[i][j];
    }
    return m;
}

bool ComputeChromaticAdaptation(sMatrix3& out, const sCIEXYZ& from, const sCIEXYZ& to, const sMatrix3& cone)
{
    sMatrix3 inverse;
    if (!MatrixInverse(cone, inverse))
        return false;
    const sCIEXYZ coneFrom = MatrixEval(cone, from);
    const sCIEXYZ coneTo = MatrixEval(cone, to);
    sMatrix3 scale;
    scale.m[0][0] = coneTo.X / coneFrom.X;
    scale.m[1][1] = coneTo.Y / coneFrom.Y;
    scale.m[2][2] = coneTo.Z / coneFrom.Z;
    out = MatrixMultiply(inverse, MatrixMultiply(scale, cone));
    return true;
}

bool AdaptationMatrix(sMatrix3& out, const sCIEXYZ& from, const sCIEXYZ& to, const sMatrix3* cone)
{
    return ComputeChromaticAdaptation(out, from, to, cone ? *cone : BradfordMatrix());
}

bool AdaptToIlluminant(sCIEXYZ& out, const sCIEXYZ& from, const sCIEXYZ& to, const sCIEXYZ& value)
{
    sMatrix3 m;
    if (!ComputeChromaticAdaptation(m, from, to, BradfordMatrix()))
        return false;
    out = MatrixEval(m, value);
    return true;
}

bool AdaptMatrixToD50(sMatrix3& r, const sCIExyY& white)
{
    sMatrix3 m;
    if (!ComputeChromaticAdaptation(m, XYZFromxyY(white), D50XYZ, BradfordMatrix()))
        return false;
    r = MatrixMultiply(m, r);
    return true;
}

bool AdaptMatrixFromD50(sMatrix3& r, const sCIExyY& white)
{
    sMatrix3 m;
    if (!ComputeChromaticAdaptation(m, D50XYZ, XYZFromxyY(white), BradfordMatrix()))
        return false;
    r = MatrixMultiply(m, r);
    return true;
}

bool BuildRGB2XYZTransferMatrix(sMatrix3& out, const sCIExyY& white, const sCIExyY primaries[3])
{
    sMatrix3 p;
    for (int c = 0; c < 3; ++c) {
        p.m[0][c] = primaries[c].x;
        p.m[1][c] = primaries[c].y;
        p.m[2][c] = 1.0f - primaries[c].x - primaries[c].y;
    }
    sMatrix3 inverse;
    if (!MatrixInverse(p, inverse))
        return false;
    const sCIEXYZ w{white.x / white.y, 1.0f, (1.0f - white.x - white.y) / white.y};
    const sCIEXYZ s = MatrixEval(inverse, w);
    const float scale[3] = {s.X, s.Y, s.Z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            p.m[r][c] *= scale[c];
    }
    out = p;
    return true;
}

float TempFromWhitePoint(const sCIExyY& white)
{
    const float x = white.x, y = white.y;
    const float denominator = 6.0f * y - x + 1.5f;
    const float u = 2.0f * x / denominator;
    const float v = 3.0f * y / denominator;

    float previous = 0.0f;
    for (int i = 0; i < 31; ++i) {
        const IsoTempLine& line = RobertsonLines[i];
        const float d = ((v - line.v) - line.t * (u - line.u)) / float(std::sqrt(double(1.0f + line.t * line.t)));
        // A white exactly on an isotemperature line has that line's temperature; the sign test
        // below would step over the zero distance and find no change of sign at all.
        if (d == 0.0f && line.mired > 0.0f)
            return 1e6f / line.mired;
        if (i > 0 && previous / d < 0.0f) {
            const float m0 = RobertsonLines[i - 1].mired;
            const float kelvin = 1e6f / (m0 + previous / (previous - d) * (line.mired - m0));
            // Right at the 0-mired line the reciprocal can overflow: no temperature then.
            return std::isfinite(kelvin) ? kelvin : -1.0f;
        }
        previous = d;
    }
    return -1.0f;
}

QString WhitePointName(const sCIExyY& white)
{
    const QString name = FindNamedWhitePoint(white);
    if (!name.isEmpty())
        return name;
    const float kelvin = TempFromWhitePoint(white);
    if (kelvin > 0.0f)
        return QStringLiteral("%1K").arg(KelvinText(kelvin));
    return QString();
}

QString WhitePointDescription(const sCIExyY& white)
{
    const QString name = FindNamedWhitePoint(white);
    if (!name.isEmpty())
        return QStringLiteral("WhitePoint : ") + name;
    const float kelvin = TempFromWhitePoint(white);
    if (kelvin > 0.0f)
        return QStringLiteral("White point near %1K").arg(KelvinText(kelvin));
    return QStringLiteral("Unknown white point (x:%1, y:%2, Y:%3)")
        .arg(QString::number(white.x, 'g', 2), QString::number(white.y, 'g', 2), QString::number(white.Y, 'g', 2));
}

} // namespace Vemar::CMM
