// Plays Tessaly for one filter run over a real image: reads the image, starts Tendril, sends the
// document, runs the demo's invert plug-in, receives the result and writes it next to the input as
// a PNG, with the progress of reading, filtering and writing on the terminal, then prints the
// exchange summary and the time of each phase.
//   tendril_demo BUILD_DIR [IMAGE]
// The image keeps what it is: gray, RGB or CMYK (a CMYK JPEG), 8 or 16 bits a sample, its alpha as
// the document's transparency, its embedded profile when that describes it; a CMYK result is
// written as sRGB through the colour engine. `./run demo` without an image passes the bundled photo
// resources/demo/chelsea.png; called without one, the demo draws an image with Qt and saves it as
// BUILD_DIR/demo-input.png. IMAGE is opened by its bytes as given, whatever the locale makes of
// them. VEMAR_DEMO_TENDRIL names another Tendril program to start (the tests start one that ends
// at once).
// The image is held as Tessaly holds a document, in the image store's tiles with a swap file behind
// them, from the rows read to the document sent and from the result received to the PNG written,
// so an image may be larger than the machine's memory; one that finds no room is refused, saying
// why, before it is read when its header gives its size.
// Nothing is lost and nothing is left behind: a damaged input is refused before anything starts;
// the result goes into a new file beside its place, made before the image is read, and replaces
// an earlier result only once it is complete; Ctrl-C, SIGTERM and SIGHUP undo the run
// (Interruption); what a demo killed outright left is removed by the next one.
// Tendril's messages, which its log keeps, reach the terminal only when they explain a failure.

#include "adobeiface/exchange/MessageHeader.h"
#include "adobeiface/tessaly/PeerFilterRun.h"
#include "adobeiface/tessaly/RunningDeadline.h"
#include "tools/demo/document/DemoDocument.h"
#include "tools/demo/document/ResultPlanes.h"
#include "tools/demo/image/DecoderMemory.h"
#include "tools/demo/image/ProgressLine.h"
#include "tools/demo/image/TileRoom.h"
#include "tools/demo/readers/DrawnImage.h"
#include "tools/demo/readers/ImageClaim.h"
#include "tools/demo/readers/ImageReader.h"
#include "tools/demo/readers/QtImageConversion.h"
#include "tools/demo/run/Interruption.h"
#include "tools/demo/run/MemoryAhead.h"
#include "tools/demo/run/OutputDrain.h"
#include "tools/demo/run/PngWriter.h"
#include "tools/demo/run/PrintableName.h"
#include "tools/demo/run/ResultFile.h"

#include "datastorage/tiles/SwapFile.h"
#include "datastorage/tiles/TileMemoryBudget.h"
#include "datastorage/tiles/TileStoreRoom.h"
#include "platform/ProcessorCount.h"
#include "platform/StandardDescriptors.h"
#include "platform/SystemMemory.h"

#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::Demo;
using Vemar::AdobeIFace::Tessaly::PeerPhase;
using Vemar::AdobeIFace::Tessaly::PeerRunTimes;
using Vemar::AdobeIFace::Tessaly::RunningDeadline;
using Vemar::AdobeIFace::Tessaly::TessalyPeer;

