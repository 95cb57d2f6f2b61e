// Leftovers of runs that ended without cleaning up (a kill, a crash, a power
// cut), told from what a live run is still using.
//
// A live run holds an exclusive lock on each temporary file or folder of its
// own for as long as it uses it; the clean-up removes only what it can lock.
// A process id cannot tell the two apart: it means nothing across PID
// namespaces (containers, sandboxed apps), while the temporary folder is
// shared by all of them. The locks are the kernel's, released when the
// holder ends however it ends.
#pragma once

namespace quorvex::held {

enum class Kind { File, Folder };

// What a clean-up takes for a leftover.
struct Leftover {
    Kind kind = Kind::File;
    // Only a file with a single link: under a leftover's name, a second link
    // to a file may be a user's own.
    bool one_link = false;
    // How the lock is tried (0 when taken); empty for lock(fd, false). A test
    // stands in for a file system whose locks never conflict.
    int (*try_lock)(int fd) = nullptr;
};

// Locks `fd` exclusively (waiting for it when `wait`), retrying when a signal
// interrupts; 0, or -1 with errno.
int lock(int fd, bool wait);

// Opens `name` in the folder `dir` and takes its lock, when it is a regular
// file (or a folder) of this user's, reached without following a link, that
// no live run holds and that still has that name once locked: the open
// descriptor holding the lock, or -1. The caller removes it and closes it.
int take_unheld(int dir, const char* name, const Leftover& what);

// Whether the open `fd` is still the entry `name` of `dir` (and not one that
// replaced it, nor one removed while it was locked).
bool still_named(int fd, int dir, const char* name);

}  // namespace quorvex::held
