// The export's file-system steps: reading a statement without trusting what
// the path names, and writing a CSV so that no short file ever carries a real
// name.
//
// Reading: a path may name a pipe (opening it for reading waits for a writer,
// forever), a device (/dev/zero never ends) or a file larger than any
// statement. Only a regular file is read, it is opened with O_NONBLOCK and
// examined again through the open descriptor, its size is refused before
// anything is read, and the buffer is sized from fstat.
//
// Writing: the CSV goes whole into an unnamed file in the output folder and
// is then linked under its final name, which fails with EEXIST rather than
// replace anything. A process killed part way leaves nothing at all. Where
// the file system has no unnamed files, a named temporary file stands in;
// it is locked from its creation until it is named, so the clean-up of
// leftovers (any run's, in any PID namespace or on any machine sharing the
// folder) tells a live run's file from a dead one's by trying the lock.
#include "export_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <set>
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

bool have_proc_fd() {
    static const bool have = ::access("/proc/self/fd", F_OK) == 0;
    return have;
}

int open_unnamed_default(const char* dir) {
#ifdef O_TMPFILE
    // The link that names it later goes through /proc (a link straight from
    // the descriptor needs a privilege); without /proc, a named file instead.
    if (!have_proc_fd()) return errno = EOPNOTSUPP, -1;
    int fd = open_retrying(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A kernel that does not know O_TMPFILE takes it for O_DIRECTORY.
    if (fd < 0 && errno == EISDIR) errno = EOPNOTSUPP;
    return fd;
#else
    (void)dir;
    return errno = EOPNOTSUPP, -1;
#endif
}

int claim_name_default(int fd, const char* temporary, const char* target) {
    if (!*temporary) return claim_unnamed(fd, target);
    int err = claim_by_rename(temporary, target);
    if (!unsupported(err)) return err;
    err = claim_by_link(temporary, target);
    // FAT-like and some network file systems have no hard links.
    if (!unsupported(err) && err != EPERM) return err;
    return claim_by_placeholder(temporary, target);
}

std::uint64_t random_number() {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
    // No entropy yet (early boot): different enough within this folder, and
    // the exclusive creation tries again on a clash.
    static std::atomic<std::uint64_t> counter{0};
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    r = (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^ static_cast<std::uint64_t>(ts.tv_nsec) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    return r;
}

// The check digits of a temporary name's random part.
std::uint32_t name_check(std::string_view random_hex) {
    std::uint32_t h = 2166136261u;
    for (char c : std::string_view("sorvane temporary CSV ")) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    for (char c : random_hex) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::string hex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return s;
}

constexpr std::string_view kTemporaryPrefix = ".sorvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int lock_retrying(int fd, int operation) {
    int r;
    do r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return r;
}

// Folders whose leftovers this process has already removed.
std::mutex cleaned_mutex;
std::set<std::string>* cleaned_folders = nullptr;

bool first_time_in(const fs::path& dir) {
    std::lock_guard lock(cleaned_mutex);
    if (!cleaned_folders) cleaned_folders = new std::set<std::string>();
    return cleaned_folders->insert(dir.native()).second;
}

// A named temporary file in `folder` (never empty), created exclusively and
// locked, its name checked to be still its own once the lock is held (a
// clean-up may have taken the lock first and removed it).
std::variant<WrittenFile, std::string> create_named_temporary(const fs::path& folder) {
    if (first_time_in(folder)) remove_stale_temporaries(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = folder / temporary_name(random_number());
        int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        WrittenFile file(fd, path);
        // A file system without locks has no clean-up either: the clean-up
        // removes only what it could lock.
        if (lock_retrying(fd, LOCK_EX) != 0 && errno != ENOLCK && !unsupported(errno)) return os_error(errno);
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named)) return file;
        file.named();  // the name is no longer this file's: leave it alone
    }
    return os_error(EEXIST);
}

}  // namespace

FileCalls default_file_calls() {
    return FileCalls{::readdir, ::read, ::write, ::close, open_unnamed_default, claim_name_default};
}

FileCalls& file_calls() {
    static FileCalls calls = default_file_calls();
    return calls;
}

int claim_unnamed(int fd, const char* target) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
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

// The name is taken by an empty file created exclusively, then the whole
// temporary file replaces that empty file (ours) in one rename. Only a kill
// between the two steps leaves the empty file under the name.
int claim_by_placeholder(const char* temporary, const char* target) {
    int fd = open_retrying(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(temporary, target) == 0) return 0;
    const int err = errno;
    ::unlink(target);
    return err;
}

std::string temporary_name(std::uint64_t random) {
    const std::string part = hex(random, 16);
    return std::string(kTemporaryPrefix) + part + "-" + hex(name_check(part), 8) + std::string(kTemporarySuffix);
}