namespace {

using Clock = std::chrono::steady_clock;
using Sources = std::vector<TessalyPeer::BlockSource>;

constexpr const char* kUsage = "usage: tendril_demo BUILD_DIR [IMAGE]   (one image at a time)";
// Tendril ends by itself right after its last message; the bound only matters when it does not.
constexpr int kEndAfterRunMs = 20000;
// After a broken exchange Tendril may still wait for Tessaly's next message: it is stopped soon.
constexpr int kEndAfterFailureMs = 500;
// How often a wait for Tendril's end asks whether the demo was paused meanwhile.
constexpr int kEndLookMs = 100;
// Every Tendril logs this at start-up on a machine whose screen names no profile: it never
// explains a failure.
constexpr const char* kStartUpLine = "Constant profile *SCREEN0 not found";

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

double bytesOf(const std::vector<uint64_t>& blocks)
{
    double total = 0;
    for (uint64_t b : blocks)
        total += double(b);
    return total;
}

uint64_t chunksOf(const std::vector<uint64_t>& blocks)
{
    uint64_t total = 0;
    for (uint64_t b : blocks)
        total += b == 0 ? 1 : (b + kMaxChunkSize - 1) / kMaxChunkSize;
    return total;
}

std::vector<uint64_t> sizesOf(const Sources& blocks)
{
    std::vector<uint64_t> sizes;
    for (const auto& block : blocks)
        sizes.push_back(block.size);
    return sizes;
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
    std::string image; // the image's name as printed, which every refusal of it starts with
};

// Tendril's Common Documents folder is one of the demo's own, with the VEMAR folder its log goes
// to (Tendril never creates it); the log starts empty on every run.
Paths preparePaths(const std::string& build)
{
    Paths paths;
    if (const char* other = std::getenv("VEMAR_DEMO_TENDRIL"))
        paths.tendril = other;
    paths.documents = build + "/demo-documents";
    paths.log = paths.documents + "/VEMAR/VEMAR.log";
    ::mkdir(paths.documents.c_str(), 0755);
    ::mkdir((paths.documents + "/VEMAR").c_str(), 0755);
    std::remove(paths.log.c_str());
    setenv("VEMAR_COMMON_DOCUMENTS", paths.documents.c_str(), 1);
    return paths;
}

// The image file as the user named it: its bytes, the folder and name they give, and a path
// through which Qt and the readers open it.
class InputFile
{
public:
    explicit InputFile(std::string bytes)
        : bytes_(std::move(bytes))
    {
        const std::size_t slash = bytes_.rfind('/');
        folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : bytes_.substr(0, slash);
        name_ = slash == std::string::npos ? bytes_ : bytes_.substr(slash + 1);
        if (!folder_.empty() && folder_[0] != '/') {
            char here[4096];
            if (::getcwd(here, sizeof here) != nullptr)
                folder_ = folder_ == "." ? std::string(here) : std::string(here) + "/" + folder_;
        }
        readPath_ = QFile::decodeName(bytes_.c_str());
        // A name the locale's encoding cannot carry (not valid UTF-8 under a UTF-8 locale) does
        // not come back from a QString as the same bytes: the file is opened here by its bytes
        // and read through its descriptor.
        if (QFile::encodeName(readPath_).toStdString() != bytes_) {
            descriptor_ = ::open(bytes_.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor_ >= 0)
                readPath_ = QString("/proc/self/fd/%1").arg(descriptor_);
        }
    }
    ~InputFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& bytes() const { return bytes_; }
    const QString& readPath() const { return readPath_; }
    // The result's place: next to the name given (a link is not followed), "<stem>-filtered.png".
    std::string resultPath() const
    {
        const std::size_t dot = name_.rfind('.');
        return folder_ + "/" + (dot == std::string::npos ? name_ : name_.substr(0, dot)) + "-filtered.png";
    }
    QString title() const { return QFile::decodeName(name_.c_str()); }

private:
    std::string bytes_;
    std::string folder_;
    std::string name_;
    QString readPath_;
    int descriptor_ = -1;
};

// What demos killed outright (they undo nothing) left behind: exchange names that no running demo
// holds, swap files that nobody holds (the image store removed them as it made its own), and their
// unfinished results in the folder the result goes to. Says what went.
void removeAbandoned(const std::string& resultFolder)
{
    std::vector<std::string> removed = TessalyPeer::RemoveAbandonedExchanges();
    for (std::string& name : removed)
        name = "the exchange's " + name + " (in /dev/shm)";
    for (const std::string& path : DataStorage::SwapFilesRemovedAtStart())
        removed.push_back("the swap file " + PrintableName(path));
    for (const std::string& path : ResultFile::removeAbandoned(resultFolder, "-filtered.png"))
        removed.push_back("the unfinished result " + PrintableName(path));
    if (removed.empty())
        return;
    std::printf("Removed what a demo that no longer runs left behind:\n");
    printList("removed", removed);
}

// The user's image, or the drawn one saved first; prints what it is.
std::optional<DemoImage> readInput(const std::string& build, const InputFile* input, std::string& error)
{
    std::optional<DemoImage> image;
    if (input == nullptr) {
        const QString drawn = QString::fromStdString(build + "/demo-input.png");
        image = DrawnImage(error);
        if (!image || !WritePng(*image, drawn, {}, error))
            return std::nullopt;
        std::printf("No image given: drew a test image with Qt and saved it as %s\n",
            PrintableName(build + "/demo-input.png").c_str());
    } else {
        std::printf("Reading %s\n", PrintableName(input->bytes()).c_str());
        ProgressLine line("reading", "");
        image = ReadImage(input->readPath(), line.callback(), error);
    }
    if (!image)
        return std::nullopt;
    std::printf("Image: %d x %d pixels, %s%s%s\n", image->width, image->height, image->format.c_str(),
        image->srgb ? ", sRGB" : "", image->embeddedProfile ? ", with an embedded profile" : "");
    return image;
}

void printSummary(const std::vector<uint64_t>& sent, const std::vector<uint64_t>& back, const TessalyPeer& peer)
{
    const TessalyPeer::Served& served = peer.served();
    std::printf("Exchange: %zu blocks to Tendril (%.1f MB in %llu chunks), %zu blocks back (%.1f MB in %llu chunks), "
                "%zu requests from Tendril served (%zu progress reports, %zu cancel tests)\n",
        sent.size(), bytesOf(sent) / 1e6, static_cast<unsigned long long>(chunksOf(sent)), back.size(),
        bytesOf(back) / 1e6, static_cast<unsigned long long>(chunksOf(back)), served.requests, served.progressReports,
        served.cancelTests);
}

// Tendril's lines in text, without the line every start-up writes; a line ends at "\n", "\r" or
// "\r\n", as the count of those left out has it.
void addTendrilLines(const std::string& text, std::vector<std::string>& lines)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty() && line.find(kStartUpLine) == std::string::npos)
            lines.push_back("Tendril: " + line);
    }
}

