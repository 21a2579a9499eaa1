#pragma once

#include <functional>
#include <string>
#include <vector>

// Removing what a process of this user left in a folder others may share (/dev/shm, a result's
// folder): only this user's own regular files, each looked at and removed through the folder's open
// handle with no link followed, so that a link, another user's file or a folder under a chosen name
// stays, and a folder renamed meanwhile does not send the removal elsewhere.
//
// And emptying a folder that is wholly the process's own (Tendril's runtime folder, which plug-in
// code may have written into): everything in it goes, whoever made it, but again through open
// handles and with no link followed, so nothing outside the folder is touched.

namespace Vemar::Platform {

// Removes the entries directly in folder that chosen selects by name and that are regular files of
// this process's effective user. The names removed, sorted; none when the folder cannot be opened.
std::vector<std::string> removeOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen);
// The same for the one entry name: true when it was removed.
bool removeOwnFile(const std::string& folder, const std::string& name);

// The same as removeOwnFiles, for files whose advisory lock (flock) can be taken as well: a file its
// maker holds open under its lock, which the kernel lets go when the maker ends however it ends,
// stays. Each is opened through the folder's handle without following a link, locked, and removed
// only while its name still leads to it.
std::vector<std::string> removeUnlockedOwnFiles(
    const std::string& folder, const std::function<bool(const std::string& name)>& chosen);
// The same, where the system refuses the lock (no file locks there: it cannot tell who holds a file)
// removing a file too when endedWithoutLock says by its name that its maker has ended.
std::vector<std::string> removeUnlockedOwnFiles(const std::string& folder,
    const std::function<bool(const std::string& name)>& chosen,
    const std::function<bool(const std::string& name)>& endedWithoutLock);

// Removes everything in the folder open as folderFd: files, links (never what they lead to) and
// folders with what they hold, however deep, on the folder's own file system only (a mount inside is
// left alone). The walk goes down a fixed number of levels; a folder deeper than that is first
// moved up into this folder under a new name, 256 times in a walk at most (a tree of 4096 levels
// goes whole): so the walk ends however deep plug-in code goes on writing meanwhile, and leaves
// what lies deeper. True when the folder is empty afterwards.
//
// The walk opens the folders it goes down into; it does so in a child process made for it, which
// closes every descriptor but folderFd first, so that its table has room whatever plug-in code has
// done to the process's (filled it, or a thread that takes every number that comes free). The child
// is waited for 30 s at most, then killed (outOfTime, when given, says so). Where no child can be
// made, the walk is made in this process with what its table gives. An empty folder is seen to be
// so without either. No heap, a bounded stack, a bounded number of passes; async-signal-safe, for
// the crash handler and the process's immediate ends. Any thread.
bool removeFolderContents(int folderFd, bool* outOfTime = nullptr);

} // namespace Vemar::Platform
