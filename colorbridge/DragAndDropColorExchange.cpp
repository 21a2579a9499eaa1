/*
 * Hands a colour through QMimeData by announcing a type of its own next to the inherited ones and
 * giving the receiver the object itself.
 */
#include "colorbridge/DragAndDropColorExchange.h"

namespace Vemar::DataStorage {

const char* const DragAndDropColorExchange::MimeType = "application/vemar-color-drag&drop";

DragAndDropColorExchange::DragAndDropColorExchange(const ColorExchange& color)
    : ColorExchange(color)
{ }

bool DragAndDropColorExchange::hasFormat(const QString& mimeType) const
{
    return mimeType == QLatin1String(MimeType) || QMimeData::hasFormat(mimeType);
}

QStringList DragAndDropColorExchange::formats() const
{
    QStringList list = QMimeData::formats();
    list.append(QLatin1String(MimeType));
    return list;
}

const ColorExchange* ColorExchangeFromMimeData(const QMimeData* data)
{
    // The cast goes by class, not by the announced type, and gives null for null data. The result
    // points into the mime data and lives no longer than it.
    const auto* colour = qobject_cast<const DragAndDropColorExchange*>(data);
    return colour ? static_cast<const ColorExchange*>(colour) : nullptr;
}

} // namespace Vemar::DataStorage
