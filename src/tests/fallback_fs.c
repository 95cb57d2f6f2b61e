/* Stands for a file system that has neither unnamed files (O_TMPFILE), nor
 * hard links, nor a rename that refuses to replace, as some network and FUSE
 * shares are: loaded into the real program with LD_PRELOAD by the rescue
 * mode's tests. With FALLBACK_FS_DELAY_US set, each rename first waits that
 * many microseconds, as a step on such a share waits for its round trip. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void wait_a_round_trip(void) {
    const char* delay = getenv("FALLBACK_FS_DELAY_US");
    if (delay) usleep((useconds_t)atoi(delay));
}

static int unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || unnamed(flags) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static int (*real)(const char*, int, ...);
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    if (unnamed(flags)) return errno = EOPNOTSUPP, -1;
    static int (*real)(int, const char*, int, ...);
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat(dir, path, flags, mode);
}

int link(const char* from, const char* to) {
    (void)from, (void)to;
    return errno = EPERM, -1;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    (void)from_dir, (void)from, (void)to_dir, (void)to, (void)flags;
    return errno = EPERM, -1;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    wait_a_round_trip();
    static int (*real)(int, const char*, int, const char*);
    if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (flags) return errno = EINVAL, -1;
    return renameat(from_dir, from, to_dir, to);
}
