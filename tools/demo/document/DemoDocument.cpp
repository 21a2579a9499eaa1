/*
 * Settles the profile an image's document is meant in, hands the image's channels over to that
 * document, and converts 8-bit CMYK to sRGB on several threads. ChooseProfile comes first, as its
 * profile goes into DocumentFor, which empties the image of planes and alpha. CmykToSrgb shares
 * one CmykConversion among its workers: they claim pieces from an atomic counter, convert them in
 * buffers of their own and write separate rectangles of the result. The first failure is kept
 * under a mutex and stops further claims.
 */
#include "tools/demo/document/DemoDocument.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/Signatures.h"
#include "cmm/XForm.h"
#include "colorbridge/CreateProcessing.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/TileRoom.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace Vemar::Demo {

using namespace Vemar::DataStorage;

namespace {

// The CMYK order must match the order of the planes, since convert() interleaves planes 0 to 3 in
// that order for a transform whose pixel format is built from this set.
ChannelSet channelsOf(ColourModel model)
{
    switch (model) {
    case ColourModel::Gray:
        return ChannelSet(1, ChannelId_Gray);
    case ColourModel::CMYK:
        return ChannelSet(4, ChannelId_Cyan, ChannelId_Magenta, ChannelId_Yellow, ChannelId_Black);
    default:
        return ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    }
}

// ICC signatures have four characters, so "RGB " keeps its trailing space; without it the
// comparison with a profile's colour space would not match.
uint32_t signatureOf(ColourModel model)
{
    switch (model) {
    case ColourModel::Gray:
        return CMM::MakeSignature("GRAY");
    case ColourModel::CMYK:
        return CMM::MakeSignature("CMYK");
    default:
        return CMM::MakeSignature("RGB ");
    }
}

// Wording for notes alone; the last phrase fits the same sentence when a profile's space is none
// of those listed.
const char* spaceName(uint32_t signature)
{
    if (signature == CMM::MakeSignature("GRAY"))
        return "gray";
    if (signature == CMM::MakeSignature("RGB "))
        return "RGB";
    if (signature == CMM::MakeSignature("CMYK"))
        return "CMYK";
    if (signature == CMM::MakeSignature("Lab "))
        return "Lab";
    return "another colour space";
}

} // namespace

ProfileChoice ChooseProfile(const DemoImage& image, std::vector<std::string>& notes)
{
    // Starts as no profile and ownProfile false. Just the branch that accepts the embedded profile
    // sets ownProfile, so a true flag comes with the file's own profile in document.
    ProfileChoice choice;
    const std::string dropped = "; the document leaves it out and the result carries no profile";
    if (image.embeddedProfile && image.iccProfile.isEmpty()) {
        notes.push_back("the embedded profile cannot be unpacked" + dropped);
    } else if (image.embeddedProfile) {
        CMM::cProfile::ptr_t own(new CMM::cProfile);
        // Zero stands for a profile that did not open, so the class must not be used before the
        // test for it below.
        const uint32_t kind
            = own->OpenFromMemory(image.iccProfile.constData(), image.iccProfile.size()) ? own->DeviceClass() : 0;
        // The tests run from readable to colour space to class, and the first that fails adds the
        // one note. An RGB profile in a CMYK image stops at the second, whatever its class.
        if (kind == 0)
            notes.push_back("the embedded profile is not a readable ICC profile" + dropped);
        else if (own->ColorSpace() != signatureOf(image.model))
            notes.push_back(std::string("the embedded profile describes ") + spaceName(own->ColorSpace()) + ", not "
                + NameOf(image.model) + dropped);
        else if (kind != CMM::MakeSignature("scnr") && kind != CMM::MakeSignature("mntr")
            && kind != CMM::MakeSignature("prtr") && kind != CMM::MakeSignature("spac"))
            notes.push_back("the embedded profile is a device link, abstract or named-colour profile, which "
                            "describes no colour space of pixels"
                + dropped);
        else
            choice = {own, true};
    }
    // Reached with no embedded profile and also after one was refused, so notes can then hold two
    // lines: what was dropped, and what stands in. ownProfile stays false, which keeps the bundled
    // profile out of the result.
    if (!choice.document && image.model == ColourModel::CMYK) {
        choice.document = CMM::MakeCMYKProfile();
        notes.push_back(choice.document ? "the document is meant in the bundled CMYK profile"
                                        : "the bundled CMYK profile cannot be read");
    }
    return choice;
}

