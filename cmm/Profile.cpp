/*
 * Writes a tag in two steps: the map's object is found or created and given its value, then the
 * white and black points are refreshed if the signature feeds them. Tag objects are created,
 * copied and destroyed through the dispatch entry of their signature, so the signature must match
 * the kind of value stored. The header setters do not refresh the points, although version, device
 * class, flags and illuminant enter into them: after changing one of these, call
 * UpdateWhiteAndBlackPoints(-1).
 */
#include "cmm/Profile.h"

#include "cmm/WhitePoint.h"

// The profile object: header fields, tags by signature, and the two points derived from them.

namespace Vemar::CMM {

cProfile::cProfile()
{
    creation_.constructedAt = QDateTime::currentMSecsSinceEpoch();
}

QDateTime cProfile::CreationDateTime() const
{
    switch (creation_.form) {
    case sCreation::Form::Fields: {
        const auto& f = creation_.fields;
        // Fields that form no real date, such as month 13, give an invalid QDateTime.
        return QDateTime(QDate(f[0], f[1], f[2]), QTime(f[3], f[4], f[5]), Qt::LocalTime);
    }
    case sCreation::Form::Set:
        return creation_.set;
    default:
        return QDateTime::fromMSecsSinceEpoch(creation_.constructedAt);
    }
}

void cProfile::SetCreationDateTime(const QDateTime& v)
{
    // The form selects which member is read back; constructedAt and fields keep their old values
    // and are ignored from here on.
    creation_.form = sCreation::Form::Set;
    creation_.set = v;
}

// The derived points are copied as they stand, not worked out again from the copied tags.
cProfile::cProfile(const cProfile& other)
    : RefCounted(other)
    , deviceClass_(other.deviceClass_)
    , colorSpace_(other.colorSpace_)
    , pcs_(other.pcs_)
    , renderingIntent_(other.renderingIntent_)
    , illuminant_(other.illuminant_)
    , mediaWhitePoint_(other.mediaWhitePoint_)
    , blackPoint_(other.blackPoint_)
    , version_(other.version_)
    , flags_(other.flags_)
    , attributes_(other.attributes_)
    , mediaAttributes_(other.mediaAttributes_)
    , cmm_(other.cmm_)
    , platform_(other.platform_)
    , manufacturer_(other.manufacturer_)
    , model_(other.model_)
    , creator_(other.creator_)
    , creation_(other.creation_)
    , profileId_(other.profileId_)
{
    for (const auto& [signature, object] : other.tags_)
        tags_.emplace(signature, TagTypeDispatch(signature).copyOrCreate(object.get(), 0));
}

cProfile::~cProfile()
{
    for (auto& [signature, object] : tags_)
        TagTypeDispatch(signature).destroy(object);
}

// An entry whose object is null counts as missing here, while HasTag looks only at the key.
bool cProfile::FindTag(int32_t signature, TagObject*& object) const
{
    const auto it = tags_.find(signature);
    object = it == tags_.end() ? nullptr : it->second.get();
    return object != nullptr;
}

TagObject& cProfile::NewOrExisting(int32_t signature, bool& existed)
{
    // Indexing inserts an empty slot for a new signature, which is filled below before it is
    // dereferenced.
    TagObjectPtr& slot = tags_[signature];
    existed = slot != nullptr;
    if (!existed)
        slot = TagTypeDispatch(signature).copyOrCreate(nullptr, 1);
    return *slot;
}

void cProfile::AfterSet(int32_t signature)
{
    if (signature == TagSig("bkpt") || signature == TagSig("chad") || signature == TagSig("wtpt"))
        UpdateWhiteAndBlackPoints(signature);
}

template <typename T> void cProfile::StoreTag(int32_t signature, const T& value)
{
    bool existed = false;
    NewOrExisting(signature, existed) = value;
    // Must follow the assignment, because the update reads the tag back from the map.
    AfterSet(signature);
}

void cProfile::SetTag(int32_t signature, const sCIEXYZ& value)
{
    StoreTag(signature, value);
}

void cProfile::SetTag(int32_t signature, const QString& value)
{
    StoreTag(signature, value);
}

void cProfile::SetTag(int32_t signature, const cToneCurve& value)
{
    StoreTag(signature, value);
}

void cProfile::SetTag(int32_t signature, const cLUT& value)
{
    bool existed = false;
    TagObject& object = NewOrExisting(signature, existed);
    if (cLUT* stored = TagValue<cLUT>(&object)) {
        // The copy is complete before the stored LUT changes, so value may even be the stored LUT
        // itself.
        cLUT copy(value);
        stored->swap(copy); // the stored LUT keeps its identity; its old contents go with copy
    } else {
        object = value;
    }
    AfterSet(signature);
}

// A null object removes the tag. With noUpdate the derived points stay as they were until
// UpdateWhiteAndBlackPoints is called.
void cProfile::SetTagObject(int32_t signature, TagObjectPtr object, bool noUpdate)
{
    TagObjectPtr& slot = tags_[signature];
    if (slot)
        TagTypeDispatch(signature).destroy(slot);
    slot = std::move(object);
    // Indexing above made an entry even for a null object, so it is erased; slot must not be used
    // after this.
    if (!slot)
        tags_.erase(signature);
    if (!noUpdate)
        AfterSet(signature);
}

// Before version 4, 'wtpt' and 'bkpt' each refresh only their own point and 'chad' changes
// nothing. From version 4 on, both points are read again from the tags whatever the signature,
// since the inverse below must start from tag values: applied to points already converted, it
// would count twice.
void cProfile::UpdateWhiteAndBlackPoints(int32_t signature)
{
    const bool v4 = IsVersion4();
    if (signature == TagSig("chad") && !v4)
        return;
    sCIEXYZ* tag = nullptr;
    // A missing 'wtpt' gives D50, so the media white always has a value for the adaptation below.
    if (v4 || signature != TagSig("bkpt"))
        mediaWhitePoint_ = FindTag(TagSig("wtpt"), tag) ? *tag : D50XYZ;
    if (v4 || signature != TagSig("wtpt"))
        blackPoint_ = FindTag(TagSig("bkpt"), tag) ? *tag : sCIEXYZ{};
    if (!v4)
        return;

    // Version 4 stores both points adapted to D50; 'chad' (or the adaptation from the media white
    // for displays) says how, and its inverse brings them back.
    sMatrix3 m = MatrixIdentity();
    sMatrix3* chad = nullptr;
    if (FindTag(TagSig("chad"), chad)) {
        m = *chad;
    } else if (deviceClass_ == MakeSignature("mntr") || (flags_ & 1u)) {
        // When no adaptation can be computed, the identity leaves both points as the tags give
        // them.
        if (!AdaptationMatrix(m, mediaWhitePoint_, illuminant_))
            m = MatrixIdentity();
    }
    sMatrix3 inverse;
    if (!MatrixInverse(m, inverse))
        return; // a singular matrix adapts nothing: the points stay as the tags give them
    mediaWhitePoint_ = MatrixEval(inverse, mediaWhitePoint_);
    blackPoint_ = MatrixEval(inverse, blackPoint_);
}

// A missing tag and one of another kind both read as an empty text, which DisplayName relies on.
QString cProfile::TextTag(int32_t signature) const
{
    QString* text = nullptr;
    return FindTag(signature, text) ? *text : QString();
}

QString cProfile::CprtText() const
{
    return TextTag(TagSig("cprt"));
}

// Prefers the description, with the 'dmnd' text in front unless already contained: "Acme" and
// "Monitor X" give "Acme - Monitor X", while "Acme Monitor" stays alone. Without a usable
// description it falls back to 'dmdd', and the result can be empty.
QString cProfile::DisplayName() const
{
    QString desc = TextTag(TagSig("desc"));
    if (desc.startsWith(QLatin1String("Copyrig")))
        desc.clear();
    QString dmnd = TextTag(TagSig("dmnd"));
    if (dmnd.contains(QLatin1String("http"), Qt::CaseInsensitive))
        dmnd.clear();
    if (!desc.isEmpty()) {
        // The two-argument arg fills both places in one pass, so a "%1" inside either text is not
        // replaced.
        if (!dmnd.isEmpty() && !desc.contains(dmnd, Qt::CaseInsensitive))
            return QStringLiteral("%1 - %2").arg(dmnd, desc);
        return desc;
    }
    QString dmdd = TextTag(TagSig("dmdd"));
    if (dmdd.contains(QLatin1String("http"), Qt::CaseInsensitive))
        dmdd.clear();
    // Here the 'dmdd' text comes first. It stands alone when longer than 30 characters or when it
    // begins with the first 8 characters of 'dmnd': "Example 2000" with "Example Corp" stays
    // "Example 2000", as both begin with "Example ".
    if (!dmnd.isEmpty() && dmdd.size() <= 30 && !dmdd.startsWith(dmnd.left(8)))
        return QStringLiteral("%1 - %2").arg(dmdd, dmnd);
    return dmdd;
}

void cProfile::swap(cProfile& other)
{
    using std::swap;
    swap(deviceClass_, other.deviceClass_);
    swap(colorSpace_, other.colorSpace_);
    swap(pcs_, other.pcs_);
    swap(renderingIntent_, other.renderingIntent_);
    swap(illuminant_, other.illuminant_);
    swap(mediaWhitePoint_, other.mediaWhitePoint_);
    swap(blackPoint_, other.blackPoint_);
    swap(version_, other.version_);
    swap(flags_, other.flags_);
    swap(attributes_, other.attributes_);
    swap(mediaAttributes_, other.mediaAttributes_);
    swap(cmm_, other.cmm_);
    swap(platform_, other.platform_);
    swap(manufacturer_, other.manufacturer_);
    swap(model_, other.model_);
    swap(creator_, other.creator_);
    swap(creation_, other.creation_);
    swap(profileId_, other.profileId_);
    // Swapping the maps moves no tag object, so a pointer obtained from FindTag stays valid but
    // now belongs to the other profile.
    if (this != &other)
        tags_.swap(other.tags_);
}

} // namespace Vemar::CMM
