#pragma once

#include <QString>

// The texts that identify the application, and the keys and paths formed from them.

namespace Vemar {

QString ApplicationName(); // "Tendril"
QString ApplicationVersion(); // empty
QString CompanyName(); // "VEMAR"
QString ProductRegistryKey();
QString ProductSettingsPath();
QString SupportAddress();
QString SupportUrlKey();

} // namespace Vemar
