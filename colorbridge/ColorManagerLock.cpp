#include "colorbridge/ColorManagerLock.h"

namespace Vemar::DataStorage {

std::recursive_mutex& ColorManagerLock()
{
    // Leaked on purpose: exit-time destructors of the managers still take it.
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

namespace {
// Creates the lock during static initialisation, before any thread can race for it.
[[maybe_unused]] const bool lockCreated = (ColorManagerLock(), true);
} // namespace

} // namespace Vemar::DataStorage
