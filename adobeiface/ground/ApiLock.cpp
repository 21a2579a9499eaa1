#include "adobeiface/ground/ApiLock.h"

namespace Vemar::AdobeIFace {

QMutex& ApiMutex()
{
    static QMutex mutex(QMutex::NonRecursive);
    return mutex;
}

} // namespace Vemar::AdobeIFace