std::string SrgbBesideProfile(const DemoImage& image, const ProfileChoice& choice)
{
    if (!image.srgb || !image.embeddedProfile)
        return {};
    return choice.ownProfile
        ? "its sRGB chunk is left out of the result, which says its colour space by the embedded profile (iCCP) alone"
        : "its sRGB chunk is left out of the result, as the embedded profile (iCCP) beside it is";
}

AdobeIFace::Tessaly::PeerTiledDocument DocumentFor(
    DemoImage& image, const CMM::cProfile::ptr_t& profile, const QString& title)
{
    AdobeIFace::Tessaly::PeerTiledDocument doc;
    auto& info = doc.info;
    info.elementType = image.bits == 16 ? ChannelType_u16 : ChannelType_u8;
    info.imageChannels = channelsOf(image.model);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(image.width, image.height);
    info.targetArea = DataRect(0, 0, image.width, image.height);
    info.profile = profile;
    info.title = title;
    doc.channels = std::move(image.planes);
    // A moved-from vector has no specified content; clearing it leaves the image plainly without
    // planes.
    image.planes.clear();
    if (image.alpha) {
        info.hasTransparency = true;
        info.transparencyType = info.elementType;
        info.transparencySize = info.layerSize;
        doc.transparency = std::move(image.alpha);
        image.alpha = nullptr;
    }
    return doc;
}

namespace {

// A piece of the conversion: up to this many columns of a band of tile rows, so that each worker's
// buffers stay small however wide the image.
constexpr int32_t kPieceColumns = 64 * DataChannel::TileSide;

// The CMYK to sRGB conversion, piece by piece on several threads.
class CmykConversion
{
public:
    CmykConversion(const DemoImage& cmyk, DemoImage& rgb)
        : cmyk_(cmyk)
        , rgb_(rgb)
        , across_((cmyk.width + kPieceColumns - 1) / kPieceColumns)
        , pieces_(across_ * ((cmyk.height + DataChannel::TileSide - 1) / DataChannel::TileSide))
    { }

    // Converts pieces until none is left or one failed; the thread that reports tells progress.
    void run(const CMM::cProcessing::ptr_t& processing, const ProgressFn& progress) noexcept
    {
        // An exception leaving a noexcept function, or a thread, would end the process, so it
        // becomes the conversion's problem instead.
        try {
            Buffers buffers;
            for (int32_t p = next_++; p < pieces_ && !failed_; p = next_++) {
                convert(*processing, piece(p), buffers);
                // The addition yields the total with this piece included, over all workers. Pieces
                // side by side count the same rows, hence the division: with 2 across, three
                // pieces of 100 rows make 300 / 2 = 150 rows.
                const int64_t done = rowsDone_ += piece(p).height();
                if (progress)
                    progress(std::min<int64_t>(done / across_, cmyk_.height), cmyk_.height);
            }
        } catch (const std::exception&) {
            fail(OutOfMemory());
        }
    }
    // Empty when every piece was converted.
    std::string problem()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return problem_;
    }

private:
    // A worker's own, from piece to piece.
    struct Buffers
    {
        std::vector<uint8_t> cmyk; // the piece's four channels, one after the other
        std::vector<uint8_t> rgb; // its three results likewise
        std::vector<uint8_t> in; // one row interleaved for the transform
        std::vector<uint8_t> out;
    };

