#include "colorbridge/ProfileManager.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/ColorMath.h"
#include "cmm/ToneCurve.h"
#include "cmm/XForm.h"
#include "colorbridge/ColorManagerLock.h"
#include "platform/MonitorProfile.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaType>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace Vemar::DataStorage {

using CMM::cProfile;

namespace {

// Plain atomics (constant-initialised, trivially destroyed) so that Instance can still answer
// null while other exit-time destructors run after the manager's.
std::atomic<cManagerCMM_Profile*> theManager{nullptr};
std::atomic<bool> managerDestroyed{false};
bool firstUseDone = false; // guarded by the lock

QString PlatformMonitorProfile()
{
    return QString::fromStdString(Platform::primaryMonitorProfilePath());
}

std::atomic<cManagerCMM_Profile::MonitorProfileQuery> monitorQuery{&PlatformMonitorProfile};

void DestroyProfileManager()
{
    ColorManagerGuard guard(ColorManagerLock());
    managerDestroyed = true;
    delete theManager.exchange(nullptr);
}

CMM::sCIExyY D50WhitePoint()
{
    CMM::sCIEXYZ d50;
    d50.X = 0.9642f;
    d50.Y = 1.0f;
    d50.Z = 0.8249f;
    return CMM::xyYFromXYZ(d50);
}

} // namespace

cManagerCMM_Profile::cManagerCMM_Profile()
{
    ColorManagerGuard guard(ColorManagerLock());
    table_ = std::make_unique<std::map<QString, ProfileEntry>>();
}

cManagerCMM_Profile::~cManagerCMM_Profile()
{
    ColorManagerGuard guard(ColorManagerLock());
    table_.reset();
}

cManagerCMM_Profile* cManagerCMM_Profile::Instance()
{
    ColorManagerGuard guard(ColorManagerLock());
    if (managerDestroyed)
        return nullptr;
    cManagerCMM_Profile* manager = theManager.load();
    if (!manager) {
        manager = new cManagerCMM_Profile;
        theManager = manager;
        std::atexit(&DestroyProfileManager);
    }
    if (!firstUseDone) {
        firstUseDone = true;
        manager->RegisterFirstUse();
    }
    return manager;
}

void cManagerCMM_Profile::RegisterFirstUse()
{
    qRegisterMetaType<CMM::sCIELab>("Vemar::CMM::sCIELab");
    qRegisterMetaType<CMM::cProfile::ptr_t>("Vemar::CMM::cProfile::ptr_t");
    qRegisterMetaType<CMM::cXForm::ptr_t>("Vemar::CMM::cXForm::ptr_t");

    const CMM::sCIExyY d50 = D50WhitePoint();
    CMM::sCIExyY d65;
    CMM::WhitePointFromTemp(6504, d65);
    CMM::cToneCurve gamma;
    const float exponent = 2.0f;
    gamma.BuildParametric(256, 1, &exponent);

    SetProfile("*sRGB", CMM::MakeSRGBProfile());
    SetProfile("*XYZ", CMM::MakeXYZProfile());
    SetProfile("*CMYK", CMM::MakeCMYKProfile());
    SetProfile("*Lab", CMM::MakeLabProfile(&d50));
    SetProfile("*LabD65", CMM::MakeLabProfile(&d65));
    SetProfile("*Gray22", CMM::MakeGrayProfile(&d50, &gamma));
    EnumMonitorProfiles(this);
}

// Lookup rules: an empty name is null at once; a stored name gives its profile; an unknown name
// that begins with "*" is a "*SCREEN" name other than "*SCREEN0" (answered by "*SCREEN0") or not
// found; any other name is a file, read once and kept unpinned (a failed read stores nothing).
cProfile::ptr_t cManagerCMM_Profile::ConstantProfile(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    ColorManagerGuard guard(ColorManagerLock());
    if (!table_)
        return nullptr;
    const auto found = table_->find(name);
    if (found != table_->end())
        return found->second.profile;
    if (name.startsWith(QLatin1Char('*'))) {
        if (name.contains(QLatin1String("*SCREEN")) && (name.size() < 8 || name.at(7) != QLatin1Char('0')))
            return ConstantProfile(QStringLiteral("*SCREEN0"));
        qCritical("Constant profile %s not found\n", qUtf8Printable(name));
        return nullptr;
    }
    cProfile::ptr_t profile(new cProfile);
    if (!profile->Open(name))
        return nullptr;
    if (table_->size() > 100)
        Cleanup();
    (*table_)[name] = ProfileEntry{profile, false};
    return profile;
}

