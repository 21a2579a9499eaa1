/*
 * Checks the process-wide profile manager from first use to destruction at exit: built-in names,
 * lookups by name and path, change signals, eviction and the monitor profile. Outside the death
 * test, the tests share the one object Instance returns, so entries left by one test are met by
 * the next, and counts are mostly compared with a value taken shortly before. ChangeLog records
 * the new profile of a signal in first and the replaced one in second.
 */
#include "colorbridge/ProfileManager.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <QFile>
#include <QMetaType>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProfile;
using Vemar::DataStorage::Testing::ChangeLog;
using Vemar::DataStorage::Testing::RefProfile;
using Vemar::Testing::MessageCapture;

namespace {

// Packs four characters with the first in the top byte, so "RGB " becomes 0x52474220. The array
// reference accepts only a five-char array, a four-character literal with its terminator; the
// casts through uint8_t keep a negative char from spreading its sign bits.
uint32_t Sig(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8)
        | uint32_t(uint8_t(s[3]));
}

int Count(const std::string& text)
{
    int n = 0;
    for (const std::string& m : MessageCapture::messages())
        n += m == text;
    return n;
}

} // namespace

// Runs first: the first Instance call of the process registers the meta types and the named
// profiles, then finds no monitor profile and shares "*sRGB" as "*SCREEN0".
TEST(ProfileManager, FirstUseRegistersTypesAndNamedProfiles)
{
    MessageCapture capture;
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Count("Constant profile *SCREEN0 not found\n"), 1);
    // Six built-in names plus "*SCREEN0", which counts as an entry of its own although it shares
    // the object of "*sRGB".
    EXPECT_EQ(manager->ProfileCount(), 7);
    EXPECT_EQ(cManagerCMM_Profile::Instance(), manager);

    // Qt hands out ids for registered types in ascending order, so the comparisons below also fix
    // the order of registration.
    const int lab = QMetaType::type("Vemar::CMM::sCIELab");
    const int profile = QMetaType::type("Vemar::CMM::cProfile::ptr_t");
    const int xform = QMetaType::type("Vemar::CMM::cXForm::ptr_t");
    EXPECT_NE(lab, QMetaType::UnknownType);
    EXPECT_LT(lab, profile);
    EXPECT_LT(profile, xform);

    struct Named
    {
        const char* name;
        uint32_t space;
    };
    const Named named[] = {{"*sRGB", Sig("RGB ")}, {"*XYZ", Sig("XYZ ")}, {"*CMYK", Sig("CMYK")}, {"*Lab", Sig("Lab ")},
        {"*LabD65", Sig("Lab ")}, {"*Gray22", Sig("GRAY")}};
    for (const Named& n : named) {
        const cProfile::ptr_t p = manager->ConstantProfile(QString::fromLatin1(n.name));
        ASSERT_TRUE(p) << n.name;
        EXPECT_EQ(p->ColorSpace(), n.space) << n.name;
    }
    EXPECT_NE(manager->ConstantProfile("*Lab"), manager->ConstantProfile("*LabD65"));
    EXPECT_EQ(manager->ConstantProfile("*SCREEN0"), manager->ConstantProfile("*sRGB"));
    EXPECT_STREQ(manager->metaObject()->className(), "Vemar::DataStorage::cManagerCMM_Profile");
}

TEST(ProfileManager, NameLookups)
{
    // Fetched before the capture starts: when this test runs alone, the message of the first use
    // would otherwise break the checks for an empty list.
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    MessageCapture capture;
    EXPECT_FALSE(manager->ConstantProfile(QString()));
    EXPECT_TRUE(MessageCapture::messages().empty());

    const cProfile::ptr_t screen = manager->ConstantProfile("*SCREEN0");
    // Another screen number, a missing one and even text in front of "*SCREEN" lead to the same
    // object without a message; a character after the number, as in "*SCREEN0x" below, does not.
    for (const char* name : {"*SCREEN1", "*SCREEN7", "*SCREEN", "*xx*SCREEN"})
        EXPECT_EQ(manager->ConstantProfile(QString::fromLatin1(name)), screen) << name;
    EXPECT_TRUE(MessageCapture::messages().empty());

    EXPECT_FALSE(manager->ConstantProfile("*SCREEN0x"));
    EXPECT_EQ(Count("Constant profile *SCREEN0x not found\n"), 1);
    EXPECT_FALSE(manager->ConstantProfile("*Foo"));
    EXPECT_EQ(Count("Constant profile *Foo not found\n"), 1);
    EXPECT_FALSE(manager->ConstantProfile("*screen1")); // case-sensitive
    EXPECT_EQ(MessageCapture::messages().size(), 3u);

    EXPECT_EQ(manager->ConstantProfile("*sRGB"), manager->ConstantProfile("*sRGB"));
    const int before = manager->ProfileCount();
    // A file is stored under its path, so the second lookup returns the same object and the count
    // grows by one. No earlier test in this file loads Rec709.icm, which the count relies on.
    const cProfile::ptr_t file = manager->ConstantProfile(RefProfile("Rec709.icm"));
    ASSERT_TRUE(file);
    EXPECT_EQ(manager->ConstantProfile(RefProfile("Rec709.icm")), file);
    EXPECT_EQ(manager->ProfileCount(), before + 1);

    // A file that cannot be read stores nothing, so a later call tries again.
    EXPECT_FALSE(manager->ConstantProfile("/nonexistent/profile.icc"));
    EXPECT_EQ(manager->ProfileCount(), before + 1);
}

