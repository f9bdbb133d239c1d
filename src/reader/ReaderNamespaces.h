#pragma once

#include <string>
#include <vector>

// The layer beneath the file rules of ReaderLimits: where the system lets a
// process make user namespaces, pelkor-reader and 7zz run in new user, mount,
// PID, network and IPC namespaces, in a root that is empty but for what the
// pass needs (the system's libraries and its inputs read-only, its output
// folder writable, each at the path the program named it by). A name outside
// them is not there at all: no call on it, whatever the kernel's Landlock
// covers, reaches the person's files, and no other process shows in /proc.
namespace ReaderNamespaces {

// Moves the process into new user, mount, network and IPC namespaces, and
// its continuation into a new PID namespace: the process forks, the child
// goes on as the first process there and returns true, while the parent
// waits for it and ends as it does (so that whoever started the process sees
// one process end). False, with nothing changed, when the system allows no
// user namespace here (turned off, or none left). Only before any thread.
bool enter();

// What the root shows besides the system's libraries, at their own paths.
struct View
{
    std::vector<std::string> readable; // files, folders or links (and what they lead to), read-only
    std::vector<std::string> runnable; // programs, read-only, with their loader
    std::string writableFolder; // read-write
};

enum class Root {
    shown, // the process sees only the view
    unavailable, // the system lets the namespace mount nothing: the root is as it was
    failed,
};
// After enter, replaces the process's root with one that shows only the view
// and /proc of its own PID namespace; the process still holds its
// capabilities in its namespace, which limitProcess then drops.
Root showOnly(const View &view);

} // namespace ReaderNamespaces
