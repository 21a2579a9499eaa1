/*
 * Carries an image to the exchange and back. ChooseProfile settles which profile the pixels are
 * meant in, DocumentFor describes the image and its planes with that profile, and ResultImage
 * checks the returned blocks against the same input before taking them over. CmykToSrgb is a
 * separate last step for CMYK, sharing rows among threads that write to planes sized beforehand.
 * The order of colours, then alpha, holds throughout, so a block's index alone says what it is.
 */
#include "tools/demo/DemoDocument.h"

#include "cmm/BuiltinProfiles.h"
#include "cmm/Signatures.h"
#include "cmm/XForm.h"
#include "colorbridge/CreateProcessing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace Vemar::Demo {

using namespace Vemar::DataStorage;

namespace {

// The channels stand in the order of the image's planes, since DocumentFor hands both on side by
// side.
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

// ICC signatures have four characters, so "RGB " needs its trailing space to compare equal to a
// profile's colour space.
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

// GrowPlanes makes this many colour planes; alpha is not counted.
int32_t ChannelsOf(ColourModel model)
{
    return model == ColourModel::Gray ? 1 : model == ColourModel::CMYK ? 4 : 3;
}

const char* NameOf(ColourModel model)
{
    return model == ColourModel::Gray ? "gray" : model == ColourModel::CMYK ? "CMYK" : "RGB";
}

ProfileChoice ChooseProfile(const DemoImage& image, std::vector<std::string>& notes)
{
    ProfileChoice choice;
    const std::string dropped = "; the document leaves it out and the result carries no profile";
    // The flag without bytes means that the file has a profile which could not be unpacked, unlike
    // a file that has none and gets no note here.
    if (image.embeddedProfile && image.iccProfile.isEmpty()) {
        notes.push_back("the embedded profile cannot be unpacked" + dropped);
    } else if (image.embeddedProfile) {
        CMM::cProfile::ptr_t own(new CMM::cProfile);
        // 0 stands for a profile that did not open, and is tested first so that the colour space
        // is asked only of one that did. The class is tested as well as the space because a device
        // link can name the image's colour space and still not describe its pixels.
        const uint32_t kind
            = own->OpenFromMemory(image.iccProfile.constData(), image.iccProfile.size()) ? own->DeviceClass() : 0;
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
    // Reached both when a CMYK file has no profile and when its own was turned down, in which case
    // notes gets two entries. ownProfile stays false, so the result does not carry the bundled
    // profile. Gray and RGB go on with a null document.
    if (!choice.document && image.model == ColourModel::CMYK) {
        choice.document = CMM::MakeCMYKProfile();
        notes.push_back(choice.document ? "the document is meant in the bundled CMYK profile"
                                        : "the bundled CMYK profile cannot be read");
    }
    return choice;
}

AdobeIFace::Tessaly::PeerDocument DocumentFor(
    const DemoImage& image, const CMM::cProfile::ptr_t& profile, const QString& title)
{
    AdobeIFace::Tessaly::PeerDocument doc;
    auto& info = doc.info;
    // A depth other than 16 is taken as 8 bits.
    info.elementType = image.bits == 16 ? ChannelType_u16 : ChannelType_u8;
    info.imageChannels = channelsOf(image.model);
    info.documentChannels = info.imageChannels;
    // Document and layer have the same size and the target area covers both, so the filter gets
    // the whole image.
    info.documentSize = info.layerSize = QSize(image.width, image.height);
    info.targetArea = DataRect(0, 0, image.width, image.height);
    info.profile = profile;
    info.title = title;
    doc.channels = image.planes;
    // An empty alpha plane means an opaque image, and the transparency fields then keep their
    // defaults.
    if (!image.alpha.empty()) {
        info.hasTransparency = true;
        info.transparencyType = info.elementType;
        info.transparencySize = info.layerSize;
        doc.transparency = image.alpha;
    }
    return doc;
}

std::optional<DemoImage> ResultImage(const DemoImage& input, const ProfileChoice& profile,
    std::vector<std::vector<uint8_t>>&& blocks, std::string& error)
{
    const std::size_t colours = input.planes.size();
    // RGB with alpha expects 4 blocks: 3 are refused, while a fifth would be ignored.
    const std::size_t expected = colours + (input.alpha.empty() ? 0 : 1);
    if (blocks.size() < expected) {
        error = "Tendril sent " + std::to_string(blocks.size()) + " blocks, fewer than the image's "
            + std::to_string(expected) + " channels";
        return std::nullopt;
    }
    // Every expected block is measured before one is moved, so a refusal leaves the caller's
    // blocks intact. A 100 x 50 image at 16 bits needs 10000 bytes in each.
    for (std::size_t b = 0; b < expected; ++b) {
        if (blocks[b].size() != input.planeBytes()) {
            error = "block " + std::to_string(b) + " of the result has " + std::to_string(blocks[b].size())
                + " bytes, not the image's " + std::to_string(input.planeBytes());
            return std::nullopt;
        }
    }
    DemoImage out;
    out.width = input.width;
    out.height = input.height;
    out.model = input.model;
    out.bits = input.bits;
    out.embeddedProfile = profile.ownProfile;
    out.iccProfile = profile.ownProfile ? input.iccProfile : QByteArray();
    // With an embedded profile the flag is dropped even if ChooseProfile rejected that profile.
    out.srgb = input.srgb && !input.embeddedProfile;
    out.pngChunks = input.pngChunks;
    out.format = input.format;
    // The blocks are moved from, not copied; the transparency follows the colours, at index
    // colours.
    for (std::size_t b = 0; b < colours; ++b)
        out.planes.push_back(std::move(blocks[b]));
    if (!input.alpha.empty())
        out.alpha = std::move(blocks[colours]);
    return out;
}

std::optional<DemoImage> CmykToSrgb(
    const DemoImage& cmyk, const CMM::cProfile::ptr_t& profile, const ProgressFn& progress, std::string& error)
{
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
    // This first processing serves the calling thread and also shows, before memory is taken for
    // the result, whether the transform exists.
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
    // Alpha is no ink and passes through unconverted; both images have 8 bits, so its bytes fit as
    // they are.
    out.alpha = cmyk.alpha;
    // Sized before the threads start: they write into the planes but never resize them.
    out.planes.assign(3, std::vector<uint8_t>(out.pixels()));
    const std::size_t width = std::size_t(cmyk.width);
    std::atomic<int32_t> nextRow{0};
    std::atomic<int32_t> rowsDone{0};
    // Run by each thread with its own processing and row buffers. The planes need no lock, because
    // no two threads get the same row.
    const auto convertRows = [&](const CMM::cProcessing::ptr_t& processing, bool report) {
        std::vector<uint8_t> in(width * 4);
        std::vector<uint8_t> rgb(width * 3);
        // The atomic increment hands out each row once, so a slow thread simply takes fewer. Each
        // thread stops at its first number past the end: with 100 rows and 8 threads nextRow ends
        // at 108.
        for (int32_t y = nextRow++; y < cmyk.height; y = nextRow++) {
            const std::size_t start = std::size_t(y) * width;
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 4; ++c)
                    in[x * 4 + c] = cmyk.planes[c][start + x];
            processing->Process(in.data(), rgb.data(), int(width));
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    out.planes[c][start + x] = rgb[x * 3 + c];
            // Counts the rows of all threads, but only the calling thread reports, so the reported
            // numbers may skip some and progress is never called from two threads at once.
            const int32_t done = ++rowsDone;
            if (report && progress)
                progress(done, cmyk.height);
        }
    };
    // hardware_concurrency may return 0 when it does not know: 0 gives 1 thread, 4 gives 4, 16
    // gives 8.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is one of the count.
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(convertRows, makeProcessing(), false);
    convertRows(own, true);
    // The workers use this function's locals by reference, so they must end before it returns, and
    // out is whole only then.
    for (std::thread& worker : workers)
        worker.join();
    // The calling thread may run out of rows while others still convert, so its last report can
    // fall short of the full height.
    if (progress)
        progress(cmyk.height, cmyk.height);
    return out;
}

} // namespace Vemar::Demo
