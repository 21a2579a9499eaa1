#pragma once

#include "cmm/Profile.h"
#include "cmm/XForm.h"

#include <QObject>

#include <memory>
#include <vector>

// The process-wide cache of colour transforms: a request with the same profile objects (identity,
// not content), format words, intents and flags gets the transform built the first time. It also
// holds the defaults that -1 selects (intent 0, proofing intent 3, flags 0) and follows the
// profile manager: a replaced profile rebuilds the transforms that used it, or drops them when the
// new profile is of another colour space or device class (a null new profile drops every one).
//
// The cache and the defaults are guarded by the colour managers' recursive lock. A rebuilt entry
// keeps its transform even when it came out invalid, so callers test IsValid on what they get.

namespace Vemar::DataStorage {

class cManagerCMM_XForm : public QObject
{
    Q_OBJECT

public:
    // Created on first use (creating the profile manager too); null after exit-time destruction.
    static cManagerCMM_XForm* Instance();

    // The cached or a new transform (a new reference); null when no valid one can be built, and
    // then nothing is cached. -1 selects a default; a proofing intent without a proofing profile
    // counts as -1.
    Vemar::CMM::cXForm::ptr_t GetXForm(const Vemar::CMM::cProfile::ptr_t& inputProfile, int inputFormat,
        const Vemar::CMM::cProfile::ptr_t& outputProfile, int outputFormat,
        const Vemar::CMM::cProfile::ptr_t& proofingProfile, int intent, int proofingIntent, int flags);

    void SetDefaultIntent(int intent);
    void SetDefaultProofingIntent(int intent);
    void SetDefaultFlags(int flags);

    // Entries in the cache, for tests and diagnostics.
    int CacheSize();

    ~cManagerCMM_XForm() override;

signals:
    void XFormChanged(Vemar::CMM::cXForm::ptr_t rNewXForm, Vemar::CMM::cXForm::ptr_t rOldXForm);

public slots:
    // Erases the entries whose transform is null or held by the cache alone.
    void Cleanup();
    void ProfileChanged(Vemar::CMM::cProfile::ptr_t rNewProfile, Vemar::CMM::cProfile::ptr_t rOldProfile);

private:
    struct XFormCacheEntry
    {
        Vemar::CMM::cXForm::ptr_t xform;
        Vemar::CMM::cProfile::ptr_t inputProfile;
        int inputFormat = 0;
        Vemar::CMM::cProfile::ptr_t outputProfile;
        int outputFormat = 0;
        Vemar::CMM::cProfile::ptr_t proofingProfile;
        int defaulted = 0; // 1 intent, 2 proofing intent, 4 flags came from the defaults
        int intent = 0;
        int proofingIntent = 0;
        int flags = 0;
    };

    cManagerCMM_XForm();
    void UpdateProfiles(XFormCacheEntry& entry, const Vemar::CMM::cProfile::ptr_t& newProfile,
        const Vemar::CMM::cProfile::ptr_t& oldProfile);
    // Rebuilds in place the transforms of entries whose defaulted field (bit) changed.
    template <typename Field, typename Current>
    void ApplyDefault(int bit, int value, Field field, Current current, bool needsProofing);

    std::unique_ptr<std::vector<XFormCacheEntry>> cache_;
    int defaultIntent_ = 0;
    int defaultProofingIntent_ = 3;
    int defaultFlags_ = 0;
};

} // namespace Vemar::DataStorage
