#pragma once

#include "cmm/ColorValues.h"
#include "cmm/TagTypes.h"
#include "foundation/RefCounted.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <map>

class QDataStream;
class QIODevice;

namespace Vemar::CMM {
class cProfileFile;
}

// The engine's in-memory ICC profile: the header fields, the media white point and black point
// derived from the tags, and the tags by signature. Made by the reader (files, Qt resources,
// memory), by the built-in builders, or filled through SetTag. Shared through ptr_t; no lock is
// taken inside, only the reference count is atomic.

namespace Vemar::CMM {

class cProfile : public Vemar::RefCounted<Vemar::MultiThreadedLocks>
{
public:
    using ptr_t = Vemar::IntrusivePtr<cProfile>;
    using ProfileID = std::array<uint8_t, 16>;
    // Ordered by the signature taken as a signed 32-bit number, which is also the written order.
    using TagMap = std::map<int32_t, TagObjectPtr>;

    cProfile();
    cProfile(const cProfile& other);
    cProfile& operator=(const cProfile&) = delete;
    ~cProfile() override;

    // --- tags ---
    // The stored object of a signature (still owned by the profile), or false and null.
    bool FindTag(int32_t signature, TagObject*& object) const;
    // The same for a tag of kind T; false and null when missing or of another kind.
    template <typename T> bool FindTag(int32_t signature, T*& value) const
    {
        TagObject* object = nullptr;
        value = FindTag(signature, object) ? TagValue<T>(object) : nullptr;
        return value != nullptr;
    }
    bool HasTag(int32_t signature) const { return tags_.count(signature) != 0; }
    const TagMap& Tags() const { return tags_; }

    // The caller passes the kind the signature uses (an sCIEXYZ for 'wtpt', a cToneCurve for 'rTRC',
    // a cLUT for 'A2B0', a text for 'desc'). 'bkpt', 'chad' and 'wtpt' refresh the derived points.
    void SetTag(int32_t signature, const sCIEXYZ& value);
    void SetTag(int32_t signature, const QString& value);
    void SetTag(int32_t signature, const cToneCurve& value);
    // An existing LUT tag keeps its identity and takes the new contents.
    void SetTag(int32_t signature, const cLUT& value);
    // Takes an already built object; an existing tag of the signature is released first.
    void SetTagObject(int32_t signature, TagObjectPtr object, bool noUpdate);

    // Takes the media white point and black point afresh from 'wtpt', 'bkpt' (and 'chad' in version 4
    // profiles); -1 updates both.
    void UpdateWhiteAndBlackPoints(int32_t signature);

    QString CprtText() const;
    // --- colour model (ProfileQueries.cpp) ---
    // Columns: the 'rXYZ', 'gXYZ', 'bXYZ' values; false (out untouched) when one is missing.
    bool ColorantMatrix(sMatrix3& out) const;
    // 'chad' when present; else, for monitors or with header flag bit 0, media white -> illuminant
    // (Bradford); else the identity.
    sMatrix3 AdaptationMatrixOf() const;
    // direction 0 input, 1 output, 2 preview; a device link supports only its header's intent.
    bool IsIntentSupported(int intent, int direction) const;

    // A name for menus, made of the 'desc', 'dmnd' and 'dmdd' texts.
    QString DisplayName() const;

    // Exchanges everything but the reference counts.
    void swap(cProfile& other);

    // --- reading and writing (ProfileIO.cpp) ---
    // Fills this profile from the stream's position; name is only used in messages.
    bool Parse(QDataStream& stream, const QString& name);
    // A Qt resource or a regular file (anything else is refused at once), answered as its bytes
    // would be from memory, with only the profile's own bytes read.
    bool Open(const QString& path);
    // Open's reading of a profile file that is open, refused with a message as written while it
    // was read when the file's size or modification time moved during the read; when only its
    // change time moved and the bytes the reader took read differently again (a large tag read as
    // the reader went, of a profile without an ID, by the profile read again holding other tags);
    // or when the profile carries an ID and the bytes read are neither of that digest nor the same
    // when read again. A change of the file's name, links, mode or attributes refuses nothing, nor
    // does a wrong ID over bytes that stay as they are. What it cannot catch: a write the times do
    // not show (one under way at the opening, one through a shared mapping, one within a tick of
    // the times before it), and a file caught half written that still stands so when read again.
    // No reader can be sure of a file another process writes in place. name is only used in
    // messages.
    bool Read(cProfileFile& file, const QString& name);
    bool OpenFromMemory(const void* data, int size);
    // Writes at the start of a readable, writable and seekable device.
    bool Serialize(QDataStream& stream);
    // Opens the device read-write with truncation and writes the profile; closes it on failure, as
    // when a device in memory cannot grow to the profile's size (said in the log).
    bool Save(QIODevice& device);
    bool SaveToFile(const QString& path);

