// Writes the gray and Lab profiles that the thumbnail extension carries as its resources "Gray" and
// "Lab" (resources/gray.icc, resources/lab.icc), made by our colour engine as ICC version 2.1
// profiles: a gray input profile with a gamma 2.2 tone curve and D50 white, and a Lab colour-space
// profile. Run at development time only (the results are committed):
//
//   ninja -C build/asan make_thumbnail_profiles && build/asan/tools/profiles/make_thumbnail_profiles resources

#include "cmm/BuiltinProfiles.h"

#include <QString>

#include <cstdio>

using namespace Vemar::CMM;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_thumbnail_profiles FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const sCIExyY d50 = {0.3457f, 0.3585f, 1.0f};

    cToneCurve gamma;
    const float exponent = 2.2f;
    gamma.BuildParametric(256, 1, &exponent);
    cProfile::ptr_t gray = MakeGrayProfile(&d50, &gamma);
    cProfile::ptr_t lab = MakeLabProfile(&d50);
    if (!gray || !lab) {
        std::fprintf(stderr, "the engine refused a profile\n");
        return 1;
    }
    gray->SetDeviceClass(TagSig("scnr"));
    gray->SetVersion(0x02100000u);
    lab->SetDeviceClass(TagSig("spac"));
    lab->SetVersion(0x02100000u);
    if (!gray->SaveToFile(folder + "/gray.icc") || !lab->SaveToFile(folder + "/lab.icc")) {
        std::fprintf(stderr, "cannot write the profiles\n");
        return 1;
    }
    return 0;
}
