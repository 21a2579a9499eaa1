#include "tools/demo/readers/JpegReader.h"

#include "tools/demo/image/DecodedPlanes.h"
#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/readers/ExifOrientation.h"
#include "tools/demo/readers/ImageOrientation.h"
#include "tools/demo/readers/OpenedFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace Vemar::Demo {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the one frame that set the jump point, and that frame holds no objects with destructors.
// What stopped the decoding, for the words that lead its message.
enum class Failure
{
    Undecodable, // libjpeg's error
    Damaged, // libjpeg's warning about damaged data
    ShortScan, // an arithmetic-coded scan whose data end early: cut short, or flat at its end
};

struct ErrorManager
{
    jpeg_error_mgr base;
    jpeg_progress_mgr progress;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    Failure failure;
    bool readingProfile;
    char profileDamage[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->back, 1);
}

// Level -1 is a warning, and libjpeg warns about damaged data (a file that ends early, a corrupt
// segment) and goes on, filling what is missing with gray: the demo refuses such a file instead.
// Two warnings leave the pixels whole: an unknown JFIF version, and damaged profile markers, after
// which the profile is left out. Levels 0 and up are trace messages.
void onMessage(j_common_ptr info, int level)
{
    if (level >= 0 || info->err->msg_code == JWRN_JFIF_MAJOR)
        return;
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (errors->readingProfile) {
        (*info->err->format_message)(info, errors->profileDamage);
        return;
    }
    errors->failure = Failure::Damaged;
    onError(info);
}

// libjpeg warns of a Huffman-coded scan that runs out of data, but an arithmetic-coded one goes on
// without a word: its coder may leave out the zero bytes that end a scan, so the decoder reads
// zeros after a marker for as long as the scan lasts, and a frame that claims more rows than its
// scan holds is made up of the last colours to the size it claims. A scan whose data end while
// more than its last row of blocks is still to come is refused there, before the rows it lacks
// cost memory. (A whole file whose last rows of blocks are one flat colour ends its data as
// early and cannot be told from a cut one: one such row passes.) A restart marker ends an
// interval, not the scan; and only the scans that bring the first component's first values
// count: a later scan of a progressive file ends early wherever the rest of its band is zero, and
// a scan of the colour components alone wherever the colour is neutral. libjpeg calls this before
// each row of blocks it takes in and before each row it hands out.
void onProgress(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    const int marker = info->unread_marker;
    const bool restart = info->restart_interval != 0 && marker >= JPEG_RST0 && marker < JPEG_RST0 + 8;
    const bool firstComponent
        = info->comps_in_scan > 0 && info->cur_comp_info[0] != nullptr && info->cur_comp_info[0]->component_index == 0;
    if (!info->arith_code || marker == 0 || restart || info->Ss != 0 || info->Ah != 0 || !firstComponent
        || info->input_iMCU_row + 1 >= info->total_iMCU_rows)
        return;
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    const uint64_t rowsOfBlocks = uint64_t(info->max_v_samp_factor) * DCTSIZE;
    const uint64_t row = std::min<uint64_t>(info->input_iMCU_row * rowsOfBlocks, info->image_height);
    std::snprintf(errors->message, sizeof errors->message,
        "its arithmetic-coded data end at row %llu of the %u it claims", static_cast<unsigned long long>(row),
        info->image_height);
    errors->failure = Failure::ShortScan;
    std::longjmp(errors->back, 1);
}

struct Decoded
{
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool adobe = false;
    int orientation = 0; // the EXIF orientation, 0 for none
    DemoImage image; // its planes grow as rows decode
    std::vector<uint8_t> row; // one decoded row, interleaved
    bool profileMarkers = false; // the file has APP2 profile markers
    std::vector<uint8_t> profile; // empty when the markers cannot be read
    std::string profileDamage; // why they cannot
    std::string memoryProblem; // why the file is not decoded here at all
};

// libjpeg keeps every coefficient of a file of several scans (progressive, or a scan for each
// component) while it decodes it, 128 bytes for each block of 8 x 8 samples of a component (its
// blocks rounded up to whole units of its sampling factors, as libjpeg sets them aside), however
// the rows are held afterwards. libjpeg reads every scan before it hands out the first row, so the
// bands the demo holds the rows in (DecodedPlanes) are weighed with the coefficients here, once:
// weighed after the long read, they would be refused for the room the coefficients took. False,
// with the reason, when the two are more than a decoder may take (DecoderMemory): the file is
// refused before the coefficients cost anything, and the refusal names what costs.
bool coefficientsFit(j_decompress_ptr info, Decoded& out) noexcept
{
    if (!jpeg_has_multiple_scans(info))
        return true;
    const auto roundedUp = [](uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; };
    uint64_t bytes = 0;
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& component = info->comp_info[c];
        bytes += roundedUp(component.width_in_blocks, uint64_t(component.h_samp_factor))
            * roundedUp(component.height_in_blocks, uint64_t(component.v_samp_factor)) * sizeof(JBLOCK);
    }
    const uint64_t channels = info->out_color_space == JCS_GRAYSCALE ? 1 : info->out_color_space == JCS_CMYK ? 4 : 3;
    const uint64_t bands = BandBytes(info->image_width, info->image_height, 8, channels);
    try {
        out.memoryProblem = DecoderMemoryProblem(bytes + bands,
            "the JPEG file holds its " + std::to_string(info->image_width) + " x " + std::to_string(info->image_height)
                + " pixels in several scans (" + (info->progressive_mode ? "progressive" : "a scan for each component")
                + "), whose coefficients libjpeg keeps whole while it decodes them (" + MiB(bytes)
                + ", beside the demo's bands for the rows as they arrive, " + MiB(bands) + ")");
    } catch (...) {
        out.memoryProblem = kImageDoesNotFit;
    }
    out.image.bandsWeighed = out.memoryProblem.empty();
    return out.memoryProblem.empty();
}

