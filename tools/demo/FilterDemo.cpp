// Plays Tessaly for one filter run over a real image: reads the image (PNG or JPEG), starts
// Tendril, sends the document, runs the sample invert filter with its progress on the terminal,
// receives the result and writes it next to the input as a PNG, then prints the exchange summary
// and the time of each phase.
//   tendril_demo BUILD_DIR [IMAGE]
// Without an image the demo draws one with Qt (no photo comes with the sources) and saves it as
// BUILD_DIR/demo-input.png first.

#include "adobeiface/exchange/MessageHeader.h"
#include "peer/PeerFilterRun.h"
#include "platform/ProcessTable.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace Vemar;
using namespace Vemar::AdobeIFace;
using namespace Vemar::DataStorage;
using Vemar::Testing::PeerDocument;
using Vemar::Testing::TessalyPeer;

namespace {

int fail(const char* what)
{
    std::printf("demo failed: %s\n", what);
    return 1;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

QImage drawnImage()
{
    QImage image(1200, 800, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0.0, QColor(30, 60, 140));
    sky.setColorAt(0.6, QColor(240, 170, 90));
    sky.setColorAt(1.0, QColor(40, 90, 40));
    painter.fillRect(image.rect(), sky);
    QRadialGradient sun(850, 330, 120);
    sun.setColorAt(0.0, QColor(255, 250, 210));
    sun.setColorAt(1.0, QColor(255, 200, 80, 0));
    painter.setBrush(sun);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(850, 330), 120, 120);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromHsv((i * 30) % 360, 200, 220));
        painter.drawEllipse(QPoint(80 + i * 95, 650 + (i % 3) * 30), 40, 40);
    }
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(72);
    painter.setFont(font);
    painter.drawText(QRect(0, 60, 1200, 120), Qt::AlignCenter, QStringLiteral("Vemar"));
    return image;
}

double bytesOf(const std::vector<std::vector<uint8_t>>& blocks)
{
    double total = 0;
    for (const auto& b : blocks)
        total += double(b.size());
    return total;
}

std::size_t chunksOf(const std::vector<std::vector<uint8_t>>& blocks)
{
    std::size_t total = 0;
    for (const auto& b : blocks)
        total += b.empty() ? 1 : (b.size() + kMaxChunkSize - 1) / kMaxChunkSize;
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const std::string build = argc > 1 ? argv[1] : ".";
    std::string tendril = VEMAR_DEMO_TENDRIL;
    std::string plugins = VEMAR_DEMO_PLUGINS;
    if (exists(build + "/app/Tendril")) {
        tendril = build + "/app/Tendril";
        plugins = build + "/tools/demo/demo_filter_plugins.so";
    }
    const std::string documents = build + "/demo-documents";
    ::mkdir(documents.c_str(), 0755);
    ::mkdir((documents + "/VEMAR").c_str(), 0755);
    std::remove((documents + "/VEMAR/VEMAR.log").c_str());
    setenv("VEMAR_COMMON_DOCUMENTS", documents.c_str(), 1);

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    QString inputPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QImage image;
    if (inputPath.isEmpty()) {
        inputPath = QString::fromStdString(build + "/demo-input.png");
        image = drawnImage();
        image.save(inputPath, "PNG");
        std::printf("No image given: drew a test image with Qt and saved it as %s\n", qUtf8Printable(inputPath));
    } else if (!image.load(inputPath)) {
        return fail("the image cannot be read (PNG or JPEG expected)");
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    const int32_t width = image.width();
    const int32_t height = image.height();
    const double readMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("Image %s: %d x %d pixels, RGB, 8 bits a sample\n", qUtf8Printable(inputPath), width, height);

    PeerDocument doc;
    auto& info = doc.info;
    info.elementType = ChannelType_u8;
    info.imageChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Blue);
    info.documentChannels = info.imageChannels;
    info.documentSize = info.layerSize = QSize(width, height);
    info.targetArea = DataRect(0, 0, width, height);
    info.title = QFileInfo(inputPath).fileName();
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> plane(std::size_t(width) * std::size_t(height));
        for (int32_t y = 0; y < height; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int32_t x = 0; x < width; ++x)
                plane[std::size_t(y) * width + x] = row[x * 3 + c];
        }
        doc.channels.push_back(std::move(plane));
    }

    TessalyPeer peer;
    std::printf("Tessaly: mapping \"%s\" (%zu bytes); starting %s\n", peer.name().c_str(), peer.size(), tendril.c_str());
    std::printf("Filter: \"InvertWithProgress\" in %s\n", plugins.c_str());
    std::fflush(stdout);
    Testing::PeerRunTimes times;
    int lastPercent = -1;
    const auto result = Testing::RunFilterThroughTendril(peer, tendril, plugins, "InvertWithProgress", doc, &times, 0,
        [&](int32_t done, int32_t total) {
            const int percent = int(int64_t(done) * 100 / total);
            if (percent != lastPercent) {
                lastPercent = percent;
                std::printf("\r  progress %3d%% (%d of %d rows)", percent, done, total);
                std::fflush(stdout);
            }
        });
    std::printf("\n");
    if (!result)
        return fail("the exchange with Tendril broke");
    std::printf("Tendril: result %d, transparency written %s\n", result->result,
        result->transparencyWritten ? "yes" : "no");
    if (result->result != 0 || result->blocks.size() < 3)
        return fail("the filter did not succeed");

    start = Clock::now();
    QImage output(width, height, QImage::Format_RGB888);
    for (int32_t y = 0; y < height; ++y) {
        uchar* row = output.scanLine(y);
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = result->blocks[std::size_t(c)][std::size_t(y) * width + x];
    }
    const QFileInfo in(inputPath);
    const QString outputPath = in.absolutePath() + "/" + in.completeBaseName() + "-filtered.png";
    if (!output.save(outputPath, "PNG"))
        return fail("the result cannot be written");
    const double writeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto code = peer.waitTendrilExit(20000);

    const auto sent = doc.blocks();
    std::printf("Result written to %s\n", qUtf8Printable(outputPath));
    std::printf("Exchange: %zu blocks to Tendril (%.1f MB in %zu chunks), %zu blocks back (%.1f MB in %zu chunks), "
                "%zu requests from Tendril served (%zu progress reports, %zu cancel tests)\n",
        sent.size(), bytesOf(sent) / 1e6, chunksOf(sent), result->blocks.size(), bytesOf(result->blocks) / 1e6,
        chunksOf(result->blocks), peer.requestsServed.size(), peer.progress.size(),
        std::size_t(std::count(peer.requestsServed.begin(), peer.requestsServed.end(), int32_t(kMsgCancelTest))));
    std::printf("Phases: read image %.1f ms, start and load %.1f ms, document %.1f ms, filter %.1f ms, result %.1f ms, "
                "write image %.1f ms\n",
        readMs, times.startAndLoad, times.document, times.filter, times.result, writeMs);
    std::printf("Tendril ended with exit code %d\n", code ? *code : -1);
    std::ifstream log(documents + "/VEMAR/VEMAR.log");
    std::stringstream text;
    text << log.rdbuf();
    if (!text.str().empty())
        std::printf("Tendril's log (%s/VEMAR/VEMAR.log):\n%s", documents.c_str(), text.str().c_str());
    return code == 0 ? 0 : 1;
}
