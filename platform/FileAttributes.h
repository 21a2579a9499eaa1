#pragma once

#include <string>

// The attributes by which a file system keeps a file or folder as it is whatever its permissions
// say (those `chattr` sets): asked before work whose end would replace or remove it.

namespace Vemar::Platform {

enum class ChangeBarrier
{
    None,
    Immutable, // neither replaced, removed nor changed, nor, for a folder, anything in it renamed or removed
    AppendOnly, // only added to: a file is not replaced or removed, nothing in a folder renamed or removed
};

// The barrier on the file or folder at path; a link is not followed (it has none). None where the
// file system keeps no such attributes, for anything other than a file or a folder, and for one
// that this user may not open to ask.
ChangeBarrier changeBarrierOf(const std::string& path);

} // namespace Vemar::Platform
