/*
 * Wires the filter record to its companions and turns a profile's XYZ values into the fixed-point
 * monitor description. The thread started by describeMonitorAhead writes monitorAhead_ and
 * madeAhead_ without a lock; describeMonitor joins it before reading either, and that join is what
 * makes the reads valid.
 */
#include "adobeiface/filterrun/FilterRecordBlock.h"

#include "cmm/ColorMath.h"
#include "cmm/Signatures.h"
#include "colorbridge/ProfileManager.h"

#include <cmath>
#include <cstring>

namespace Vemar::AdobeIFace::Stub {
namespace {

// 16.16 fixed point, rounded to nearest for positive values: 0.64 scales to 41943.04 and gives
// 41943. NaN, infinity and values out of range give 0, since casting them would be undefined.
Fixed toFixed(float value)
{
    const double scaled = double(value) * 65536.0 + 0.5;
    if (!std::isfinite(scaled) || scaled >= 2147483647.0 || scaled <= -2147483648.0)
        return 0;
    return static_cast<Fixed>(scaled);
}

void chromaticity(const CMM::sCIEXYZ& xyz, Fixed& x, Fixed& y)
{
    const float sum = xyz.X + xyz.Y + xyz.Z;
    // Written as a negated comparison so that a NaN sum also takes the zero branch.
    if (!(std::fabs(sum) > 0.0f)) {
        x = 0;
        y = 0;
        return;
    }
    const CMM::sCIExyY xyY = CMM::xyYFromXYZ(xyz);
    x = toFixed(xyY.x);
    y = toFixed(xyY.y);
}

} // namespace

PlugInMonitor MonitorFromProfile(const CMM::cProfile* profile)
{
    PlugInMonitor monitor{};
    CMM::sCIEXYZ primaries[3];
    CMM::sCIEXYZ white;
    if (profile != nullptr) {
        CMM::sCIEXYZ* r = nullptr;
        CMM::sCIEXYZ* g = nullptr;
        CMM::sCIEXYZ* b = nullptr;
        // All three tags or none: a profile that lacks one leaves every colorant at its initial
        // value.
        if (profile->FindTag(int32_t(CMM::MakeSignature("rXYZ")), r)
            && profile->FindTag(int32_t(CMM::MakeSignature("gXYZ")), g)
            && profile->FindTag(int32_t(CMM::MakeSignature("bXYZ")), b)) {
            primaries[0] = *r;
            primaries[1] = *g;
            primaries[2] = *b;
        }
        white = profile->MediaWhitePoint();
    }
    chromaticity(primaries[0], monitor.redX, monitor.redY);
    chromaticity(primaries[1], monitor.greenX, monitor.greenY);
    chromaticity(primaries[2], monitor.blueX, monitor.blueY);
    chromaticity(white, monitor.whiteX, monitor.whiteY);
    monitor.gamma = 0x23333;
    monitor.ambient = 0x10000;
    return monitor;
}

CMM::cProfile::ptr_t ScreenProfile()
{
    return DataStorage::cManagerCMM_Profile::Instance()->ConstantProfile(QStringLiteral("*SCREEN0"));
}

FilterRecordBlock::FilterRecordBlock()
{
    // The clearing must come before the pointers are set, or it would wipe them. They point into
    // this block, so a copied record would still refer to it.
    std::memset(&record_, 0, sizeof record_);
    record_.bigDocumentData = &bigDocument_;
    record_.errorString = errorBuffer_;
}

void FilterRecordBlock::describeMonitorAhead() noexcept
{
    // Assigning to a std::thread that is still joinable ends the process, so a second call leaves
    // the first thread alone.
    if (describing_.joinable())
        return;
    try {
        describing_ = std::thread([this] {
            try {
                monitorAhead_ = MonitorFromProfile(ScreenProfile().get());
                // Set last, so that an exception above leaves it false and describeMonitor makes
                // the description itself.
                madeAhead_ = true;
            } catch (...) {
                // describeMonitor() makes it itself, and meets the failure there.
            }
        });
    } catch (...) {
        // describeMonitor() makes it itself.
    }
}

void FilterRecordBlock::describeMonitor()
{
    if (describing_.joinable())
        describing_.join();
    if (madeAhead_) {
        record_.monitor = monitorAhead_;
        return;
    }
    const CMM::cProfile::ptr_t screen = ScreenProfile();
    record_.monitor = MonitorFromProfile(screen.get());
}

FilterRecordBlock::~FilterRecordBlock()
{
    // The thread writes to members of this block, and destroying a joinable std::thread would end
    // the process.
    if (describing_.joinable())
        describing_.join();
    channelDescriptions_.clear();
    documentDescriptions_.clear();
    descriptorParameters_.clear();
}

} // namespace Vemar::AdobeIFace::Stub