// The orientation of the first APP1 marker that holds an EXIF block.
int exifOrientation(const jpeg_decompress_struct& info)
{
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, kExif, 6) == 0)
            return ExifOrientation(m->data + 6, m->data_length - 6);
    return 0;
}

bool hasProfileMarker(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0)
            return true;
    }
    return false;
}

// The jump target: plain data only in this frame. The pixels go into out's planes row by row, so
// that memory follows the rows that decode rather than the size the header claims.
bool decode(std::FILE* file, Decoded& out, const ProgressFn& progress, char* message, Failure& failure)
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.message[0] = 0;
    errors.failure = Failure::Undecodable;
    errors.readingProfile = false;
    errors.profileDamage[0] = 0;
    errors.progress = {};
    errors.progress.progress_monitor = onProgress;
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    if (setjmp(errors.back) != 0) {
        std::strncpy(message, errors.message, JMSG_LENGTH_MAX);
        failure = errors.failure;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    out.space = info.jpeg_color_space;
    out.orientation = exifOrientation(info);
    out.adobe = info.saw_Adobe_marker != 0;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        info.out_color_space = JCS_CMYK;
    else if (info.jpeg_color_space != JCS_GRAYSCALE)
        info.out_color_space = JCS_RGB;
    out.profileMarkers = hasProfileMarker(info);
    JOCTET* profile = nullptr;
    unsigned profileSize = 0;
    errors.readingProfile = true;
    if (jpeg_read_icc_profile(&info, &profile, &profileSize) && profile != nullptr) {
        out.profile.assign(profile, profile + profileSize);
        std::free(profile);
    }
    errors.readingProfile = false;
    out.profileDamage = errors.profileDamage;
    if (!coefficientsFit(&info, out)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    DemoImage& image = out.image;
    image.width = int32_t(info.output_width);
    image.height = int32_t(info.output_height);
    image.bits = 8;
    image.model = info.output_components == 1 ? ColourModel::Gray
        : info.output_components == 4         ? ColourModel::CMYK
                                              : ColourModel::RGB;
    // Adobe's CMYK files hold 255 for no ink; the document wants ink amounts.
    const bool inkInverted = image.model == ColourModel::CMYK && out.adobe;
    bool room = Resized(out.row, std::size_t(image.width) * std::size_t(info.output_components));
    while (room && info.output_scanline < info.output_height) {
        const int32_t y = int32_t(info.output_scanline);
        room = GrowPlanes(image, false, y + 1);
        if (!room)
            break;
        JSAMPROW row = out.row.data();
        jpeg_read_scanlines(&info, &row, 1);
        if (inkInverted)
            for (uint8_t& v : out.row)
                v = uint8_t(255 - v);
        PutPixels(image, out.row.data(), std::size_t(image.width), std::size_t(y) * std::size_t(image.width), 1);
        if (progress)
            progress(info.output_scanline, info.output_height);
    }
    room = room && FinishPlanes(image);
    if (!room) {
        std::strncpy(message, kImageDoesNotFit, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

const char* spaceName(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE:
        return "gray";
    case JCS_RGB:
        return "RGB";
    case JCS_YCbCr:
        return "YCbCr";
    case JCS_CMYK:
        return "CMYK";
    case JCS_YCCK:
        return "YCCK";
    default:
        return "unknown colour space";
    }
}

} // namespace

std::optional<DemoImage> ReadJpeg(const QString& path, const ProgressFn& progress, std::string& error)
{
    const OpenedFile file = OpenForReading(path, error);
    if (file == nullptr)
        return std::nullopt;
    Decoded decoded;
    char message[JMSG_LENGTH_MAX] = {};
    Failure failure = Failure::Undecodable;
    const bool ok = decode(file.get(), decoded, progress, message, failure);
    if (!ok) {
        error = !decoded.memoryProblem.empty() ? decoded.memoryProblem
            : std::strcmp(message, kImageDoesNotFit) == 0
            ? WhyNoRoom(decoded.image)
            : std::string(failure == Failure::Damaged ? "the JPEG file is damaged: "
                      : failure == Failure::ShortScan
                      ? "the JPEG file is cut short, or its last rows are one flat colour: "
                      : "the JPEG data cannot be decoded: ")
                + message;
        return std::nullopt;
    }
    DemoImage image = std::move(decoded.image);
    image.format = std::string("JPEG, ") + spaceName(decoded.space) + ", 8 bits a sample";
    if (decoded.space == JCS_YCbCr || decoded.space == JCS_YCCK)
        image.conversions.push_back(
            std::string(spaceName(decoded.space)) + " decoded to " + NameOf(image.model) + " by libjpeg");
    image.embeddedProfile = decoded.profileMarkers;
    image.iccProfile = QByteArray(reinterpret_cast<const char*>(decoded.profile.data()), int(decoded.profile.size()));
    if (!decoded.profileDamage.empty())
        image.conversions.push_back("the embedded profile's markers are damaged (" + decoded.profileDamage + ")");
    // Every viewer shows a camera's photo as its orientation says; the result, which carries none,
    // is to look the same.
    if (!Orient(image, decoded.orientation, error))
        return std::nullopt;
    if (!OrientationText(decoded.orientation).empty())
        image.conversions.push_back("EXIF orientation " + std::to_string(decoded.orientation)
            + " applied: " + OrientationText(decoded.orientation));
    return image;
}

} // namespace Vemar::Demo
