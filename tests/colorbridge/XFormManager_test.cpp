/*
 * Checks the cache of colour transforms: which requests share an entry, when entries are evicted,
 * and how the cache answers changed profiles and defaults. Profiles come from the profile manager,
 * whose change signals make the transform manager rebuild or drop entries; ChangeLog then records
 * the new and the old transform. The tests share both managers, so several start with Cleanup or
 * put settings back at the end.
 */
#include "colorbridge/XFormManager.h"

#include "colorbridge/ProfileManager.h"

#include "colorbridge/ColorBridgeTesting.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace Vemar::DataStorage;
using Vemar::CMM::cProfile;
using Vemar::CMM::cXForm;
using Vemar::DataStorage::Testing::ChangeLog;
using Vemar::DataStorage::Testing::RefProfile;
using Vemar::Testing::MessageCapture;

namespace {

struct Managers
{
    cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance();
    cManagerCMM_XForm* xforms = cManagerCMM_XForm::Instance();
};

} // namespace

TEST(XFormManager, IdenticalRequestsShareOneTransform)
{
    Managers m;
    ASSERT_TRUE(m.xforms);
    EXPECT_STREQ(m.xforms->metaObject()->className(), "Vemar::DataStorage::cManagerCMM_XForm");
    const cProfile::ptr_t srgb = m.profiles->ConstantProfile("*sRGB");
    const cProfile::ptr_t lab = m.profiles->ConstantProfile("*Lab");
    const int before = m.xforms->CacheSize();
    // For an intent, -1 asks for the manager's default. The cache tells requests apart as given,
    // not as resolved: the call with an explicit 0 below gets its own entry although the default
    // intent is 0 too, because only the -1 entry follows a later change of the default.
    const cXForm::ptr_t a = m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, -1, -1, -1);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->IsValid());
    EXPECT_EQ(m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, -1, -1, -1), a);
    EXPECT_EQ(m.xforms->CacheSize(), before + 1);

    // An explicit default is another request.
    const cXForm::ptr_t b = m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, 0, -1, -1);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(m.xforms->CacheSize(), before + 2);

    // A proofing intent without a proofing profile is the default one.
    EXPECT_EQ(m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, -1, 1, -1), a);
    EXPECT_EQ(a->ProofingIntent(), 3);
    EXPECT_EQ(a->Intent(), 0);
}

TEST(XFormManager, InvalidTransformIsNotCached)
{
    Managers m;
    const int before = m.xforms->CacheSize();
    MessageCapture capture;
    // An RGB profile with a CMYK word cannot be built.
    EXPECT_FALSE(m.xforms->GetXForm(m.profiles->ConstantProfile("*sRGB"), 0x80021, m.profiles->ConstantProfile("*Lab"),
        0x40019, nullptr, -1, -1, -1));
    EXPECT_FALSE(MessageCapture::messages().empty());
    EXPECT_EQ(m.xforms->CacheSize(), before);
}

TEST(XFormManager, CleanupBeforeTheFiftySecondEntry)
{
    Managers m;
    m.xforms->Cleanup();
    const cProfile::ptr_t srgb = m.profiles->ConstantProfile("*sRGB");
    const cProfile::ptr_t lab = m.profiles->ConstantProfile("*Lab");
    // Six words each way give 36 combinations per intent, so from an empty cache the 51 entries
    // are reached 15 requests into intent 1.
    const uint32_t inputs[] = {0x60019, 0x6001A, 0x60018, 0x60099, 0x6009A, 0x60098};
    const uint32_t outputs[] = {0x40019, 0x4001A, 0x40018, 0x40099, 0x4009A, 0x40098};
    std::vector<cXForm::ptr_t> held;
    int n = m.xforms->CacheSize();
    for (int intent = 0; intent < 4 && n < 51; ++intent)
        for (uint32_t in : inputs)
            for (uint32_t out : outputs) {
                // Leaves only the innermost loop; the loop over inputs goes on but stops here
                // again before requesting anything.
                if (n >= 51)
                    break;
                const cXForm::ptr_t x = m.xforms->GetXForm(srgb, int(in), lab, int(out), nullptr, intent, -1, 0x40);
                ASSERT_TRUE(x);
                if (held.size() < 3)
                    held.push_back(x);
                n = m.xforms->CacheSize();
            }
    ASSERT_EQ(m.xforms->CacheSize(), 51);
    // Differs from a request of the loop in its last argument alone, 0 instead of 0x40, so it is a
    // new entry. It meets 51 entries and triggers the cleanup first: the 48 unheld ones go, and 3
    // held plus 1 new make 4.
    const cXForm::ptr_t fresh = m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, 1, -1, 0);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(m.xforms->CacheSize(), int(held.size()) + 1);
}