void cManagerCMM_Profile::SetProfile(const char* name, const cProfile::ptr_t& profile)
{
    if (!name)
        return;
    const QString key = QString::fromUtf8(name);
    ColorManagerGuard guard(ColorManagerLock());
    if (!table_)
        return;
    const auto found = table_->find(key);
    if (found == table_->end()) {
        table_->emplace(key, ProfileEntry{profile, true});
        return;
    }
    if (found->second.profile == profile)
        return;
    const cProfile::ptr_t old = found->second.profile;
    found->second.profile = profile;
    found->second.pinned = true;
    emit ProfileChanged(profile, old);
}

void cManagerCMM_Profile::RemoveProfile(const char* name)
{
    if (!name)
        return;
    const QString key = QString::fromUtf8(name);
    ColorManagerGuard guard(ColorManagerLock());
    if (!table_)
        return;
    const auto found = table_->find(key);
    if (found == table_->end())
        return;
    const cProfile::ptr_t old = found->second.profile;
    table_->erase(found);
    emit ProfileChanged(nullptr, old);
}

QString cManagerCMM_Profile::DefaultProfileName(ColorModel model)
{
    switch (model) {
    case ColorModel_Gray:
        return QStringLiteral("*Gray22");
    case ColorModel_RGB:
    case ColorModel_Indexed:
        return QStringLiteral("*sRGB");
    case ColorModel_CMYK:
        return QStringLiteral("*CMYK");
    case ColorModel_Lab:
        return QStringLiteral("*Lab");
    default:
        return QString();
    }
}

cProfile::ptr_t cManagerCMM_Profile::DefaultProfile(ColorModel model)
{
    return ConstantProfile(DefaultProfileName(model));
}

QString cManagerCMM_Profile::ScreenProfileName(const QWidget* widget)
{
    int screen = 0;
    // Without a GUI application there are no screens but the primary one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        screen = widget ? screens.indexOf(widget->screen()) : -1;
        if (screen < 0)
            screen = std::max(0, int(screens.indexOf(QGuiApplication::primaryScreen())));
    }
    return QStringLiteral("*SCREEN%1").arg(screen);
}

void cManagerCMM_Profile::SetText(const QString& text)
{
    ColorManagerGuard guard(ColorManagerLock());
    text_ = text;
}

void cManagerCMM_Profile::SetMonitorProfileQuery(MonitorProfileQuery query)
{
    monitorQuery = query ? query : &PlatformMonitorProfile;
}

int cManagerCMM_Profile::ProfileCount()
{
    ColorManagerGuard guard(ColorManagerLock());
    return table_ ? int(table_->size()) : 0;
}

void cManagerCMM_Profile::Cleanup()
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!table_)
        return;
    for (auto it = table_->begin(); it != table_->end();) {
        const ProfileEntry& entry = it->second;
        if (!entry.pinned && (!entry.profile || entry.profile->refCount() < 2))
            it = table_->erase(it);
        else
            ++it;
    }
}

void cManagerCMM_Profile::NotifyDisplayChanged()
{
    EnumMonitorProfiles(this);
}

void EnumMonitorProfiles(cManagerCMM_Profile* manager)
{
    ColorManagerGuard guard(ColorManagerLock());
    // The primary monitor shows Qt's screen 0; only it is ever stored.
    const QString path = monitorQuery.load()();
    if (!path.isEmpty()) {
        cProfile::ptr_t profile;
        // The system's own sRGB file is the built-in profile: share the one object.
        if (QFileInfo(path).completeBaseName() != QLatin1String("sRGB Color Space Profile")) {
            cProfile::ptr_t file(new cProfile);
            if (file->Open(path))
                profile = file;
        }
        if (!profile)
            profile = manager->ConstantProfile(QStringLiteral("*sRGB"));
        manager->SetProfile(QStringLiteral("*SCREEN%1").arg(0).toUtf8().constData(), profile);
    }
    if (!manager->ConstantProfile(QStringLiteral("*SCREEN0")))
        manager->SetProfile("*SCREEN0", manager->ConstantProfile(QStringLiteral("*sRGB")));
}

} // namespace Vemar::DataStorage