TEST(ProfileManager, DefaultProfiles)
{
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    const std::pair<ColorModel, const char*> names[]
        = {{ColorModel_None, ""}, {ColorModel_Gray, "*Gray22"}, {ColorModel_RGB, "*sRGB"}, {ColorModel_CMYK, "*CMYK"},
            {ColorModel_Lab, "*Lab"}, {ColorModel_Indexed, "*sRGB"}, {6, ""}, {-1, ""}};
    MessageCapture capture;
    for (const auto& [model, name] : names) {
        EXPECT_EQ(cManagerCMM_Profile::DefaultProfileName(model), QString::fromLatin1(name)) << model;
        if (*name)
            EXPECT_EQ(manager->DefaultProfile(model), manager->ConstantProfile(QString::fromLatin1(name)));
        else
            EXPECT_FALSE(manager->DefaultProfile(model));
    }
    EXPECT_TRUE(MessageCapture::messages().empty());
    EXPECT_EQ(cManagerCMM_Profile::ScreenProfileName(nullptr), QStringLiteral("*SCREEN0"));
}

TEST(ProfileManager, SetAndRemoveSignalChanges)
{
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    ChangeLog log(manager, &cManagerCMM_Profile::ProfileChanged);
    const cProfile::ptr_t first = manager->ConstantProfile(RefProfile("DisplayP3.icm"));
    ASSERT_TRUE(first);

    // Storing the object already stored changes nothing: the file entry stays unpinned.
    const QByteArray path = RefProfile("DisplayP3.icm").toUtf8();
    manager->SetProfile(path.constData(), first);
    EXPECT_TRUE(log.changes.empty());

    // A new name has no earlier profile to replace, so storing under it sends nothing.
    manager->SetProfile("*Test", first);
    EXPECT_TRUE(log.changes.empty());
    const cProfile::ptr_t second = manager->ConstantProfile(RefProfile("ProPhoto.icm"));
    manager->SetProfile("*Test", second);
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].first, second);
    EXPECT_EQ(log.changes[0].second, first);

    // Removal is signalled with a null new profile; a second removal finds nothing and stays
    // silent.
    manager->RemoveProfile("*Test");
    ASSERT_EQ(log.changes.size(), 2u);
    EXPECT_FALSE(log.changes[1].first);
    EXPECT_EQ(log.changes[1].second, second);
    manager->RemoveProfile("*Test");
    EXPECT_EQ(log.changes.size(), 2u);

    // The unpinned file entries go once nothing else holds them; pinned ones stay.
    const int before = manager->ProfileCount();
    log.changes.clear();
    // Called by name through the meta-object, which works only while Cleanup is a slot or
    // otherwise invokable. DisplayP3.icm and ProPhoto.icm are still held by first and second, so
    // the smaller count comes from other entries, such as the Rec709.icm one that NameLookups
    // leaves behind.
    QMetaObject::invokeMethod(manager, "Cleanup");
    const int afterHeld = manager->ProfileCount();
    EXPECT_LT(afterHeld, before);
    EXPECT_EQ(manager->ConstantProfile(RefProfile("DisplayP3.icm")), first); // held by this test
    EXPECT_EQ(manager->ProfileCount(), afterHeld);
}

