// Plays Tessaly for one filter run over a real image: reads the image, starts Tendril, sends the
// document, runs the demo's invert plug-in, receives the result and writes it next to the input as
// a PNG, with the progress of reading, filtering and writing on the terminal, then prints the
// exchange summary and the time of each phase.
//   tendril_demo BUILD_DIR [IMAGE]
// The image keeps what it is: gray, RGB or CMYK (a CMYK JPEG), 8 or 16 bits a sample, its alpha as
// the document's transparency, its embedded profile when that describes it; a CMYK result is
// written as sRGB through the colour engine. `./run demo` without an image passes the bundled photo
// resources/demo/chelsea.png; called without one, the demo draws an image with Qt and saves it as
// BUILD_DIR/demo-input.png.
// Nothing is lost and nothing is left behind: a damaged input is refused before anything starts;
// the result goes into a new file beside its place, made before the run, and replaces an earlier
// result only once it is complete; Ctrl-C, SIGTERM and SIGHUP undo the run (Interruption).
// Tendril's messages, which its log keeps, reach the terminal only when they explain a failure.

#include "DemoDocument.h"
#include "DrawnImage.h"
#include "ImageReader.h"
#include "Interruption.h"
#include "MemoryFile.h"
#include "PngWriter.h"
#include "ProgressLine.h"
#include "QtImageConversion.h"
#include "ResultFile.h"
#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "platform/ProcessTable.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Tendril ends by itself right after its last message; the bound only matters when it does not.
constexpr int kEndAfterRunMs = 20000;
// After a broken exchange Tendril may still wait for Tessaly's next message: it is stopped soon.
constexpr int kEndAfterFailureMs = 500;
constexpr int kStopMs = 5000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One line that says what went wrong, then what explains it, indented.
int fail(const std::string& what, const std::vector<std::string>& explanation = {})
{
    std::printf("demo failed: %s\n", what.c_str());
    for (const std::string& line : explanation)
        std::printf("  %s\n", line.c_str());
    return 1;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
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
    std::string plugin = VEMAR_DEMO_PLUGIN;
    std::string documents;
    std::string log;
};

