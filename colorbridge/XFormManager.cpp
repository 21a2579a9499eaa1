/*
 * Hands out shared colour transforms and keeps them in step with the profiles and defaults they
 * were built from. GetXForm resolves -1 arguments to the defaults, searches the cache linearly and
 * builds only on a miss. Two kinds of change reach existing entries: a profile change puts a new
 * transform object into the entry, while a changed default recreates the same object in place.
 * Both report through XFormChanged. Public methods take the recursive lock themselves, so they can
 * call one another, and do nothing once the cache is gone.
 */
#include "colorbridge/XFormManager.h"

#include "colorbridge/ColorManagerLock.h"
#include "colorbridge/ProfileManager.h"

#include <atomic>
#include <cstdlib>

namespace Vemar::DataStorage {

using CMM::cProfile;
using CMM::cXForm;

namespace {

std::atomic<cManagerCMM_XForm*> theManager{nullptr};
// Set for good at exit, so that a late Instance call returns null instead of creating a second
// manager.
std::atomic<bool> managerDestroyed{false};

// The pointer is already null when the destructor runs, so Instance returns null from then on.
void DestroyXFormManager()
{
    ColorManagerGuard guard(ColorManagerLock());
    managerDestroyed = true;
    delete theManager.exchange(nullptr);
}

cXForm::ptr_t BuildXForm(const cProfile::ptr_t& input, int inputFormat, const cProfile::ptr_t& output, int outputFormat,
    int intent, int flags, const cProfile::ptr_t& proof, int proofingIntent)
{
    return cXForm::ptr_t(new cXForm(input.get(), CMM::cColorFormat(inputFormat), output.get(),
        CMM::cColorFormat(outputFormat), intent, uint32_t(flags), proof.get(), proofingIntent));
}

} // namespace

cManagerCMM_XForm::cManagerCMM_XForm()
{
    ColorManagerGuard guard(ColorManagerLock());
    cache_ = std::make_unique<std::vector<XFormCacheEntry>>();
    // The string-based connect matches signatures as text, so the parameter types must be spelled
    // as in the signal and slot declarations. With AutoConnection, a change emitted in another
    // thread reaches the slot only later, through this object's event loop.
    if (cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance())
        connect(profiles, SIGNAL(ProfileChanged(Vemar::CMM::cProfile::ptr_t, Vemar::CMM::cProfile::ptr_t)), this,
            SLOT(ProfileChanged(Vemar::CMM::cProfile::ptr_t, Vemar::CMM::cProfile::ptr_t)), Qt::AutoConnection);
}

cManagerCMM_XForm::~cManagerCMM_XForm()
{
    ColorManagerGuard guard(ColorManagerLock());
    if (cManagerCMM_Profile* profiles = cManagerCMM_Profile::Instance())
        disconnect(profiles, nullptr, this, nullptr);
    cache_.reset();
}

cManagerCMM_XForm* cManagerCMM_XForm::Instance()
{
    // Once the manager exists, this path needs no lock; the pointer is tested again under the lock
    // because another thread may have created it in between.
    if (cManagerCMM_XForm* manager = theManager.load())
        return manager;
    ColorManagerGuard guard(ColorManagerLock());
    if (managerDestroyed)
        return nullptr;
    if (!theManager.load()) {
        // Creating it creates the profile manager first, whose exit-time destructor is registered
        // first and so runs after this one's.
        theManager = new cManagerCMM_XForm;
        std::atexit(&DestroyXFormManager);
    }
    return theManager.load();
}

cXForm::ptr_t cManagerCMM_XForm::GetXForm(const cProfile::ptr_t& inputProfile, int inputFormat,
    const cProfile::ptr_t& outputProfile, int outputFormat, const cProfile::ptr_t& proofingProfile, int intent,
    int proofingIntent, int flags)
{
    if (proofingIntent != -1 && !proofingProfile)
        proofingIntent = -1;
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_)
        return nullptr;
    XFormCacheEntry request;
    request.inputProfile = inputProfile;
    request.inputFormat = inputFormat;
    request.outputProfile = outputProfile;
    request.outputFormat = outputFormat;
    request.proofingProfile = proofingProfile;
    request.intent = intent;
    request.proofingIntent = proofingIntent;
    request.flags = flags;
    // The bits in defaulted record which values came from defaults: intent and flags of -1 with an
    // explicit proofing intent and a proofing profile give 1 | 4 = 5.
    if (intent == -1) {
        request.intent = defaultIntent_;
        request.defaulted |= 1;
    }
    if (proofingIntent == -1) {
        request.proofingIntent = defaultProofingIntent_;
        request.defaulted |= 2;
    }
    if (flags == -1) {
        request.flags = defaultFlags_;
        request.defaulted |= 4;
    }
    // Comparing defaulted keeps an explicit intent 0 apart from a default that is currently 0,
    // since only the latter follows SetDefaultIntent. Without a proofing profile the proofing
    // intent is ignored, because ApplyDefault leaves it stale in such entries.
    for (const XFormCacheEntry& e : *cache_) {
        if (e.inputProfile == request.inputProfile && e.outputProfile == request.outputProfile
            && e.inputFormat == request.inputFormat && e.outputFormat == request.outputFormat
            && e.defaulted == request.defaulted && e.intent == request.intent && e.flags == request.flags
            && e.proofingProfile == request.proofingProfile
            && (!e.proofingProfile || e.proofingIntent == request.proofingIntent))
            return e.xform;
    }
    request.xform = BuildXForm(request.inputProfile, request.inputFormat, request.outputProfile, request.outputFormat,
        request.intent, request.flags, request.proofingProfile, request.proofingIntent);
    if (!request.xform->IsValid())
        return nullptr;
    // This is a threshold, not a cap: with 51 entries of which 40 are in use elsewhere, 40 stay
    // and the new one makes 41.
    if (cache_->size() > 50)
        Cleanup();
    cache_->push_back(request);
    return request.xform;
}

