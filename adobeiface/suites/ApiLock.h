#pragma once

#include <QMutex>

// The one lock that serialises the plug-in callbacks working on the host's tables. It is not
// recursive: a procedure that holds it must not call another procedure that takes it. Locked
// callbacks keep it across nested exchanges with Tessaly; when a protocol fault unwinds such a
// callback, the guard releases it.

namespace Vemar::AdobeIFace {

QMutex& ApiMutex();

class ApiLock
{
public:
    ApiLock() { ApiMutex().lock(); }
    ~ApiLock() { ApiMutex().unlock(); }
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
};

} // namespace Vemar::AdobeIFace
