#pragma once

#include <string>

// What a file system is and keeps, asked before work that depends on it: the attributes by which it
// keeps a file or folder as it is whatever its permissions say (those `chattr` sets), asked before
// work whose end would replace or remove it; and whether it is this machine's own, whose locks every
// process here sees.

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

// Whether the folder lies on a file system of this machine's own, whose locks every process here
// sees: false for one shared over a network (NFS, SMB, a cluster's), where a lock may be another
// machine's, and for a FUSE one, whose locks may stay its own; false when it cannot be told.
bool isLocalFileSystem(const std::string& folder);

} // namespace Vemar::Platform