void cManagerCMM_XForm::Cleanup()
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_)
        return;
    auto& cache = *cache_;
    std::vector<XFormCacheEntry> kept;
    kept.reserve(cache.size());
    // One reference is the cache's own, so a count of 2 means someone else still holds the
    // transform.
    for (XFormCacheEntry& e : cache)
        if (e.xform && e.xform->refCount() >= 2)
            kept.push_back(std::move(e));
    // The dropped entries are now in kept and are released at the end of the scope, before the
    // guard declared ahead of it unlocks.
    cache.swap(kept);
}

void cManagerCMM_XForm::ProfileChanged(cProfile::ptr_t rNewProfile, cProfile::ptr_t rOldProfile)
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_)
        return;
    for (XFormCacheEntry& e : *cache_)
        UpdateProfiles(e, rNewProfile, rOldProfile);
    // A rebuilt transform starts with the cache's reference alone, so it is erased here unless
    // someone took a reference during XFormChanged.
    Cleanup();
}

void cManagerCMM_XForm::UpdateProfiles(
    XFormCacheEntry& entry, const cProfile::ptr_t& newProfile, const cProfile::ptr_t& oldProfile)
{
    if (!newProfile) {
        const cXForm::ptr_t previous = std::move(entry.xform);
        entry.xform = nullptr;
        emit XFormChanged(nullptr, previous);
        return;
    }
    cProfile::ptr_t* roles[3] = {&entry.inputProfile, &entry.outputProfile, &entry.proofingProfile};
    static const char* const nullMessages[3] = {"fnXForm_Profiles: input profile is null\n",
        "fnXForm_Profiles: output profile is null\n", "fnXForm_Profiles: proofing profile is null\n"};
    // Changes are collected in a copy, so the entry stays untouched until all three roles are
    // checked. One profile can fill several roles, so the loop does not stop at the first match.
    cProfile::ptr_t updated[3] = {entry.inputProfile, entry.outputProfile, entry.proofingProfile};
    bool used = false;
    bool drop = false;
    for (int r = 0; r < 3; ++r) {
        if (*roles[r] != oldProfile)
            continue;
        // Reached only when oldProfile is null as well; returning here also keeps the comparison
        // below from dereferencing it.
        if (!*roles[r]) {
            qCritical("%s", nullMessages[r]);
            return;
        }
        used = true;
        if (oldProfile->ColorSpace() == newProfile->ColorSpace()
            && oldProfile->DeviceClass() == newProfile->DeviceClass()) {
            updated[r] = newProfile;
        } else {
            updated[r] = nullptr;
            drop = true;
        }
    }
    if (!used)
        return;
    // Holds the old transform so that the signal can still pass it after the entry has let go of
    // it.
    const cXForm::ptr_t previous = entry.xform;
    if (!drop) {
        entry.inputProfile = updated[0];
        entry.outputProfile = updated[1];
        entry.proofingProfile = updated[2];
        entry.xform = BuildXForm(entry.inputProfile, entry.inputFormat, entry.outputProfile, entry.outputFormat,
            entry.intent, entry.flags, entry.proofingProfile, entry.proofingIntent);
        emit XFormChanged(entry.xform, previous);
    } else {
        // The entry is only emptied, because ProfileChanged is iterating over the vector; its
        // Cleanup erases it afterwards.
        entry.xform = nullptr;
        emit XFormChanged(nullptr, previous);
    }
}

