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

bool of_kind(const struct stat& st, Kind kind) {
    return kind == Kind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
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

int take_unheld(int dir, const char* name, Kind kind) {
    const uid_t me = ::geteuid();
    // Looked at before it is opened, so that nothing is opened that could be
    // a device or a pipe, and never through a link.
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !of_kind(st, kind) || st.st_uid != me) return -1;
    const int flags = kind == Kind::Folder ? O_RDONLY | O_DIRECTORY : O_RDWR;
    const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !of_kind(opened, kind) || opened.st_uid != me || !same_file(st, opened) ||
        lock(fd, false) != 0 || !still_named(fd, dir, name)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace quorvex::held
