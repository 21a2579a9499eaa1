#include "app/ResourceBundle.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares the bundle's functions, which live outside every namespace.
static void initBundle()
{
    Q_INIT_RESOURCE(tendril);
    Q_INIT_RESOURCE(resources);
}

static void cleanupBundle()
{
    Q_CLEANUP_RESOURCE(resources);
    Q_CLEANUP_RESOURCE(tendril);
}

namespace Vemar {

int RegisterResources()
{
    initBundle();
    return 1;
}

int UnregisterResources()
{
    cleanupBundle();
    return 1;
}

} // namespace Vemar
