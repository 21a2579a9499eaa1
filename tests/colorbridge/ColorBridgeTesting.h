#pragma once

#include "cmm/XForm.h"
#include "colorbridge/ColorFormatBridge.h"
#include "colorbridge/ProfileManager.h"
#include "datastorage/vocabulary/PixelFormat.h"

#include <QObject>
#include <QString>

#include <utility>
#include <vector>

// What the colour bridge tests share.

namespace Vemar::DataStorage::Testing {

// A pixel format of these channels, all of one element type.
inline PixelFormat FormatOf(std::vector<ChannelId> ids, ChannelType type)
{
    ids.push_back(ChannelId_End);
    return PixelFormat(ids.data(), type);
}

// The path of one of Argyll's reference profiles copied into the source tree ("sRGB.icm" is
// tests/data/icc/argyll-sRGB.icm).
inline QString RefProfile(const char* name)
{
    return QStringLiteral(VEMAR_SOURCE_DIR "/tests/data/icc/argyll-") + QLatin1String(name);
}

// A profile the profile manager knows by this name ("*sRGB") or path.
inline CMM::cProfile::ptr_t Named(const char* name)
{
    return cManagerCMM_Profile::Instance()->ConstantProfile(QString::fromLatin1(name));
}

// A transform between the default profiles of two words' colour models: precalculated with flags
// 0, as the bridge's cache builds it by default; evaluated through the pipeline with 0x40.
inline CMM::cXForm::ptr_t DefaultTransform(uint32_t in, uint32_t out, uint32_t flags)
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    const CMM::cProfile::ptr_t pin = profiles->DefaultProfile(ColorModelFromColorFormat(in));
    const CMM::cProfile::ptr_t pout = profiles->DefaultProfile(ColorModelFromColorFormat(out));
    return CMM::cXForm::ptr_t(new CMM::cXForm(pin.get(), in, pout.get(), out, 0, flags));
}

// Records every change a colour manager signals (new, old) while it lives.
template <typename Manager, typename Pointer> class ChangeLog
{
public:
    ChangeLog(Manager* manager, void (Manager::*changed)(Pointer, Pointer))
    {
        connection_ = QObject::connect(
            manager, changed, [this](const Pointer& n, const Pointer& o) { changes.emplace_back(n, o); });
    }
    ~ChangeLog() { QObject::disconnect(connection_); }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    std::vector<std::pair<Pointer, Pointer>> changes;

private:
    QMetaObject::Connection connection_;
};

} // namespace Vemar::DataStorage::Testing
