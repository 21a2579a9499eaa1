// A sample filter plug-in for the demo. Its about selector asks the host for the plug-in's file
// through the SP Plug-ins suite (the host asks Tessaly), draws its about box into an image (there
// is no display: the box is saved as "tendril-demo-about.png" in the folder named by
// VEMAR_DEMO_OUTPUT) and prints what it did. It also asks for a suite the host does not serve,
// which the host's log records.

#include "adobeiface/interface/AboutRecord.h"
#include "adobeiface/suites/UnimplementedSuites.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Vemar::AdobeIFace;

namespace {

std::string pluginFilePath(SPBasicSuite* basic)
{
    const void* suite = nullptr;
    if (basic == nullptr || basic->AcquireSuite("SP Plug-ins Suite", 5, &suite) != 0)
        return "(no SP Plug-ins suite)";
    using Query = SPErr (*)(void*, SPPlatformFileSpecification*);
    SPPlatformFileSpecification spec;
    std::memset(spec.path, 0, sizeof spec.path);
    const SPErr result = static_cast<const Query*>(suite)[8](nullptr, &spec);
    if (result != 0)
        return "(file query failed: " + std::to_string(result) + ")";
    return std::string(spec.path, strnlen(spec.path, sizeof spec.path));
}

void drawAboutBox(const std::string& file, intptr_t window)
{
    QImage box(420, 180, QImage::Format_ARGB32);
    box.fill(QColor(246, 244, 238));
    QPainter painter(&box);
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.drawRect(box.rect().adjusted(1, 1, -2, -2));
    painter.fillRect(QRect(16, 16, 64, 64), QColor(40, 110, 180));
    painter.fillRect(QRect(32, 32, 32, 32), QColor(240, 180, 40));
    QFont font = painter.font();
    font.setPointSize(14);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(96, 16, 310, 30), Qt::AlignLeft, QStringLiteral("Sample Filter 1.0"));
    font.setPointSize(9);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(96, 52, 310, 110), Qt::AlignLeft | Qt::TextWordWrap,
        QStringLiteral("A demonstration plug-in hosted by Tendril.\nFile: %1\nOwner window: %2")
            .arg(QString::fromLocal8Bit(file.c_str()))
            .arg(static_cast<qlonglong>(window)));
    painter.end();
    const char* folder = std::getenv("VEMAR_DEMO_OUTPUT");
    const QString path = QString::fromLocal8Bit(folder != nullptr ? folder : ".") + "/tendril-demo-about.png";
    const bool saved = box.save(path);
    std::printf("  [plug-in] about box drawn (%dx%d), %s %s\n", box.width(), box.height(),
        saved ? "saved to" : "could not be saved to", qPrintable(path));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(
    int16_t selector, void* block, intptr_t*, int16_t* result)
{
    *result = 0;
    if (selector != kFilterSelectorAbout) {
        *result = -1;
        return;
    }
    auto* about = static_cast<AboutRecord*>(block);
    const auto* platform = static_cast<const PlatformData*>(about->platformData);
    std::printf("  [plug-in] about selector called, owner window %lld\n",
        static_cast<long long>(platform != nullptr ? platform->hwnd : 0));
    std::fflush(stdout);
    // A suite this host does not serve yet: refused, and the host's log says so.
    const void* hooks = nullptr;
    const SPErr refused = about->sSPBasic->AcquireSuite("Photoshop UIHooks Suite for Plug-ins", 3, &hooks);
    std::printf("  [plug-in] UIHooks suite: result 0x%X%s\n", static_cast<unsigned>(refused),
        refused == kSPUnimplementedError ? " ('!IMP', not served)" : "");
    std::fflush(stdout);
    const std::string file = pluginFilePath(about->sSPBasic);
    std::printf("  [plug-in] the host says my file is \"%s\"\n", file.c_str());
    drawAboutBox(file, platform != nullptr ? platform->hwnd : 0);
    std::fflush(stdout);
}