TEST(ProfileManager, EvictionPastHundredEntries)
{
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    manager->Cleanup();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int pinned = manager->ProfileCount();
    std::vector<QString> paths;
    // Makes just enough files to reach 101 entries: with 7 pinned ones, i runs from 0 to 93 and
    // gives 94 paths. The contents are alike, but each path gets its own entry.
    for (int i = 0; pinned + i <= 100; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.icm").arg(i));
        ASSERT_TRUE(QFile::copy(RefProfile("sRGB.icm"), path));
        paths.push_back(path);
    }
    cProfile::ptr_t held;
    for (const QString& p : paths) {
        const cProfile::ptr_t profile = manager->ConstantProfile(p);
        ASSERT_TRUE(profile);
        if (!held)
            held = profile;
    }
    // The 101st insertion met 100 entries and removed nothing. The next one meets 101, so the
    // files held by the manager alone go first: with 7 pinned, 101 - 93 + 1 = 9, which is pinned +
    // 2.
    ASSERT_EQ(manager->ProfileCount(), 101);
    // Still 101 before this insertion: no eviction yet for a lookup of a stored path.
    EXPECT_EQ(manager->ConstantProfile(paths.back()), manager->ConstantProfile(paths.back()));
    const QString extra = dir.filePath(QStringLiteral("extra.icm"));
    ASSERT_TRUE(QFile::copy(RefProfile("sRGB.icm"), extra));
    const cProfile::ptr_t added = manager->ConstantProfile(extra);
    ASSERT_TRUE(added);
    EXPECT_EQ(manager->ProfileCount(), pinned + 2); // the held file and the new one
    EXPECT_EQ(manager->ConstantProfile(paths.front()), held);
    for (const char* name : {"*sRGB", "*XYZ", "*CMYK", "*Lab", "*LabD65", "*Gray22", "*SCREEN0"})
        EXPECT_TRUE(manager->ConstantProfile(QString::fromLatin1(name))) << name;
}

namespace {
// Kept at file scope because the query is a plain function pointer and cannot carry state.
QString monitorPath;
QString TestMonitorQuery()
{
    return monitorPath;
}
} // namespace

TEST(ProfileManager, MonitorProfile)
{
    cManagerCMM_Profile* manager = cManagerCMM_Profile::Instance();
    const cProfile::ptr_t srgb = manager->ConstantProfile("*sRGB");
    ChangeLog log(manager, &cManagerCMM_Profile::ProfileChanged);
    cManagerCMM_Profile::SetMonitorProfileQuery(&TestMonitorQuery);

    // The system's own sRGB file is never read: "*SCREEN0" stays the built-in object.
    monitorPath = QStringLiteral("/nonexistent/sRGB Color Space Profile.icm");
    QMetaObject::invokeMethod(manager, "NotifyDisplayChanged");
    EXPECT_EQ(manager->ConstantProfile("*SCREEN0"), srgb);
    EXPECT_TRUE(log.changes.empty());

    monitorPath = RefProfile("Rec709.icm");
    manager->NotifyDisplayChanged();
    const cProfile::ptr_t monitor = manager->ConstantProfile("*SCREEN0");
    ASSERT_TRUE(monitor);
    EXPECT_NE(monitor, srgb);
    EXPECT_EQ(manager->ConstantProfile("*SCREEN3"), monitor);
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].first, monitor);
    EXPECT_EQ(log.changes[0].second, srgb);

    // An unreadable monitor file falls back to "*sRGB".
    monitorPath = QStringLiteral("/nonexistent/monitor.icc");
    {
        MessageCapture capture;
        manager->NotifyDisplayChanged();
    }
    EXPECT_EQ(manager->ConstantProfile("*SCREEN0"), srgb);
    ASSERT_EQ(log.changes.size(), 2u);

    // No monitor profile at all: what is stored stays.
    cManagerCMM_Profile::SetMonitorProfileQuery(nullptr);
    manager->NotifyDisplayChanged();
    EXPECT_EQ(manager->ConstantProfile("*SCREEN0"), srgb);
    EXPECT_EQ(log.changes.size(), 2u);
}

namespace {
void ExitWithInstanceState()
{
    // _exit ends the process at once; calling std::exit again from inside an exit handler is
    // undefined.
    _exit(cManagerCMM_Profile::Instance() == nullptr ? 7 : 8);
}
} // namespace

TEST(ProfileManagerDeathTest, InstanceIsNullAfterExitTimeDestruction)
{
    // The threadsafe style starts the program anew for the child, so no manager exists there when
    // the handler is registered. GoogleTest runs suites named "...DeathTest" ahead of the others,
    // but Instance is called only in the child here, so the first-use test is not disturbed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 7 means Instance returned null in the handler, 8 that it still returned an object,
    // and 9 that there was no manager to begin with.
    EXPECT_EXIT(
        {
            // Registered before the manager exists, so it runs after the manager's destruction.
            std::atexit(&ExitWithInstanceState);
            if (!cManagerCMM_Profile::Instance())
                _exit(9);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}
