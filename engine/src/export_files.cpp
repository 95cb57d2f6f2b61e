// The export's file-system steps: reading a statement without trusting what
// the path names, and writing a CSV so that no short file ever carries a real
// name.
//
// Reading: a path may name a pipe (opening it for reading waits for a writer,
// forever), a device (/dev/zero never ends) or a file larger than any
// statement. Only a regular file is read, it is opened with O_NONBLOCK and
// examined again through the open descriptor, and no more than
// kMaxStatementBytes is ever held.
//
// Writing: the CSV goes whole into ".sorvane-{pid}-{n}.tmp" in the output
// folder, and only then takes its final name, by a step that fails with
// EEXIST rather than replace anything. A process killed part way leaves only
// its temporary file; the next run into the folder removes the ones whose
// process is gone, never a live run's.
#include "export_files.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <new>
#include <utility>

#include "quorvex/export.h"

namespace quorvex::export_ {

namespace fs = std::filesystem;

namespace detail {

std::string os_error(int err) {
    // The C locale keeps the text the same whatever locale the desktop sets.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? strerror_l(err, c_locale) : strerror(err);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

// Closes a descriptor when it goes out of scope, unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of `data`, repeating interrupted and partial writes: 0, the
// error number, or -1 when a write accepted no bytes.
int write_all(int fd, std::string_view data, ssize_t (*write_fn)(int, const void*, std::size_t)) {
    while (!data.empty()) {
        ssize_t n = write_fn(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return -1;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string write_error_text(int err) { return err < 0 ? "failed to write whole buffer" : os_error(err); }

// File systems without the operation answer with one of these.
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

int claim_name_default(const char* temporary, const char* target) {
    int err = claim_by_rename(temporary, target);
    if (!unsupported(err)) return err;
    err = claim_by_link(temporary, target);
    // FAT-like and some network file systems have no hard links.
    if (!unsupported(err) && err != EPERM) return err;
    return claim_by_copy(temporary, target);
}

std::atomic<unsigned long> temporaries_made{0};

}  // namespace

FileCalls default_file_calls() { return FileCalls{::readdir, ::write, ::close, claim_name_default}; }

FileCalls& file_calls() {
    static FileCalls calls = default_file_calls();
    return calls;
}

int claim_by_rename(const char* temporary, const char* target) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    return errno;
#else
    (void)temporary;
    (void)target;
    return ENOSYS;
#endif
}

int claim_by_link(const char* temporary, const char* target) {
    if (::link(temporary, target) != 0) return errno;
    ::unlink(temporary);  // a leftover is removed by a later run
    return 0;
}

// Not safe against a kill: only for file systems that offer nothing better,
// where the target is still created exclusively and removed if short.
int claim_by_copy(const char* temporary, const char* target) {
    Descriptor in(open_retrying(temporary, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    Descriptor out(open_retrying(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return errno;
    char buf[1 << 16];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        err = write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n)), ::write);
        if (err) break;
    }
    if (::close(out.release()) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err) {
        ::unlink(target);
        return err < 0 ? EIO : err;
    }
    ::unlink(temporary);
    return 0;
}

constexpr std::string_view kTemporaryPrefix = ".sorvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporary_name(long pid, unsigned long n) {
    return std::string(kTemporaryPrefix) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(kTemporarySuffix);
}

std::optional<long> temporary_owner(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto all_digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view pid_text = name.substr(0, dash), n_text = name.substr(dash + 1);
    if (!all_digits(pid_text) || !all_digits(n_text)) return std::nullopt;
    long pid = 0;
    auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    return pid;
}

std::size_t remove_stale_temporaries(const fs::path& dir) {
    const fs::path listed = dir.empty() ? fs::path(".") : dir;
    DIR* d = ::opendir(listed.c_str());
    if (!d) return 0;
    std::size_t removed = 0;
    while (struct dirent* entry = ::readdir(d)) {
        auto owner = temporary_owner(entry->d_name);
        if (!owner) continue;
        // A process that still runs (or that we may not signal) keeps its file.
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        if (::unlinkat(dirfd(d), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

std::variant<fs::path, std::string> write_temporary(const fs::path& dir, std::string_view text) {
    const long pid = static_cast<long>(::getpid());
    fs::path path;
    int fd = -1;
    // A name left by an earlier process with the same number moves on.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = dir / temporary_name(pid, temporaries_made.fetch_add(1));
        fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return os_error(errno);
    }
    if (fd < 0) return os_error(EEXIST);

    const FileCalls& calls = file_calls();
    int err = write_all(fd, text, calls.write);
    // A failed close may mean the data never reached the disk.
    if (calls.close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err) {
        ::unlink(path.c_str());
        return write_error_text(err);
    }
    return path;
}

}  // namespace detail

Expected<Bytes, std::string> read_statement(const fs::path& path) {
    using R = Expected<Bytes, std::string>;
    using detail::os_error;
    // What the path names is refused before it is opened: opening some
    // devices has effects of its own. The open descriptor is examined again,
    // in case the path changed in between.
    auto refusal = [](const struct stat& st) -> std::optional<std::string> {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        if (!S_ISREG(st.st_mode)) return std::string(kNotARegularFile);
        if (static_cast<std::uint64_t>(st.st_size) > kMaxStatementBytes) return std::string(kTooLarge);
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return R::failure(os_error(errno));
    if (auto why = refusal(st)) return R::failure(*why);
    detail::Descriptor fd(detail::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return R::failure(os_error(errno));
    if (::fstat(fd.get(), &st) != 0) return R::failure(os_error(errno));
    if (auto why = refusal(st)) return R::failure(*why);

    try {
        // The size is known; a file that grows meanwhile is read on, up to the limit.
        constexpr std::size_t kProbe = 1 << 16;
        const std::size_t limit = static_cast<std::size_t>(kMaxStatementBytes);
        Bytes bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size) + kProbe);
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > limit) return R::failure(std::string(kTooLarge));
                bytes.resize(std::min(limit + 1, got + kProbe));
            }
            ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return R::failure(os_error(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return R(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return R::failure(os_error(ENOMEM));
    }
}

}  // namespace quorvex::export_