bool is_temporary_name(std::string_view name) {
    constexpr std::size_t kLength = kTemporaryPrefix.size() + 16 + 1 + 8 + kTemporarySuffix.size();
    if (name.size() != kLength || !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return false;
    const std::string_view part = name.substr(kTemporaryPrefix.size(), 16);
    if (part.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return name[kTemporaryPrefix.size() + 16] == '-' &&
           name.substr(kTemporaryPrefix.size() + 17, 8) == hex(name_check(part), 8);
}

std::size_t remove_stale_temporaries(const fs::path& dir) {
    const fs::path listed = dir.empty() ? fs::path(".") : dir;
    DIR* d = ::opendir(listed.c_str());
    if (!d) return 0;
    const int dfd = ::dirfd(d);
    const uid_t me = ::geteuid();
    std::size_t removed = 0;
    while (struct dirent* entry = ::readdir(d)) {
        const char* name = entry->d_name;
        if (!is_temporary_name(name)) continue;
        // Only a regular file of ours, never what a link points to, and
        // nothing is opened that could be a device.
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
        Descriptor fd(::openat(dfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me || !same_file(st, held))
            continue;
        // A live run holds its lock until its file is named.
        if (lock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat now {};
        if (::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, now)) continue;
        if (::unlinkat(dfd, name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

WrittenFile::WrittenFile(WrittenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temporary_(std::move(other.temporary_)) {
    other.temporary_.clear();
}

WrittenFile& WrittenFile::operator=(WrittenFile&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
    }
    return *this;
}

WrittenFile::~WrittenFile() { drop(); }

void WrittenFile::named() {
    temporary_.clear();
    drop();
}

void WrittenFile::drop() noexcept {
    // A named temporary file is removed while its lock is still held.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::variant<WrittenFile, std::string> write_temporary(const fs::path& dir, std::string_view text) {
    const FileCalls& calls = file_calls();
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    WrittenFile file;
    int fd = calls.open_unnamed(folder.c_str());
    if (fd >= 0) {
        file = WrittenFile(fd, fs::path());
    } else {
        if (!unsupported(errno)) return os_error(errno);
        auto named = create_named_temporary(folder);
        if (auto* error = std::get_if<std::string>(&named)) return std::move(*error);
        file = std::move(std::get<WrittenFile>(named));
    }
    int err = write_all(file.fd(), text, calls.write);
    // The descriptor stays open until the file is named (an unnamed file
    // lives only through it; a named one keeps its lock). Closing a duplicate
    // reports what a close would: on a network file system, that the data
    // never reached the server.
    if (err == 0) {
        int probe = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
        if (probe < 0)
            err = errno;
        else if (calls.close(probe) != 0 && errno != EINTR)
            err = errno;
    }
    if (err) return write_error_text(err);
    return file;
}

OpenedStatement::~OpenedStatement() {
    if (fd >= 0) ::close(fd);
}

Expected<OpenedStatement, std::string> open_statement(const fs::path& path) {
    using R = Expected<OpenedStatement, std::string>;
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
    OpenedStatement file;
    file.fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return R::failure(os_error(errno));
    if (::fstat(file.fd, &st) != 0) return R::failure(os_error(errno));
    if (auto why = refusal(st)) return R::failure(*why);
    file.size = static_cast<std::uint64_t>(st.st_size);
    return R(std::move(file));
}

Expected<Bytes, std::string> read_opened(const OpenedStatement& file) {
    using R = Expected<Bytes, std::string>;
    const auto read_fn = file_calls().read;
    const std::size_t limit = static_cast<std::size_t>(kMaxStatementBytes);
    // One byte more than fstat said, to notice a file that grew meanwhile;
    // such a file is read on, the buffer resized to the size fstat gives
    // then, never past the limit.
    std::size_t size = static_cast<std::size_t>(file.size) + 1;
    Bytes bytes;
    bytes.reserve(size);
    bytes.resize(size);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) return R::failure(std::string(kTooLarge));
            struct stat st {};
            std::size_t now = ::fstat(file.fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
            std::size_t next = std::min(limit + 1, std::max(now + 1, got * 2));
            Bytes grown;
            grown.reserve(next);
            grown.assign(bytes.begin(), bytes.end());
            grown.resize(next);
            bytes = std::move(grown);
        }
        ssize_t n = read_fn(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return R::failure(os_error(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return R(std::move(bytes));
}

std::size_t free_descriptors() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    const std::size_t limit = rl.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(rl.rlim_cur);
    std::size_t open = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++open;
        ::closedir(d);
        open -= std::min<std::size_t>(open, 1);  // the listing's own
    } else {
        for (std::size_t fd = 0; fd < std::min<std::size_t>(limit, 65536); ++fd)
            if (::fcntl(static_cast<int>(fd), F_GETFD) >= 0) ++open;
    }
    return limit > open ? limit - open : 0;
}

std::size_t name_limit(const fs::path& dir) {
    long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::string fitted_name(std::string_view stem, std::string_view suffix, std::size_t limit) {
    if (stem.size() + suffix.size() <= limit || suffix.size() >= limit) return std::string(stem) + std::string(suffix);
    std::size_t cut = limit - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(suffix);
}

}  // namespace detail

Expected<Bytes, std::string> read_statement(const fs::path& path) {
    using R = Expected<Bytes, std::string>;
    auto file = detail::open_statement(path);
    if (!file) return R::failure(file.error());
    try {
        return detail::read_opened(file.value());
    } catch (const std::bad_alloc&) {
        return R::failure(detail::os_error(ENOMEM));
    }
}

}  // namespace quorvex::export_
