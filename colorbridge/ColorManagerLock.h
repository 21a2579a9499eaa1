#pragma once

#include <mutex>

// The one lock of the profile and transform managers: it guards the named profiles and the
// transform cache together. Recursive, because a profile lookup stores files and recurses under it
// and a profile change reaches the transform manager's slot while it is held. Created before main
// runs and never destroyed, so no static object's constructor or destructor can meet it absent.

namespace Vemar::DataStorage {

std::recursive_mutex& ColorManagerLock();

using ColorManagerGuard = std::lock_guard<std::recursive_mutex>;

} // namespace Vemar::DataStorage