// Tendril's Common Documents folder is one of the demo's own, with the VEMAR folder its log goes
// to (Tendril never creates it); the log starts empty on every run.
Paths preparePaths(const std::string& build)
{
    Paths paths;
    paths.documents = build + "/demo-documents";
    paths.log = paths.documents + "/VEMAR/VEMAR.log";
    ::mkdir(paths.documents.c_str(), 0755);
    ::mkdir((paths.documents + "/VEMAR").c_str(), 0755);
    std::remove(paths.log.c_str());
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
    std::printf("Image: %d x %d pixels, %s%s%s\n", image->width, image->height, image->format.c_str(),
        image->srgb ? ", sRGB" : "", image->embeddedProfile ? ", with an embedded profile" : "");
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

// What Tendril wrote to standard error (its log lines among it), line by line, to explain a
// failure; the log's place ends it.
std::vector<std::string> tendrilMessages(const MemoryFile& output, const Paths& paths)
{
    std::vector<std::string> lines;
    std::istringstream text(output.text());
    std::string line;
    while (std::getline(text, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back("Tendril: " + line);
    }
    if (exists(paths.log))
        lines.push_back("Tendril's log: " + paths.log);
    return lines;
}

// Tendril ends by itself when the exchange is over or broken; one that has not ended within waitMs
// is stopped with SIGTERM, on which it removes its swap file (the peer's own end would kill it
// outright and leave the file behind). Its exit code; empty when it was not started.
std::optional<int> endTendril(TessalyPeer& peer, int waitMs)
{
    if (peer.tendrilPid() <= 0)
        return std::nullopt;
    auto code = peer.waitTendrilExit(waitMs);
    if (!code && Platform::isProcessRunning(peer.tendrilPid())) {
        ::kill(pid_t(peer.tendrilPid()), SIGTERM);
        code = peer.waitTendrilExit(kStopMs);
    }
    return code;
}

// While one lives, an interruption undoes what it names.
class Undoable
{
public:
    Undoable(Interruption& interruption, const TessalyPeer& peer)
        : interruption_(interruption)
    {
        interruption_.setPeer(&peer);
    }
    Undoable(Interruption& interruption, const ResultFile& result)
        : interruption_(interruption)
        , result_(true)
    {
        interruption_.setUnfinishedResult(result.temporaryPath());
    }
    ~Undoable()
    {
        if (result_)
            interruption_.setUnfinishedResult({});
        else
            interruption_.setPeer(nullptr);
    }
    Undoable(const Undoable&) = delete;
    Undoable& operator=(const Undoable&) = delete;

private:
    Interruption& interruption_;
    bool result_ = false;
};

// The whole run; what it makes is undone by the destructors on every way out, an exception's
// included.
int demo(const std::string& build, QString inputPath, Interruption& interruption, const CapturedMessages& ownMessages)
{
    const Paths paths = preparePaths(build);
    auto start = Clock::now();
    std::string error;
    const std::optional<DemoImage> image = readInput(build, inputPath, error);
    if (!image)
        return fail(inputPath.toStdString() + ": " + error);
    const double readMs = msSince(start);
    std::vector<std::string> notes;
    const ProfileChoice profile = ChooseProfile(*image, notes);
    printList("profile", notes);

    // The result's place is tried before the run, so that a folder that takes no file is found now.
    const QFileInfo in(inputPath);
    const std::string outputPath
        = QFile::encodeName(in.absolutePath() + "/" + in.completeBaseName() + "-filtered.png").toStdString();
    ResultFile result;
    if (!result.create(outputPath, error))
        return fail(outputPath + ": the result cannot be written there: " + error);
    Undoable unfinished(interruption, result);

    const PeerDocument doc = DocumentFor(*image, profile.document, in.fileName());
    const std::vector<std::size_t> sent = blockSizes(doc);
    std::printf("Document: %s, %d bits a sample%s%s%s\n", NameOf(image->model), image->bits,
        image->alpha.empty() ? "" : ", its alpha as the transparency", profile.document ? ", profile " : "",
        profile.document ? qUtf8Printable(profile.document->DisplayName()) : "");

    std::unique_ptr<TessalyPeer> made;
    try {
        made = std::make_unique<TessalyPeer>();
    } catch (const std::exception& e) {
        return fail(std::string("the exchange with Tendril cannot be set up: ") + e.what());
    }
    TessalyPeer& peer = *made;
    Undoable exchange(interruption, peer);
    MemoryFile tendrilOutput;
    peer.tendrilOptions.stderrPath = tendrilOutput.pathForChild();
    std::printf(
        "Tessaly: mapping \"%s\" (%zu bytes); starting %s\n", peer.name().c_str(), peer.size(), paths.tendril.c_str());
    std::printf("Filter: \"InvertWithProgress\" in %s\n", paths.plugin.c_str());
    std::fflush(stdout);
    Testing::PeerRunTimes times;
    std::optional<TessalyPeer::RunResult> run;
    {
        ProgressLine filterLine("progress", "rows");
        run = Testing::RunFilterThroughTendril(peer, paths.tendril, paths.plugin, "InvertWithProgress", doc, &times, 0,
            [&](int32_t done, int32_t total) { filterLine.update(done, total); });
    }
    if (!run) {
        endTendril(peer, kEndAfterFailureMs);
        return fail("the exchange with Tendril broke", tendrilMessages(tendrilOutput, paths));
    }
    std::printf("Tendril: result %d, transparency written %s\n", run->result, run->transparencyWritten ? "yes" : "no");
    if (run->result != 0) {
        endTendril(peer, kEndAfterRunMs);
        return fail("the filter did not succeed", tendrilMessages(tendrilOutput, paths));
    }
    std::vector<std::size_t> back;
    for (const auto& block : run->blocks)
        back.push_back(block.size());
    const std::optional<DemoImage> filtered = ResultImage(*image, profile, std::move(run->blocks), error);
    if (!filtered) {
        endTendril(peer, kEndAfterRunMs);
        return fail(error, tendrilMessages(tendrilOutput, paths));
    }

    // The result as a PNG of the input's kind; a CMYK result goes to sRGB through the colour engine
    // first.
    start = Clock::now();
    const std::string kept = result.replaces() ? "the earlier result is left as it was" : "nothing was written";
    std::optional<DemoImage> converted;
    if (filtered->model == ColourModel::CMYK) {
        std::printf("  converting the CMYK result to 8-bit sRGB through the colour engine (PNG holds no CMYK), "
                    "each pixel through the whole transform\n");
        ProgressLine line("to sRGB", "rows");
        converted = CmykToSrgb(*filtered, profile.document, line.callback(), error);
        if (!converted) {
            line.finish();
            endTendril(peer, kEndAfterRunMs);
            std::vector<std::string> explanation = ownMessages.lines();
            explanation.push_back(kept);
            return fail(outputPath + ": " + error, explanation);
        }
    }
    bool written = false;
    {
        ProgressLine line("writing", "rows");
        written = WritePng(converted ? *converted : *filtered, result.descriptor(), line.callback(), error)
            && result.commit(error);
    }
    if (!written) {
        endTendril(peer, kEndAfterRunMs);
        return fail(outputPath + ": " + error, {kept});
    }
    const double writeMs = msSince(start);
    const auto code = endTendril(peer, kEndAfterRunMs);

    std::printf(
        "Result written to %s%s\n", outputPath.c_str(), result.replaces() ? " (it replaces the earlier one)" : "");
    printSummary(sent, back, peer);
    std::printf("Phases: read image %.1f ms, start and load %.1f ms, document %.1f ms, filter %.1f ms, result %.1f ms, "
                "write image %.1f ms\n",
        readMs, times.startAndLoad, times.document, times.filter, times.result, writeMs);
    if (code != 0)
        return fail("Tendril ended with exit code " + (code ? std::to_string(*code) : std::string("unknown")),
            tendrilMessages(tendrilOutput, paths));
    std::printf("Tendril ended with exit code 0\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Interruption& interruption = Interruption::install();
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string build = argc > 1 ? argv[1] : ".";
    // Qt warns, in the demo and again in Tendril, when the session names no runtime folder; one of
    // the demo's own, which Tendril inherits, keeps the start quiet.
    Testing::ProvideRuntimeFolder(build + "/demo-runtime");
    QGuiApplication app(argc, argv);
    // The demo's own messages from Qt and the colour engine ("Corrupted profile header" for a
    // rejected profile) are kept: the demo says in its own words what it did.
    CapturedMessages ownMessages;
    try {
        return demo(build, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(), interruption, ownMessages);
    } catch (const std::bad_alloc&) {
        return fail("the image does not fit in this machine's memory");
    } catch (const std::exception& e) {
        return fail(std::string("stopped by an error: ") + e.what());
    }
}
