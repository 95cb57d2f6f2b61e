// The lock that tells a live run's temporary file or folder from a dead run's
// leftover; see quorvex/held.h.
#include "quorvex/held.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex::held {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool taken_for(const struct stat& st, const Leftover& what) {
    if (st.st_uid != ::geteuid()) return false;
    if (what.kind == Kind::Folder) return S_ISDIR(st.st_mode);
    return S_ISREG(st.st_mode) && (!what.one_link || st.st_nlink == 1);
}

}  // namespace

int lock(int fd, bool wait) {
    int r;
    do r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (r != 0 && errno == EINTR);
    return r;
}

bool still_named(int fd, int dir, const char* name) {
    struct stat held {}, now {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, now);
}

int take_unheld(int dir, const char* name, const Leftover& what) {
    // Looked at before it is opened, so that nothing is opened that could be
    // a device or a pipe, and never through a link.
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !taken_for(st, what)) return -1;
    const int flags = what.kind == Kind::Folder ? O_RDONLY | O_DIRECTORY : O_RDWR;
    const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !taken_for(opened, what) || !same_file(st, opened) ||
        (what.try_lock ? what.try_lock(fd) : lock(fd, false)) != 0 || !still_named(fd, dir, name)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace quorvex::held