// The caller must hold the lock and have checked cache_. For a default intent going from 0 to 1,
// an entry with defaulted 5 is updated, and one with defaulted 4 is skipped.
template <typename Field, typename Current>
void cManagerCMM_XForm::ApplyDefault(int bit, int value, Field field, Current current, bool needsProofing)
{
    for (XFormCacheEntry& e : *cache_) {
        if (!(e.defaulted & bit) || (needsProofing && !e.proofingProfile))
            continue;
        // Written even if the transform already has the value, as this field is part of the key
        // GetXForm compares.
        e.*field = value;
        if (e.xform && current(*e.xform) != value) {
            // Recreating the same object lets holders keep their pointer, which is why the signal
            // passes it as both new and old.
            e.xform->Recreate(e.inputProfile.get(), CMM::cColorFormat(e.inputFormat), e.outputProfile.get(),
                CMM::cColorFormat(e.outputFormat), e.intent, uint32_t(e.flags), e.proofingProfile.get(),
                e.proofingIntent);
            emit XFormChanged(e.xform, e.xform);
        }
    }
}

void cManagerCMM_XForm::SetDefaultIntent(int intent)
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_ || intent == defaultIntent_)
        return;
    defaultIntent_ = intent;
    ApplyDefault(
        1, intent, &XFormCacheEntry::intent, [](const cXForm& x) { return x.Intent(); }, false);
}

void cManagerCMM_XForm::SetDefaultProofingIntent(int intent)
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_ || intent == defaultProofingIntent_)
        return;
    defaultProofingIntent_ = intent;
    // The final true skips entries without a proofing profile.
    ApplyDefault(
        2, intent, &XFormCacheEntry::proofingIntent, [](const cXForm& x) { return x.ProofingIntent(); }, true);
}

void cManagerCMM_XForm::SetDefaultFlags(int flags)
{
    ColorManagerGuard guard(ColorManagerLock());
    if (!cache_ || flags == defaultFlags_)
        return;
    defaultFlags_ = flags;
    ApplyDefault(
        4, flags, &XFormCacheEntry::flags, [](const cXForm& x) { return int(x.Flags()); }, false);
}

int cManagerCMM_XForm::CacheSize()
{
    ColorManagerGuard guard(ColorManagerLock());
    return cache_ ? int(cache_->size()) : 0;
}

} // namespace Vemar::DataStorage
