// Plays Tessaly for one filter run over a real image: reads the image, starts Tendril, sends the
// document, runs the sample invert filter, receives the result and writes it next to the input as
// a PNG, with the progress of reading, filtering and writing on the terminal, then prints the
// exchange summary and the time of each phase.
//   tendril_demo BUILD_DIR [IMAGE]
// The image keeps what it is: gray, RGB or CMYK (a CMYK JPEG), 8 or 16 bits a sample, its alpha as
// the document's transparency, its embedded profile; a CMYK result is written as sRGB through the
// colour engine. `./run demo` without an image passes the bundled photo resources/demo/chelsea.png;
// called without one, the demo draws an image with Qt and saves it as BUILD_DIR/demo-input.png.

#include "DemoDocument.h"
#include "DrawnImage.h"
#include "ImageReader.h"
#include "PngWriter.h"
#include "ProgressLine.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Demo;
using Vemar::Testing::PeerDocument;
using Vemar::Testing::TessalyPeer;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int fail(const std::string& what)
{
    std::printf("demo failed: %s\n", what.c_str());
    return 1;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Qt wants a private runtime folder and warns, in the demo and again in Tendril, when the session
// names none; one of the demo's own, which Tendril inherits, keeps the start quiet.
void provideRuntimeFolder(const std::string& build)
{
    if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
        return;
    const std::string folder = build + "/demo-runtime";
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

double bytesOf(const std::vector<std::size_t>& blocks)
{
    double total = 0;
    for (std::size_t b : blocks)
        total += double(b);
    return total;
}

std::size_t chunksOf(const std::vector<std::size_t>& blocks)
{
    std::size_t total = 0;
    for (std::size_t b : blocks)
        total += b == 0 ? 1 : (b + kMaxChunkSize - 1) / kMaxChunkSize;
    return total;
}

void printList(const char* label, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::printf("  %s: %s\n", label, line.c_str());
}

struct Paths
{
    std::string tendril = VEMAR_DEMO_TENDRIL;
    std::string plugins = VEMAR_DEMO_PLUGIN;
    std::string documents;
};

Paths preparePaths(const std::string& build)
{
    Paths paths;
    if (exists(build + "/app/Tendril")) {
        paths.tendril = build + "/app/Tendril";
        paths.plugins = build + "/tools/demo/demo_invert_plugin.so";
    }
    paths.documents = build + "/demo-documents";
    ::mkdir(paths.documents.c_str(), 0755);
    ::mkdir((paths.documents + "/VEMAR").c_str(), 0755);
    std::remove((paths.documents + "/VEMAR/VEMAR.log").c_str());
    setenv("VEMAR_COMMON_DOCUMENTS", paths.documents.c_str(), 1);
    return paths;
}

// The user's image, or the drawn one saved first; prints what it is and what had to change.
std::optional<DemoImage> readInput(const std::string& build, QString& inputPath, std::string& error)
{
    std::optional<DemoImage> image;
    if (inputPath.isEmpty()) {
        inputPath = QString::fromStdString(build + "/demo-input.png");
        image = DrawnImage();
        if (!WritePng(*image, inputPath, {}, error))
            return std::nullopt;
        std::printf("No image given: drew a test image with Qt and saved it as %s\n", qUtf8Printable(inputPath));
    } else {
        std::printf("Reading %s\n", qUtf8Printable(inputPath));
        ProgressLine line("reading", "");
        image = ReadImage(inputPath, line.callback(), error);
    }
    if (!image)
        return std::nullopt;
    std::printf("Image %s: %d x %d pixels, %s%s%s\n", qUtf8Printable(inputPath), image->width, image->height,
        image->format.c_str(), image->srgb ? ", sRGB" : "",
        image->iccProfile.isEmpty() ? "" : ", with an embedded profile");
    printList("converted", image->conversions);
    return image;
}

// The sizes of the blocks a document goes out as, without copying its pixels once more.
std::vector<std::size_t> blockSizes(const PeerDocument& doc)
{
    PeerDocument description;
    description.info = doc.info;
    description.savedParameters = doc.savedParameters;
    const auto head = description.blocks();
    const std::size_t described = doc.info.savedParameters ? 2 : 1;
    std::vector<std::size_t> sizes;
    for (std::size_t b = 0; b < described && b < head.size(); ++b)
        sizes.push_back(head[b].size());
    for (const auto& channel : doc.channels)
        sizes.push_back(channel.size());
    if (doc.info.hasMask)
        sizes.push_back(doc.mask.size());
    if (doc.info.hasTransparency)
        sizes.push_back(doc.transparency.size());
    return sizes;
}

void printSummary(const std::vector<std::size_t>& sent, const std::vector<std::size_t>& back, const TessalyPeer& peer)
{
    std::printf("Exchange: %zu blocks to Tendril (%.1f MB in %zu chunks), %zu blocks back (%.1f MB in %zu chunks), "
                "%zu requests from Tendril served (%zu progress reports, %zu cancel tests)\n",
        sent.size(), bytesOf(sent) / 1e6, chunksOf(sent), back.size(), bytesOf(back) / 1e6, chunksOf(back),
        peer.requestsServed.size(), peer.progress.size(),
        std::size_t(std::count(peer.requestsServed.begin(), peer.requestsServed.end(), int32_t(kMsgCancelTest))));
}

void printLog(const std::string& documents)
{
    std::ifstream log(documents + "/VEMAR/VEMAR.log");
    std::stringstream text;
    text << log.rdbuf();
    if (!text.str().empty())
        std::printf("Tendril's log (%s/VEMAR/VEMAR.log):\n%s", documents.c_str(), text.str().c_str());
}

// The result as a PNG of the input's kind; a CMYK result goes to sRGB through the colour engine.
bool writeResult(const DemoImage& result, const CMM::cProfile::ptr_t& profile, const QString& path, std::string& error)
{
    std::optional<DemoImage> converted;
    if (result.model == ColourModel::CMYK) {
        std::printf("  converting the CMYK result to 8-bit sRGB through the colour engine (PNG holds no CMYK)\n");
        ProgressLine line("to sRGB", "rows");
        converted = CmykToSrgb(result, profile, line.callback(), error);
        if (!converted)
            return false;
    }
    ProgressLine line("writing", "rows");
    return WritePng(converted ? *converted : result, path, line.callback(), error);
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string build = argc > 1 ? argv[1] : ".";
    provideRuntimeFolder(build);
    QGuiApplication app(argc, argv);
    const Paths paths = preparePaths(build);

    auto start = Clock::now();
    QString inputPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::string error;
    const std::optional<DemoImage> image = readInput(build, inputPath, error);
    if (!image)
        return fail(inputPath.toStdString() + ": " + error);
    const double readMs = msSince(start);
    std::vector<std::string> notes;
    const CMM::cProfile::ptr_t profile = DocumentProfile(*image, notes);
    printList("profile", notes);
    const PeerDocument doc = DocumentFor(*image, profile, QFileInfo(inputPath).fileName());
    const std::vector<std::size_t> sent = blockSizes(doc);
    std::printf("Document: %s, %d bits a sample%s%s%s\n", NameOf(image->model), image->bits,
        image->alpha.empty() ? "" : ", its alpha as the transparency", profile ? ", profile " : "",
        profile ? qUtf8Printable(profile->DisplayName()) : "");

    TessalyPeer peer;
    std::printf(
        "Tessaly: mapping \"%s\" (%zu bytes); starting %s\n", peer.name().c_str(), peer.size(), paths.tendril.c_str());
    std::printf("Filter: \"InvertWithProgress\" in %s\n", paths.plugins.c_str());
    std::fflush(stdout);
    Testing::PeerRunTimes times;
    ProgressLine filterLine("progress", "rows");
    auto result = Testing::RunFilterThroughTendril(peer, paths.tendril, paths.plugins, "InvertWithProgress", doc,
        &times, 0, [&](int32_t done, int32_t total) { filterLine.update(done, total); });
    filterLine.finish();
    if (!result)
        return fail("the exchange with Tendril broke");
    std::printf(
        "Tendril: result %d, transparency written %s\n", result->result, result->transparencyWritten ? "yes" : "no");
    if (result->result != 0)
        return fail("the filter did not succeed");
    std::vector<std::size_t> back;
    for (const auto& block : result->blocks)
        back.push_back(block.size());
    const std::optional<DemoImage> filtered = ResultImage(*image, std::move(result->blocks), error);
    if (!filtered)
        return fail(error);

    start = Clock::now();
    const QFileInfo in(inputPath);
    const QString outputPath = in.absolutePath() + "/" + in.completeBaseName() + "-filtered.png";
    if (!writeResult(*filtered, profile, outputPath, error))
        return fail(outputPath.toStdString() + ": " + error);
    const double writeMs = msSince(start);
    const auto code = peer.waitTendrilExit(20000);

    std::printf("Result written to %s\n", qUtf8Printable(outputPath));
    printSummary(sent, back, peer);
    std::printf("Phases: read image %.1f ms, start and load %.1f ms, document %.1f ms, filter %.1f ms, result %.1f ms, "
                "write image %.1f ms\n",
        readMs, times.startAndLoad, times.document, times.filter, times.result, writeMs);
    std::printf("Tendril ended with exit code %d\n", code ? *code : -1);
    printLog(paths.documents);
    return code == 0 ? 0 : 1;
}
