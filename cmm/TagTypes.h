#pragma once

#include "cmm/ColorValues.h"
#include "cmm/LUT.h"
#include "cmm/Matrix.h"
#include "cmm/Signatures.h"
#include "cmm/ToneCurve.h"

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

// The contents of individual ICC tags: which in-memory kind each tag signature uses, and for each
// kind the four operations copy-or-create, delete, read and write. The kind is chosen by the tag
// signature alone; every signature the engine does not interpret is kept as raw bytes that are
// written back unchanged.
//
// Tag data comes from documents and files, so every reader checks counts and sizes against the
// bytes of its tag (in 64-bit arithmetic) before it allocates or reads, and fails the tag
// (critical message, stream status corrupt-data, null result) when they do not fit.

namespace Vemar::CMM {

class cProfile;

// The red, green and blue chromaticities of a 'chrm' tag (Y = 1).
struct sChromaticity
{
    sCIExyY red;
    sCIExyY green;
    sCIExyY blue;
};

// A tag the engine keeps as raw bytes: the tag's data from its type signature on.
struct sUnknownTag
{
    static constexpr uint32_t Guard = 0x5A5AECEC;
    uint32_t guard = Guard;
    QByteArray data;
};

// A tag value kept in an allocation of its own and copied as a value, so that a tag object costs
// what its kind holds: a LUT's stages take kilobytes, a white point a few bytes. Only a moved-from
// value holds nothing; it may only be assigned or destroyed.
template <typename T> class cOutOfLine
{
public:
    cOutOfLine()
        : value_(std::make_unique<T>())
    { }
    cOutOfLine(T value)
        : value_(std::make_unique<T>(std::move(value)))
    { }
    cOutOfLine(const cOutOfLine& other)
        : value_(std::make_unique<T>(*other.value_))
    { }
    cOutOfLine(cOutOfLine&&) noexcept = default;
    cOutOfLine& operator=(const cOutOfLine& other)
    {
        if (this != &other)
            value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    cOutOfLine& operator=(cOutOfLine&&) noexcept = default;

    T& get() { return *value_; }
    const T& get() const { return *value_; }

private:
    std::unique_ptr<T> value_;
};

// How a tag object holds a value of kind T: in place, or out of line for the large kinds.
template <typename T> struct sTagHeld
{
    using type = T;
};
template <> struct sTagHeld<cToneCurve>
{
    using type = cOutOfLine<cToneCurve>;
};
template <> struct sTagHeld<cLUT>
{
    using type = cOutOfLine<cLUT>;
};
template <typename T> using TagHeld = typename sTagHeld<T>::type;

// One tag object. The alternative in use follows from the signature (see TagTypeDispatch); the
// large kinds lie out of line, so that every tag costs no more than a few words besides its value.
using TagObject = std::variant<sCIEXYZ, QString, sMatrix3, TagHeld<cToneCurve>, TagHeld<cLUT>, sChromaticity, QDateTime,
    sUnknownTag>;
using TagObjectPtr = std::unique_ptr<TagObject>;

// The value of kind T an object holds, or null when it holds another kind (or is null).
template <typename T> T* TagValue(TagObject* object)
{
    if constexpr (std::is_same_v<TagHeld<T>, T>) {
        return object ? std::get_if<T>(object) : nullptr;
    } else {
        auto* held = object ? std::get_if<TagHeld<T>>(object) : nullptr;
        return held ? &held->get() : nullptr;
    }
}
template <typename T> const T* TagValue(const TagObject* object)
{
    return TagValue<T>(const_cast<TagObject*>(object));
}

// What reading one profile may make beyond its own bytes, shared by all its tags: the entries
// that resampling adds to curve sets whose curves differ in length. The reader of a profile sets
// it up once for the whole profile, so that the bound holds however many tags, or entries naming
// one tag, there are. One thread.
struct sExpansionRoom
{
    // Bytes any profile may add, whatever its size: what a few sets of one curve of 65535 entries
    // beside shorter ones add (sets of curves of up to 4096 entries add nothing to count).
    static constexpr uint64_t Base = uint64_t(1) << 20;
    // Bytes added at most for each byte of the profile.
    static constexpr uint64_t PerProfileByte = 4;

    sExpansionRoom(const char* name, uint64_t profileSize)
        : profileName(name)
        , profileSize(profileSize)
        , left(Base + PerProfileByte * profileSize)
    { }

    const char* profileName; // for messages
    uint64_t profileSize;
    uint64_t left; // what may still be added
};

// The context of reading or writing one tag.
struct sTagIO
{
    cProfile& profile; // version, colour space and connection space steer several types
    QDataStream& stream; // big-endian, over a seekable device
    int32_t signature;
    qint64 offset; // device position of the tag's first byte (its type signature)
    uint32_t size = 0; // the directory's byte size of the tag (reading only)
    const TagObject* object = nullptr; // the object to write (writing only)
    // The profile's room for expansion (reading only); null: a room of this tag's own.
    sExpansionRoom* room = nullptr;

    // Bytes of the tag left from the device's present position (reading only).
    qint64 Remaining() const;
};

// The four operations of one tag kind.
struct sTagTypeHandlers
{
    // A copy of source, or a new default object when source is null (for raw tags of extra bytes).
    TagObjectPtr (*copyOrCreate)(const TagObject* source, uint32_t extra);
    // Releases the object.
    void (*destroy)(TagObjectPtr& object);
    // Reads the tag at the stream's position; null on failure (the stream status then says why).
    TagObjectPtr (*read)(sTagIO& io);
    // Writes io.object at the stream's position; false on failure.
    bool (*write)(sTagIO& io);
};

extern const sTagTypeHandlers XYZTagHandlers;
extern const sTagTypeHandlers TextTagHandlers;
extern const sTagTypeHandlers MatrixTagHandlers;
extern const sTagTypeHandlers CurveTagHandlers;
extern const sTagTypeHandlers LUTTagHandlers;
extern const sTagTypeHandlers ChromaticityTagHandlers;
extern const sTagTypeHandlers DateTimeTagHandlers;
extern const sTagTypeHandlers UnknownTagHandlers;

// The handler table of a tag signature.
const sTagTypeHandlers& TagTypeDispatch(int32_t signature);

// Whether the same bytes read under either signature give the same tag: LUT tags of one side
// (A2B0-A2B2, B2A0-B2A2, pre0-pre2), whose readers look at nothing else of the signature, any two
// text tags, and any two tags kept as raw bytes. Tags of other sides, and of other kinds, may read
// the same bytes their own way.
bool TagsReadAlike(int32_t a, int32_t b);

// Reads the type signature and the 4 reserved bytes; a type of 0 is "Bad icTagBase".
bool ReadTagBase(QDataStream& stream, uint32_t& type);
// Writes the type signature and 4 zero bytes.
bool WriteTagBase(QDataStream& stream, uint32_t type);
// Zero bytes up to the next multiple of 4 of the device position.
bool PadToFour(QDataStream& stream);
// True when every entry lies within 3 of the straight line 0..65535; an empty table counts too.
bool IsIdentityTable(const uint16_t* table, int n);

// Number encodings of ICC profiles.
float FixedToFloat(int32_t v); // s15Fixed16 (and u16Fixed16, read as signed)
int32_t FloatToFixed(float v); // rounded half away from zero, saturated
float U8Fixed8ToFloat(uint16_t v);
uint16_t FloatToU8Fixed8(float v);

// Runs of big-endian 16-bit values (tables and grids), and of bytes read as v x 257. A short read
// leaves the stream status bad and returns false.
bool ReadWords(QDataStream& stream, uint16_t* out, size_t count);
bool ReadBytesAsWords(QDataStream& stream, uint16_t* out, size_t count);
bool WriteWords(QDataStream& stream, const uint16_t* values, size_t count);

// Sets the stream status to corrupt-data and logs the message; the failing reader then returns null.
void TagReadFailure(QDataStream& stream, const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

// Readers and writers of one curve, shared with the curve sets of 'mAB '/'mBA ' tags.
bool ReadCurve(sTagIO& io, cToneCurve& curve);
bool WriteCurve(sTagIO& io, const cToneCurve& curve);

} // namespace Vemar::CMM
