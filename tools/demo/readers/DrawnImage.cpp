#include "tools/demo/readers/DrawnImage.h"

#include "tools/demo/readers/QtImageConversion.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace Vemar::Demo {

std::optional<DemoImage> DrawnImage(std::string& error)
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
    painter.end();
    return FromQImage(image, "drawn by Qt", error);
}

} // namespace Vemar::Demo