// What Tendril wrote to standard error (its log lines among it), line by line, to explain a
// failure, once it has ended: its first and last lines, with what was left out between them counted
// (OutputDrain); the log's place ends it.
std::vector<std::string> tendrilMessages(OutputDrain& output, const Paths& paths)
{
    std::vector<std::string> lines;
    const OutputDrain::Kept kept = output.take();
    addTendrilLines(kept.head, lines);
    if (kept.leftOutBytes > 0)
        lines.push_back("(" + std::to_string(kept.leftOutLines) + " lines of Tendril's left out here, "
            + std::to_string(kept.leftOutBytes) + " bytes)");
    addTendrilLines(kept.tail, lines);
    if (kept.cutShort)
        lines.push_back("(a process Tendril started still held its standard error open after it ended: what it wrote "
                        "later is left out)");
    if (exists(paths.log))
        lines.push_back("Tendril's log: " + PrintableName(paths.log));
    return lines;
}

const char* phaseText(PeerPhase phase)
{
    switch (phase) {
    case PeerPhase::Start:
        return "while starting";
    case PeerPhase::Load:
        return "while loading the plug-in";
    case PeerPhase::Document:
        return "while the document was sent";
    case PeerPhase::Filter:
        return "during the filter";
    case PeerPhase::Result:
        return "while the result came back";
    case PeerPhase::Done:
        break;
    }
    return "after the run";
}

// The kernel's counts of kills for lack of memory in the demo's control groups, taken before
// Tendril starts in them: a count that has risen by Tendril's end says why it was killed.
std::vector<Platform::GroupMemoryKills>& memoryKillsBeforeTendril()
{
    static std::vector<Platform::GroupMemoryKills> counts;
    return counts;
}

std::string endText(const Platform::ExitStatus& end)
{
    if (end.signal == SIGKILL) {
        if (const auto limit = Platform::killedForMemoryUnder(memoryKillsBeforeTendril(), Platform::memoryKills()))
            return "was stopped by the system for lack of memory"
                + (*limit > 0 ? " (the control group's limit is " + MiB(uint64_t(*limit)) + ")" : std::string());
    }
    if (end.signal != 0)
        return "ended by signal " + std::to_string(end.signal) + " (" + strsignal(end.signal) + ")";
    return "ended with exit code " + std::to_string(end.code);
}

