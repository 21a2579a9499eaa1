#pragma once

#include <QString>
#include <QVariant>

// The key-value store a colour is saved to and read from (ColorExchange::Write and Read): keys are
// taken relative to the current group.

namespace Vemar::DataStorage {

class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    virtual void beginGroup(const QString& group) = 0;
    virtual void endGroup() = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    // The stored value, or defaultValue when the key is absent.
    virtual QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const = 0;
    // Removes a key; the empty key removes every key of the current group.
    virtual void remove(const QString& key) = 0;
};

} // namespace Vemar::DataStorage