TEST(XFormManager, ProfileChangesRebuildOrDrop)
{
    Managers m;
    m.xforms->Cleanup();
    const cProfile::ptr_t rec709 = m.profiles->ConstantProfile(RefProfile("Rec709.icm"));
    const cProfile::ptr_t p3 = m.profiles->ConstantProfile(RefProfile("DisplayP3.icm"));
    const cProfile::ptr_t lab = m.profiles->ConstantProfile("*Lab");
    const cProfile::ptr_t cmyk = m.profiles->ConstantProfile("*CMYK");
    // Stores the very object the file lookup returned. Entries are matched by profile object, not
    // by name, so changing "*Rebuild" reaches a transform that was requested with rec709 itself.
    m.profiles->SetProfile("*Rebuild", rec709);
    const cXForm::ptr_t used = m.xforms->GetXForm(rec709, 0x60019, lab, 0x40019, nullptr, -1, -1, 0x40);
    const cXForm::ptr_t other = m.xforms->GetXForm(lab, 0x40019, cmyk, 0x80021, nullptr, -1, -1, 0x40);
    ASSERT_TRUE(used && other);

    ChangeLog log(m.xforms, &cManagerCMM_XForm::XFormChanged);
    // Same colour space and device class: rebuilt, one signal for the one entry that used it.
    m.profiles->SetProfile("*Rebuild", p3);
    // Both managers belong to this thread, so the slot has already run inside SetProfile and the
    // log can be read at once.
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].second, used);
    ASSERT_TRUE(log.changes[0].first);
    EXPECT_NE(log.changes[0].first, used);
    // The rebuilt entry was held by the cache alone and went with the slot's Cleanup; the next
    // request with the new profile builds again.
    const cXForm::ptr_t withP3 = m.xforms->GetXForm(p3, 0x60019, lab, 0x40019, nullptr, -1, -1, 0x40);
    ASSERT_TRUE(withP3);
    EXPECT_EQ(m.xforms->GetXForm(lab, 0x40019, cmyk, 0x80021, nullptr, -1, -1, 0x40), other);

    // Another colour space: the transforms that used the old profile are dropped.
    log.changes.clear();
    m.profiles->SetProfile("*Rebuild", cmyk);
    // The transform in other also uses the CMYK profile but is not touched, since what counts is
    // the replaced profile, here p3.
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_FALSE(log.changes[0].first);
    EXPECT_EQ(log.changes[0].second, withP3);

    // A null new profile drops every cached transform.
    log.changes.clear();
    // Taken first because the removal empties the cache; each entry then accounts for one signal,
    // whichever profiles it was built from.
    const int size = m.xforms->CacheSize();
    ASSERT_GT(size, 0);
    m.profiles->RemoveProfile("*Rebuild");
    EXPECT_EQ(int(log.changes.size()), size);
    for (const auto& change : log.changes)
        EXPECT_FALSE(change.first);
    EXPECT_EQ(m.xforms->CacheSize(), 0);
    // Processors keep their transforms: the handles held here still work.
    EXPECT_TRUE(other->IsValid());
}

TEST(XFormManager, DefaultSettersRebuildInPlace)
{
    Managers m;
    const cProfile::ptr_t srgb = m.profiles->ConstantProfile("*sRGB");
    const cProfile::ptr_t lab = m.profiles->ConstantProfile("*Lab");
    const cXForm::ptr_t defaulted = m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, -1, -1, 0x40);
    const cXForm::ptr_t explicitIntent = m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, 0, -1, 0x40);
    ASSERT_TRUE(defaulted && explicitIntent);
    ChangeLog log(m.xforms, &cManagerCMM_XForm::XFormChanged);
    // The default is already 0, so nothing is rebuilt or signalled.
    m.xforms->SetDefaultIntent(0);
    EXPECT_TRUE(log.changes.empty());
    m.xforms->SetDefaultIntent(1);
    ASSERT_EQ(log.changes.size(), 1u);
    // New and old are the same object: a change of default rebuilds the transform in place, so a
    // holder sees the new intent through its handle. A replaced profile, in contrast, yields
    // another object.
    EXPECT_EQ(log.changes[0].first, defaulted);
    EXPECT_EQ(log.changes[0].second, defaulted);
    EXPECT_EQ(defaulted->Intent(), 1);
    EXPECT_EQ(explicitIntent->Intent(), 0);
    // The entry now answers requests with -1 under the new default.
    EXPECT_EQ(m.xforms->GetXForm(srgb, 0x60019, lab, 0x40019, nullptr, -1, -1, 0x40), defaulted);
    // Puts the default back for the other tests, which share the manager and expect intent 0.
    m.xforms->SetDefaultIntent(0);
    EXPECT_EQ(defaulted->Intent(), 0);
}

// Created on the main thread, changed from a worker: the signal is queued to the manager's thread
// and handled there under the shared lock.
TEST(XFormManager, ProfileChangeFromAnotherThreadIsQueued)
{
    // QCoreApplication keeps referring to argc and argv for its whole life, so both are locals
    // declared before it.
    int argc = 1;
    char name[] = "XFormManager_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Managers m;
    const cProfile::ptr_t rec709 = m.profiles->ConstantProfile(RefProfile("Rec709.icm"));
    const cProfile::ptr_t p3 = m.profiles->ConstantProfile(RefProfile("DisplayP3.icm"));
    const cProfile::ptr_t lab = m.profiles->ConstantProfile("*Lab");
    m.profiles->SetProfile("*Threaded", rec709);
    const cXForm::ptr_t used = m.xforms->GetXForm(rec709, 0x60019, lab, 0x40019, nullptr, -1, -1, 0x40);
    ASSERT_TRUE(used);
    ChangeLog log(m.xforms, &cManagerCMM_XForm::XFormChanged);
    std::thread worker([&] { m.profiles->SetProfile("*Threaded", p3); });
    // After the join the signal has certainly been sent, so the empty log shows that it waits in
    // this thread's queue, not that the worker was slow.
    worker.join();
    EXPECT_TRUE(log.changes.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].second, used);
    m.profiles->RemoveProfile("*Threaded");
    QCoreApplication::processEvents();
}