// Tendril ends by itself when the exchange is over or broken; one that has not ended within waitMs
// of the time the demo could run while Tendril stood idle (neither a pause of the demo, Ctrl-Z and
// fg, nor the time Tendril runs or stands stopped counts: a sanitizer's Tendril on a busy machine
// may take long to end, and its own bounds end a close that hangs) is stopped with SIGTERM, on
// which it removes its swap file. How it ended; empty when it was not started.
std::optional<Platform::ExitStatus> endTendril(TessalyPeer& peer, int waitMs)
{
    if (peer.tendrilPid() <= 0)
        return std::nullopt;
    RunningDeadline deadline(std::chrono::milliseconds(waitMs), [&peer] { return peer.pausedOrTendrilBusy(); });
    do {
        if (auto end = peer.waitTendrilEnd(std::min(waitMs, kEndLookMs)))
            return end;
    } while (!deadline.passed());
    return peer.stopTendril(TessalyPeer::kTendrilStopMs);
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

// The times of the demo's own phases, beside those of the run.
struct DemoTimes
{
    double read = 0;
    double layOut = 0;
    double write = 0;
    PeerRunTimes run;
};

// The document's blocks as they go to Tendril: its channels are taken from the image, to be read
// from their tiles as they go out.
Sources layOutDocument(DemoImage& image, const ProfileChoice& profile, const QString& title)
{
    std::printf("Document: %s, %d bits a sample%s%s%s\n", NameOf(image.model), image.bits,
        image.hasAlpha() ? ", its alpha as the transparency" : "", profile.document ? ", profile " : "",
        profile.document ? qUtf8Printable(profile.document->DisplayName()) : "");
    return DocumentFor(image, profile.document, title).takeBlocks();
}

// Why the exchange failed, said once no interruption is to tell it instead (Interruption::
// yieldToSignal): how and when Tendril ended, or that the exchange broke; Tendril is ended then.
void sayWhyTheRunFailed(
    TessalyPeer& peer, Interruption& interruption, const Paths& paths, OutputDrain& tendrilOutput, PeerPhase phase)
{
    interruption.yieldToSignal(0);
    if (peer.tendrilPid() <= 0) {
        fail("Tendril could not be started: " + PrintableName(paths.tendril));
        return;
    }
    // Tendril that ended says how and when; one still running broke the exchange itself.
    if (const auto end = peer.waitTendrilEnd(kEndAfterFailureMs)) {
        interruption.yieldToSignal(end->signal);
        fail("Tendril " + endText(*end) + " " + phaseText(phase), tendrilMessages(tendrilOutput, paths));
        return;
    }
    endTendril(peer, 0);
    const std::string silent = peer.silentForMs() > 0
        ? ": Tendril gave no answer for " + std::to_string(peer.silentForMs() / 1000) + " s and was stopped"
        : "";
    fail(std::string("the exchange with Tendril broke ") + phaseText(phase) + silent,
        tendrilMessages(tendrilOutput, paths));
}

// The filter run through Tendril, with its progress on the terminal, the result received into
// result; the sizes of the blocks that came back, or nothing once the failure was said (Tendril is
// then ended).
std::optional<std::vector<uint64_t>> filterInTendril(TessalyPeer& peer, Interruption& interruption, const Paths& paths,
    Sources&& document, ResultPlanes& result, OutputDrain& tendrilOutput, PeerRunTimes& times)
{
    std::printf("Tessaly: mapping \"%s\" (%zu bytes); starting %s\n", peer.name().c_str(), peer.size(),
        PrintableName(paths.tendril).c_str());
    std::printf("Filter: \"InvertWithProgress\" in %s\n", PrintableName(paths.plugin).c_str());
    std::fflush(stdout);
    std::optional<TessalyPeer::RunResult> run;
    memoryKillsBeforeTendril() = Platform::memoryKills();
    {
        ProgressLine filterLine("progress", "rows");
        run = AdobeIFace::Tessaly::RunSourcesThroughTendril(peer, paths.tendril, paths.plugin, "InvertWithProgress",
            std::move(document), result.sink(), &times, 0,
            [&](int32_t done, int32_t total) { filterLine.update(done, total); });
    }
    if (!run) {
        // The demo broke the exchange itself: it had no room for the result.
        if (!result.refusal().empty()) {
            interruption.yieldToSignal(0);
            endTendril(peer, 0);
            fail(paths.image + ": " + result.refusal());
            return std::nullopt;
        }
        sayWhyTheRunFailed(peer, interruption, paths, tendrilOutput, times.phase);
        return std::nullopt;
    }
    std::printf("Tendril: result %d, transparency written %s\n", run->result, run->transparencyWritten ? "yes" : "no");
    if (run->result != 0) {
        endTendril(peer, kEndAfterRunMs);
        fail("the filter did not succeed", tendrilMessages(tendrilOutput, paths));
        return std::nullopt;
    }
    return std::move(run->blockSizes);
}

// What became of what stood at the result's place when the result could not go there.
std::string keptText(ResultFile::Earlier earlier)
{
    switch (earlier) {
    case ResultFile::Earlier::Nothing:
        return "nothing was written";
    case ResultFile::Earlier::File:
        return "the earlier result is left as it was";
    case ResultFile::Earlier::Link:
        return "the link at its name is left as it was";
    case ResultFile::Earlier::Other:
        break;
    }
    return "what stood at its name is left as it was";
}

// What the result replaced at its place, for the line that says it is written.
const char* replacedText(ResultFile::Earlier earlier)
{
    switch (earlier) {
    case ResultFile::Earlier::Nothing:
        return "";
    case ResultFile::Earlier::File:
        return " (it replaces the earlier one)";
    case ResultFile::Earlier::Link:
        return " (it replaces the link that stood at its name; what the link led to is left as it was)";
    case ResultFile::Earlier::Other:
        break;
    }
    return " (it replaces the special file that stood at its name)";
}

// The result as a PNG of the input's kind (a CMYK result goes to sRGB through the colour engine
// first), put in place; false once the failure was said, the earlier result kept.
bool writeResult(const DemoImage& filtered, const ProfileChoice& profile, ResultFile& result,
    Interruption& interruption, const CapturedMessages& ownMessages)
{
    std::string error;
    const std::string kept = keptText(result.earlier());
    const std::string shown = PrintableName(result.path());
    std::optional<DemoImage> converted;
    if (filtered.model == ColourModel::CMYK) {
        std::printf("  converting the CMYK result to 8-bit sRGB through the colour engine (PNG holds no CMYK), "
                    "each pixel through the whole transform\n");
        ProgressLine line("to sRGB", "rows");
        converted = CmykToSrgb(filtered, profile.document, line.callback(), error);
        if (!converted) {
            line.finish();
            std::vector<std::string> explanation = ownMessages.lines();
            explanation.push_back(kept);
            fail(shown + ": " + error, explanation);
            return false;
        }
    }
    {
        ProgressLine line("writing", "rows");
        if (!WritePng(converted ? *converted : filtered, result.descriptor(), line.callback(), error)) {
            line.finish();
            fail(shown + ": " + error, {kept});
            return false;
        }
    }
    // A signal waits while the result goes in place: it then tells the truth. Not while the demo
    // says what came of it, which may wait on standard output.
    bool committed = false;
    {
        Interruption::Hold hold(interruption);
        committed = result.commit(error);
        if (committed)
            hold.resultInPlace(shown);
    }
    if (!committed) {
        fail(shown + ": " + error, {kept});
        return false;
    }
    std::printf("Result written to %s%s\n", shown.c_str(), replacedText(result.earlier()));
    std::fflush(stdout);
    return true;
}

// How Tendril ended once the result was in place. Tendril had sent the whole result back, so the
// run stands however it ended: an end of its own is told with what Tendril said about it, above a
// last line that says the result is complete. A signal that ended it may have come to the demo too
// (Ctrl-C reaches both): that is told as the interruption it is.
void sayTendrilsEnd(const std::optional<Platform::ExitStatus>& end, Interruption& interruption, const Paths& paths,
    OutputDrain& tendrilOutput, const std::string& resultPath)
{
    if (end && end->signal == 0 && end->code == 0) {
        std::printf("Tendril ended with exit code 0\n");
        return;
    }
    if (end)
        interruption.yieldToSignal(end->signal);
    std::printf("Tendril %s after it had sent the whole result back\n", end ? endText(*end).c_str() : "did not end");
    for (const std::string& line : tendrilMessages(tendrilOutput, paths))
        std::printf("  %s\n", line.c_str());
    std::printf("The result is complete: %s\n", PrintableName(resultPath).c_str());
}

void printPhases(const DemoTimes& times)
{
    std::printf("Phases: read image %.1f ms, lay out document %.1f ms, start and load %.1f ms, document %.1f ms, "
                "filter %.1f ms, result %.1f ms, write image %.1f ms\n",
        times.read, times.layOut, times.run.startAndLoad, times.run.document, times.run.filter, times.run.result,
        times.write);
}

// The result's place, tried before the image is read so that a folder that takes no file, or an
// earlier result that may not be replaced, is found before the work; what killed demos left there
// goes first. False once the failure was said.
bool placeResult(const InputFile& in, ResultFile& result)
{
    const std::string path = in.resultPath();
    removeAbandoned(path.substr(0, path.rfind('/')));
    std::string error;
    if (result.create(path, error))
        return true;
    fail(PrintableName(path) + ": the result cannot be written there: " + error);
    return false;
}

// Before the user's image is read: the file is there (false, with the failure said, when not).
bool inputIsThere(const InputFile& input)
{
    std::string error;
    if (CheckImageFile(input.readPath(), error))
        return true;
    fail(PrintableName(input.bytes()) + ": " + error);
    return false;
}

// Before the user's image is read: the swap files' folder has room for a run over the tiles its
// header claims, claimed bytes (false, with the failure said, when not).
bool roomForInput(const InputFile& input, uint64_t claimed)
{
    const std::string room = ImageRoomProblem(claimed);
    if (room.empty())
        return true;
    fail(PrintableName(input.bytes()) + ": " + room);
    return false;
}

// The exchange for the run: Tendril's output goes to output, and it starts with the signals the
// demo blocks or ignores for itself as they were. Null once the failure was said.
std::unique_ptr<TessalyPeer> makeExchange(Interruption& interruption, const OutputDrain& output)
{
    std::unique_ptr<TessalyPeer> peer;
    try {
        peer = std::make_unique<TessalyPeer>();
    } catch (const std::exception& e) {
        fail(std::string("the exchange with Tendril cannot be set up: ") + e.what());
        return nullptr;
    }
    peer->tendrilOptions.stderrDescriptor = output.descriptorForChild();
    peer->tendrilOptions.unblockedSignals = interruption.blockedSignals();
    peer->tendrilOptions.defaultSignals = interruption.ignoredSignals();
    peer->startGuard = &interruption.startGuard();
    peer->continuedSinceAsked = [&interruption] { return interruption.continuedSinceAsked(); };
    return peer;
}

// The whole run; what it makes is undone by the destructors on every way out, an exception's
// included.
int demo(
    const std::string& build, const InputFile* input, Interruption& interruption, const CapturedMessages& ownMessages)
{
    Paths paths = preparePaths(build);
    paths.image = PrintableName(input ? input->bytes() : build + "/demo-input.png");
    // The image is held in tiles, as Tessaly holds a document, with a swap file of its own behind
    // them. Made first: a swap file a killed demo left in a folder in memory holds memory until it
    // goes.
    interruption.setSwapFile(PrepareSwapFile());
    // The demo's tiles, and Tendril's after them, stay within the memory this process may take; the
    // rest goes to the swap files. Said where that is less than the store's own budget.
    const DataStorage::TileMemoryBudget tiles
        = DataStorage::applyTileMemoryBudget(DataStorage::kDocumentSenderTileShare);
    if (tiles.bounded)
        std::printf("%s\n", tiles.text.c_str());
    // Everything that can be told without the image's pixels is told before the long read: that the
    // file is there, that the result's place takes a file, that the swap files have room.
    const InputFile drawn(build + "/demo-input.png");
    const InputFile& in = input ? *input : drawn;
    if (input != nullptr && !inputIsThere(*input))
        return 1;
    ResultFile result;
    if (!placeResult(in, result))
        return 1;
    Undoable unfinished(interruption, result);
    const uint64_t claimed = input != nullptr ? ClaimedTileBytes(input->readPath()) : 0;
    if (input != nullptr && !roomForInput(*input, claimed))
        return 1;

    DemoTimes times;
    auto start = Clock::now();
    // The read's next tile memory and Tendril's made present on spare processors while the image is
    // read, in the room the tiles, the decoder and the swap files leave; Tendril's is given back
    // before it starts.
    MemoryAhead ahead(Platform::usableProcessorCount() - 2,
        {tiles.roomBytes, int64_t(DataStorage::CurrentTileMemoryRoom().limitBytes), int64_t(claimed),
            int64_t(ImageSwapInMemory(claimed))});
    std::string error;
    std::optional<DemoImage> image = readInput(build, input, error);
    if (!image)
        return fail(paths.image + ": " + error);
    times.read = msSince(start);
    std::vector<std::string> notes;
    const ProfileChoice profile = ChooseProfile(*image, notes);
    const std::string srgb = SrgbBesideProfile(*image, profile);
    if (!srgb.empty())
        image->conversions.push_back(srgb);
    printList("converted", image->conversions);
    printList("profile", notes);

    start = Clock::now();
    // Taken before the document takes the image's channels.
    ResultPlanes back(*image);
    Sources document = layOutDocument(*image, profile, in.title());
    const std::vector<uint64_t> sent = sizesOf(document);
    times.layOut = msSince(start);

    // What is held for Tendril is the same however fast the read went; given back before the room
    // for Tendril is counted.
    ahead.handOver();
    // Tendril's swap file shares the folder with the demo's: both are counted before it starts.
    const std::string room = RunRoomProblem();
    if (!room.empty())
        return fail(paths.image + ": " + room);

    OutputDrain tendrilOutput;
    const std::unique_ptr<TessalyPeer> made = makeExchange(interruption, tendrilOutput);
    if (!made)
        return 1;
    TessalyPeer& peer = *made;
    Undoable exchange(interruption, peer);
    const std::optional<std::vector<uint64_t>> received
        = filterInTendril(peer, interruption, paths, std::move(document), back, tendrilOutput, times.run);
    if (!received)
        return 1;
    const std::optional<DemoImage> filtered = back.image(*image, profile, received->size(), error);
    if (!filtered) {
        endTendril(peer, kEndAfterRunMs);
        return fail(error, tendrilMessages(tendrilOutput, paths));
    }

    start = Clock::now();
    const bool written = writeResult(*filtered, profile, result, interruption, ownMessages);
    times.write = msSince(start);
    const auto end = endTendril(peer, kEndAfterRunMs);
    if (!written)
        return 1;
    printSummary(sent, *received, peer);
    printPhases(times);
    sayTendrilsEnd(end, interruption, paths, tendrilOutput, result.path());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything is opened: a standard descriptor the demo was started without must not
    // become its swap file or its result, and Tendril inherits these.
    Vemar::Platform::openStandardDescriptors();
    Interruption& interruption = Interruption::install();
    // An empty name (an unset variable in a script) names no folder and no image: refused rather
    // than taken for one left out.
    if (argc < 2 || argc > 3 || *argv[1] == '\0' || (argc == 3 && *argv[2] == '\0')) {
        std::printf("%s\n", kUsage);
        return 2;
    }
    // Taken before Qt looks at the arguments (it takes out those it knows).
    const std::string build = argv[1];
    const std::optional<std::string> image = argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt warns, in the demo and again in Tendril, when the session names no runtime folder; one of
    // the demo's own, which Tendril inherits, keeps the start quiet.
    AdobeIFace::Tessaly::ProvideRuntimeFolder(build + "/demo-runtime");
    QGuiApplication app(argc, argv);
    // The demo's own messages from Qt and the colour engine ("Corrupted profile header" for a
    // rejected profile) are kept: the demo says in its own words what it did.
    CapturedMessages ownMessages;
    try {
        std::optional<InputFile> input;
        if (image)
            input.emplace(*image);
        return demo(build, input ? &*input : nullptr, interruption, ownMessages);
    } catch (const std::bad_alloc&) {
        return fail(PrintableName(image ? *image : build + "/demo-input.png") + ": " + OutOfMemory());
    } catch (const std::exception& e) {
        return fail(std::string("stopped by an error: ") + e.what());
    }
}
