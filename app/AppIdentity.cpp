#include "app/AppIdentity.h"

namespace Vemar {

QString ApplicationName()
{
    return QStringLiteral("Tendril");
}

QString ApplicationVersion()
{
    return QString();
}

QString CompanyName()
{
    return QStringLiteral("VEMAR");
}

QString ProductRegistryKey()
{
    return QStringLiteral("SOFTWARE\\") + CompanyName() + QStringLiteral("\\") + ApplicationName();
}

QString ProductSettingsPath()
{
    return QStringLiteral("/Users/Shared/.") + CompanyName() + QStringLiteral(".") + ApplicationName()
        + QStringLiteral(".conf");
}

QString SupportAddress()
{
    return QStringLiteral("support@vemar.example");
}

QString SupportUrlKey()
{
    return QStringLiteral("SupportURL");
}

} // namespace Vemar
