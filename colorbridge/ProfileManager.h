#pragma once

#include "cmm/ColorValues.h"
#include "cmm/Profile.h"
#include "datastorage/vocabulary/ChannelId.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QWidget;

// The process-wide registry of colour profiles by name: the built-in profiles ("*sRGB", "*XYZ",
// "*CMYK", "*Lab", "*LabD65", "*Gray22"), the primary monitor's profile ("*SCREEN0", else the very
// "*sRGB" object) and every profile file asked for by path, parsed once and shared until evicted.
// Replacing a named profile emits ProfileChanged, on which the transform manager rebuilds.
//
// Every member runs under the colour managers' recursive lock (ColorManagerLock.h). Nothing ever
// stores null under "*SCREEN0" on its own: the host reads it without a null test.

namespace Vemar::DataStorage {

class cManagerCMM_Profile : public QObject
{
    Q_OBJECT

public:
    // Where the monitor step finds the primary monitor's profile file (empty: none). Tests replace
    // it; the default asks the platform layer.
    using MonitorProfileQuery = QString (*)();

    // Created on the first call, which also registers the meta types and the named profiles; null
    // once the manager has been destroyed at exit.
    static cManagerCMM_Profile* Instance();

    // The profile of a name (a new reference), or null: see the .cpp for the lookup rules.
    Vemar::CMM::cProfile::ptr_t ConstantProfile(const QString& name);
    // Stores or replaces a named profile, pinned (never evicted). Replacing it by another object
    // emits ProfileChanged(new, old) under the lock.
    void SetProfile(const char* name, const Vemar::CMM::cProfile::ptr_t& profile);
    // Erases a name whatever its pinning and emits ProfileChanged(null, old).
    void RemoveProfile(const char* name);

    static QString DefaultProfileName(ColorModel model);
    // Null for a model without a default name.
    Vemar::CMM::cProfile::ptr_t DefaultProfile(ColorModel model);
    // "*SCREEN<n>" for the screen that shows the widget (the primary screen's when none does).
    static QString ScreenProfileName(const QWidget* widget);
    void SetText(const QString& text);

    static void SetMonitorProfileQuery(MonitorProfileQuery query);
    // Entries in the table, for tests and diagnostics.
    int ProfileCount();

    ~cManagerCMM_Profile() override;

signals:
    void ProfileChanged(Vemar::CMM::cProfile::ptr_t rNewProfile, Vemar::CMM::cProfile::ptr_t rOldProfile);

public slots:
    // Evicts every unpinned entry whose profile is null or held by the table alone.
    void Cleanup();
    // Runs the monitor step again.
    void NotifyDisplayChanged();

private:
    struct ProfileEntry
    {
        Vemar::CMM::cProfile::ptr_t profile;
        bool pinned = false;
    };

    cManagerCMM_Profile();
    void RegisterFirstUse();
    friend void EnumMonitorProfiles(cManagerCMM_Profile* manager);

    std::unique_ptr<std::map<QString, ProfileEntry>> table_;
    QString text_;
};

// The monitor step: stores the primary monitor's profile (or the "*sRGB" object) as "*SCREEN0".
void EnumMonitorProfiles(cManagerCMM_Profile* manager);

} // namespace Vemar::DataStorage
