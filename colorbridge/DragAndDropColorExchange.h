#pragma once

#include "colorbridge/ColorExchange.h"

#include <QMimeData>
#include <QStringList>

// A colour on its way through drag and drop: a QMimeData that announces the type
// "application/vemar-color-drag&drop" and carries the colour itself (no bytes are stored for it);
// a receiver takes the colour back with ColorExchangeFromMimeData.

namespace Vemar::DataStorage {

class DragAndDropColorExchange : public QMimeData, public ColorExchange
{
    Q_OBJECT

public:
    static const char* const MimeType;

    explicit DragAndDropColorExchange(const ColorExchange& color);

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;
};

// The colour of a drag-and-drop colour, or null for any other data.
const ColorExchange* ColorExchangeFromMimeData(const QMimeData* data);

} // namespace Vemar::DataStorage