    // --- header fields ---
    uint32_t DeviceClass() const { return deviceClass_; }
    uint32_t ColorSpace() const { return colorSpace_; }
    uint32_t PCS() const { return pcs_; }
    uint32_t RenderingIntent() const { return renderingIntent_; }
    const sCIEXYZ& Illuminant() const { return illuminant_; }
    const sCIEXYZ& MediaWhitePoint() const { return mediaWhitePoint_; }
    const sCIEXYZ& BlackPoint() const { return blackPoint_; }
    uint32_t Version() const { return version_; }
    bool IsVersion4() const { return version_ >= 0x04000000u; }
    uint32_t Flags() const { return flags_; }
    // The first (most significant) word of the header's device attributes (bytes 56-59).
    uint32_t Attributes() const { return attributes_; }
    // The second word (bytes 60-63), which holds the media bits (reflective/transparency, glossy/
    // matte, ...); kept so that a profile written back does not lose them.
    uint32_t MediaAttributes() const { return mediaAttributes_; }
    uint32_t CMM() const { return cmm_; }
    uint32_t Platform() const { return platform_; }
    uint32_t Manufacturer() const { return manufacturer_; }
    uint32_t Model() const { return model_; }
    uint32_t Creator() const { return creator_; }
    // Made a local date-time only when asked: that reads the system's time zone, a file system call
    // each time, which constructing or reading a profile does not pay.
    QDateTime CreationDateTime() const;
    const ProfileID& ProfileId() const { return profileId_; }

    void SetDeviceClass(uint32_t v) { deviceClass_ = v; }
    void SetColorSpace(uint32_t v) { colorSpace_ = v; }
    void SetPCS(uint32_t v) { pcs_ = v; }
    void SetRenderingIntent(uint32_t v) { renderingIntent_ = v; }
    void SetIlluminant(const sCIEXYZ& v) { illuminant_ = v; }
    void SetVersion(uint32_t v) { version_ = v; }
    void SetFlags(uint32_t v) { flags_ = v; }
    void SetAttributes(uint32_t v) { attributes_ = v; }
    void SetMediaAttributes(uint32_t v) { mediaAttributes_ = v; }
    void SetCMM(uint32_t v) { cmm_ = v; }
    void SetPlatform(uint32_t v) { platform_ = v; }
    void SetManufacturer(uint32_t v) { manufacturer_ = v; }
    void SetModel(uint32_t v) { model_ = v; }
    void SetCreator(uint32_t v) { creator_ = v; }
    void SetCreationDateTime(const QDateTime& v);
    void SetProfileID(const ProfileID& v) { profileId_ = v; }

private:
    // Parse over bytes in memory (left unchanged); name is only used in messages.
    bool ParseBytes(QByteArray& bytes, const QString& name);
    bool ReadTags(QDataStream& stream, const char* pname, qint64 base, qint64 profileSize);
    TagObject& NewOrExisting(int32_t signature, bool& existed);
    void AfterSet(int32_t signature);
    // Stores value under signature, replacing what was there, and updates what depends on it.
    template <typename T> void StoreTag(int32_t signature, const T& value);
    QString TextTag(int32_t signature) const;

    uint32_t deviceClass_ = 0xFFFFFFFFu;
    uint32_t colorSpace_ = MakeSignature("RGB ");
    uint32_t pcs_ = MakeSignature("XYZ ");
    uint32_t renderingIntent_ = 0;
    sCIEXYZ illuminant_ = D50XYZ;
    sCIEXYZ mediaWhitePoint_ = D50XYZ;
    sCIEXYZ blackPoint_;
    uint32_t version_ = 0x02300000u;
    uint32_t flags_ = 0;
    uint32_t attributes_ = 0;
    uint32_t mediaAttributes_ = 0;
    uint32_t cmm_ = MakeSignature("VMAR");
    uint32_t platform_ = MakeSignature("MSFT");
    uint32_t manufacturer_ = MakeSignature("VMAR");
    uint32_t model_ = 0;
    uint32_t creator_ = MakeSignature("VMAR");
    // The creation date-time as last given: the instant of construction, the header's six fields
    // (local time, as the header is read), or a date-time set.
    struct sCreation
    {
        enum class Form : uint8_t
        {
            Constructed,
            Fields,
            Set
        };
        Form form = Form::Constructed;
        qint64 constructedAt = 0; // milliseconds since the epoch
        std::array<quint16, 6> fields{}; // year, month, day, hours, minutes, seconds
        QDateTime set;
    };
    sCreation creation_;
    ProfileID profileId_{};
    TagMap tags_;
};

// Tag and type signatures as the signed keys of the tag map.
constexpr int32_t TagSig(const char (&s)[5])
{
    return int32_t(MakeSignature(s));
}

// The LUT tag of an intent (0..3) for direction 0 input ('A2Bn'), 1 output ('B2An'), 2 preview
// ('pren'); absolute colorimetric uses the relative colorimetric tags. 0 for other arguments.
int32_t IntentTag(int intent, int direction);

} // namespace Vemar::CMM