    // Pieces are numbered left to right, then down. With across_ at 2, piece 3 starts at column
    // kPieceColumns (3 % 2 = 1) and row TileSide (3 / 2 = 1). Both starts are multiples of
    // TileSide, so two pieces do not share a tile and workers can write without a lock.
    DataRect piece(int32_t p) const
    {
        const int32_t left = (p % across_) * kPieceColumns;
        const int32_t top = (p / across_) * DataChannel::TileSide;
        return DataRect(left, top, std::min(left + kPieceColumns, cmyk_.width),
            std::min(top + DataChannel::TileSide, cmyk_.height));
    }
    void fail(const std::string& why)
    {
        // The first reason is kept. failed_ is a separate atomic so that run() can poll it between
        // pieces without the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (problem_.empty())
            problem_ = why;
        failed_ = true;
    }
    // One piece: read from the CMYK tiles, through the transform row by row, into the RGB tiles.
    void convert(CMM::cProcessing& processing, const DataRect& rect, Buffers& b)
    {
        const std::size_t width = std::size_t(rect.width());
        const std::size_t area = width * std::size_t(rect.height());
        // Asks for the three result channels alone, as the CMYK tiles are already held.
        const std::string room = TileRoomProblem(3 * area);
        if (!room.empty())
            return fail(room);
        // The vectors keep their capacity between pieces, so a smaller piece at an edge reuses the
        // memory of a larger one.
        b.cmyk.resize(4 * area);
        b.rgb.resize(3 * area);
        b.in.resize(4 * width);
        b.out.resize(3 * width);
        for (std::size_t c = 0; c < 4; ++c)
            cmyk_.planes[c]->readRect(rect, b.cmyk.data() + c * area, int64_t(width));
        // From planar to interleaved and back. In a piece 4 wide and 2 high, area is 8: magenta (c
        // = 1) at row 1, x = 2 is read from cmyk[8 + 4 + 2 = 14] and goes to in[2 * 4 + 1 = 9].
        for (std::size_t row = 0; row < std::size_t(rect.height()); ++row) {
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 4; ++c)
                    b.in[x * 4 + c] = b.cmyk[c * area + row * width + x];
            processing.Process(b.in.data(), b.out.data(), int(width));
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    b.rgb[c * area + row * width + x] = b.out[x * 3 + c];
        }
        for (std::size_t c = 0; c < 3; ++c)
            rgb_.planes[c]->writeRect(rect, b.rgb.data() + c * area, int64_t(width));
    }

    const DemoImage& cmyk_;
    DemoImage& rgb_;
    // Declared before pieces_, whose initializer uses it; members are initialized in the order of
    // declaration.
    const int32_t across_;
    const int32_t pieces_;
    std::atomic<int32_t> next_{0};
    std::atomic<int64_t> rowsDone_{0}; // rows of pieces, across_ of them a whole row
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string problem_;
};

} // namespace

std::optional<DemoImage> CmykToSrgb(
    const DemoImage& cmyk, const CMM::cProfile::ptr_t& profile, const ProgressFn& progress, std::string& error)
{
    // convert() reads four planes of one byte a sample, so other depths and plane counts stop
    // here.
    if (cmyk.bits != 8 || cmyk.planes.size() != 4) {
        error = "only 8-bit CMYK is converted";
        return std::nullopt;
    }
    const CMM::cProfile::ptr_t srgb = CMM::MakeSRGBProfile();
    // Made on this thread, one for each worker, over the one transform the manager keeps.
    const auto makeProcessing = [&] {
        return CreateProcessing(PixelFormat(channelsOf(ColourModel::CMYK), ChannelType_u8), profile,
            PixelFormat(channelsOf(ColourModel::RGB), ChannelType_u8), srgb, -1, -1,
            int(CMM::XFormFlag::NoPrecalculation));
    };
    // Made before the planes and threads, so that a missing transform is told at no further cost.
    const CMM::cProcessing::ptr_t own = makeProcessing();
    if (!own) {
        error = "the colour engine has no transform from the CMYK profile to sRGB";
        return std::nullopt;
    }
    DemoImage out;
    out.width = cmyk.width;
    out.height = cmyk.height;
    out.model = ColourModel::RGB;
    out.bits = 8;
    out.srgb = true;
    out.alpha = cmyk.alpha;
    // All three planes exist before a worker starts, as the workers index this vector while they
    // run.
    for (int32_t c = 0; c < 3; ++c)
        out.planes.emplace_back(new DataChannel(QSize(out.width, out.height), ChannelType_u8));
    CmykConversion conversion(cmyk, out);
    // hardware_concurrency() may return 0 when the count is unknown. 0 gives 1 thread, 4 gives 4
    // and 32 gives 8; this thread is one of them, so 8 means 7 workers.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back([&conversion, processing = makeProcessing()] { conversion.run(processing, {}); });
    // This thread converts too, and it alone gets the progress function, so the callback needs no
    // locking.
    conversion.run(own, progress);
    // The workers hold references to conversion and out, so they must end before the problem is
    // read and either object goes.
    for (std::thread& worker : workers)
        worker.join();
    error = conversion.problem();
    if (!error.empty())
        return std::nullopt;
    // Other workers may finish after this thread's last report, so the full height is told once
    // all are joined.
    if (progress)
        progress(cmyk.height, cmyk.height);
    return out;
}

} // namespace Vemar::Demo
