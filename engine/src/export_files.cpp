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
// Writing: every file is made relative to the output folder opened once. The
// CSV goes whole into an unnamed file there, its data is flushed, and it is
// then linked under its final name, which fails with EEXIST rather than
// replace anything. A process killed part way leaves nothing at all. Where
// the file system has no unnamed files, a named temporary file stands in; it
// is locked and kept fresh from its creation until it is named. The clean-up
// of leftovers (any run's, in any PID namespace or on any machine sharing the
// folder) removes one only when it can take its lock and the file is old
// enough (or its marker names a process of this machine that has ended):
// locks are local to each client of a FUSE mount, times are not.
#include "export_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "quorvex/export.h"
#include "quorvex/held.h"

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

int open_unnamed_default(int dir_fd) {
#ifdef O_TMPFILE
    // The link that names it later goes through /proc (a link straight from
    // the descriptor needs a privilege); without /proc, a named file instead.
    if (!have_proc_fd()) return errno = EOPNOTSUPP, -1;
    int fd;
    do fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    // A kernel that does not know O_TMPFILE takes it for O_DIRECTORY.
    if (fd < 0 && errno == EISDIR) errno = EOPNOTSUPP;
    return fd;
#else
    (void)dir_fd;
    return errno = EOPNOTSUPP, -1;
#endif
}

int claim_name_default(int dir_fd, int fd, const char* temporary, const char* target) {
    if (!*temporary) return claim_unnamed(dir_fd, fd, target);
    int err = claim_by_rename(dir_fd, temporary, target);
    if (!unsupported(err)) return err;
    err = claim_by_link(dir_fd, temporary, target);
    // FAT-like and some network file systems have no hard links.
    if (!unsupported(err) && err != EPERM) return err;
    return claim_by_placeholder(dir_fd, temporary, target);
}

int replace_default(int dir_fd, const char* from, const char* to) { return ::renameat(dir_fd, from, dir_fd, to); }

int sync_retrying(int fd, int (*sync)(int)) {
    int r;
    do r = sync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

int try_lock_default(int fd) { return held::lock(fd, false); }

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
constexpr std::string_view kMarkerSuffix = ".name";
constexpr std::size_t kRandomPartLength = 16 + 1 + 8;

// Whether `name` is prefix, checked random part, suffix.
bool is_our_name(std::string_view name, std::string_view suffix) {
    if (name.size() != kTemporaryPrefix.size() + kRandomPartLength + suffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(suffix))
        return false;
    const std::string_view part = name.substr(kTemporaryPrefix.size(), 16);
    if (part.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return name[kTemporaryPrefix.size() + 16] == '-' &&
           name.substr(kTemporaryPrefix.size() + 17, 8) == hex(name_check(part), 8);
}

// The named temporary files of live runs in this process, whose modification
// times a thread of their own refreshes every kKeepFreshEvery while they
// wait for their names. The thread runs only while there are some.
class FreshKeeper {
public:
    static FreshKeeper& instance() {
        // Never destroyed: the thread may still wait on it when the process
        // exits. A child made by fork has none of its parent's threads, and
        // perhaps a lock taken by one: it starts with a keeper of its own.
        static const bool once = [] {
            current = new FreshKeeper();
            ::pthread_atfork(nullptr, nullptr, [] { current = new FreshKeeper(); });
            return true;
        }();
        (void)once;
        return *current;
    }
    void add(int fd) {
        std::lock_guard lock(mutex_);
        fds_.insert(fd);
        if (running_) return;
        try {
            std::thread([this] { keep(); }).detach();
            running_ = true;
        } catch (...) {
            // No thread: the files are written at once and named in turn, and
            // only a wait longer than kStaleAfter would make one look stale.
        }
    }
    void remove(int fd) {
        std::lock_guard lock(mutex_);
        fds_.erase(fd);
        changed_.notify_all();
    }
    void every(std::chrono::milliseconds period) {
        std::lock_guard lock(mutex_);
        period_ = period;
    }

private:
    void keep() {
        std::unique_lock lock(mutex_);
        while (!fds_.empty()) {
            changed_.wait_for(lock, period_, [&] { return fds_.empty(); });
            // Under the lock: a descriptor removed is never touched again.
            for (int fd : fds_) ::futimens(fd, nullptr);
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> fds_;
    bool running_ = false;
    std::chrono::milliseconds period_ = kKeepFreshEvery;
    static inline FreshKeeper* current = nullptr;
};

// Who writes a marker: this machine's boot, this process's PID namespace,
// its PID and its start time. Another run that reads the same boot and
// namespace can tell whether that process still runs.
std::string read_small_file(const char* path) {
    char buf[1024];
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The start time of a process (field 22 of its stat), or empty when there is
// no such process.
std::string start_time(const std::string& pid) {
    const std::string stat = read_small_file(("/proc/" + pid + "/stat").c_str());
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return {};
    std::size_t at = close_paren + 2, field = 3;
    while (field < 22 && at < stat.size()) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return {};
        ++at, ++field;
    }
    return stat.substr(at, stat.find(' ', at) - at);
}

std::string machine_and_namespace() {
    std::string boot = read_small_file("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
    char ns[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (boot.empty() || n <= 0) return {};
    return boot + " " + std::string(ns, static_cast<std::size_t>(n));
}

std::string owner_of_this_process() {
    // Found once per thread and process (a child made by fork finds its own).
    thread_local pid_t found_for = 0;
    thread_local std::string owner;
    if (found_for == ::getpid()) return owner;
    found_for = ::getpid();
    const std::string where = machine_and_namespace();
    const std::string started = start_time("self");
    owner = where.empty() || started.empty() ? std::string() : where + " " + std::to_string(found_for) + " " + started;
    return owner;
}

// Whether the process a marker names is known to have ended: it ran on this
// machine, in this PID namespace, and no process of its PID and start time
// runs now.
bool owner_has_ended(std::string_view owner) {
    const std::string where = machine_and_namespace();
    if (where.empty() || !owner.starts_with(where + " ")) return false;
    std::string_view rest = owner.substr(where.size() + 1);
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string pid(rest.substr(0, space));
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    return start_time(pid) != rest.substr(space + 1);
}

// The extended attribute that names a named temporary file's owner, where the
// file system keeps such attributes.
constexpr const char* kOwnerAttribute = "user.sorvane.owner";

// Whether an open leftover's owner attribute names a process that has ended.
bool owner_attribute_has_ended(int fd) {
    char owner[256];
    const ssize_t n = ::fgetxattr(fd, kOwnerAttribute, owner, sizeof owner);
    return n > 0 && owner_has_ended(std::string_view(owner, static_cast<std::size_t>(n)));
}

// A marker's content: a header, the placeholder's name, the owner, and once
// the placeholder exists its device and inode numbers, each ended by a NUL.
constexpr std::string_view kMarkerHeader = "sorvane placeholder 1";

struct Marker {
    std::string target, owner, file;
};

std::optional<Marker> parse_marker(std::string_view text) {
    std::string_view fields[4];
    std::size_t count = 0;
    while (!text.empty() && count < 4) {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        fields[count++] = text.substr(0, nul);
        text.remove_prefix(nul + 1);
    }
    if (count < 3 || fields[0] != kMarkerHeader) return std::nullopt;
    const std::string_view target = fields[1];
    if (target.empty() || target == "." || target == ".." || target.find('/') != std::string_view::npos)
        return std::nullopt;
    return Marker{std::string(target), std::string(fields[2]), count > 3 ? std::string(fields[3]) : std::string()};
}

// A file as the marker records it: device, inode and change time, so that a
// later file given the same inode number is not taken for it.
std::string file_id(const struct stat& st) {
    return std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// A leftover opened for the clean-up: a regular file of ours with one link,
// never what a link points to and never a device, its lock taken. -1 when it
// is not one or a run holds it (on this client: see the age rule).
int open_leftover(int dir_fd, const char* name, struct stat& held) {
    const int fd = held::take_unheld(dir_fd, name, {held::Kind::File, true, file_calls().try_lock});
    if (fd >= 0 && ::fstat(fd, &held) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool older_than_stale(const struct stat& st) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A time in the future (a clock ahead elsewhere) is fresh.
    return st.st_mtim.tv_sec < now.tv_sec && now.tv_sec - st.st_mtim.tv_sec > kStaleAfter.count();
}

// A dead run's marker: its placeholder when it is still one, its temporary
// file and itself are removed. Gives how many files went.
std::size_t remove_dead_claim(int dir_fd, const char* name, int fd, const struct stat& held, uid_t me) {
    char buf[4096];
    ssize_t n;
    do n = ::pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    const auto marker = n > 0 ? parse_marker(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt;
    if (!older_than_stale(held) && !(marker && owner_has_ended(marker->owner))) return 0;
    std::size_t removed = 0;
    if (marker) {
        // The placeholder: an empty regular file of ours with one link, the
        // very file the marker recorded once it was made or, if the run was
        // killed before that, one made with no permission bits at all. A
        // user's own empty file is neither.
        struct stat st {};
        if (::fstatat(dir_fd, marker->target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == 0 && st.st_uid == me && st.st_nlink == 1 &&
            (marker->file.empty() ? (st.st_mode & 07777) == 0 : marker->file == file_id(st)) &&
            ::unlinkat(dir_fd, marker->target.c_str(), 0) == 0)
            ++removed;
        std::string temporary(name);
        temporary.replace(temporary.size() - kMarkerSuffix.size(), kMarkerSuffix.size(), kTemporarySuffix);
        struct stat tmp {};
        Descriptor tmp_fd(open_leftover(dir_fd, temporary.c_str(), tmp));
        if (tmp_fd.get() >= 0 && ::unlinkat(dir_fd, temporary.c_str(), 0) == 0) ++removed;
    }
    if (::unlinkat(dir_fd, name, 0) == 0) ++removed;
    return removed;
}

// A named temporary file in the open folder (never empty), created
// exclusively, locked and kept fresh, its name checked to be still its own
// once the lock is held (a clean-up may have taken the lock first and
// removed it).
std::variant<WrittenFile, std::string> create_named_temporary(int dir_fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporary_name(random_number());
        int fd;
        do fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return os_error(errno);
        }
        WrittenFile file(fd, dir_fd, name);
        // Its owner, at once, for a later run on this machine to know that a
        // killed run's file is dead; without the attribute, only its age tells.
        if (const std::string owner = owner_of_this_process(); !owner.empty())
            ::fsetxattr(fd, kOwnerAttribute, owner.data(), owner.size(), 0);
        // A file system without locks has a clean-up that goes by age only.
        if (held::lock(fd, true) != 0 && errno != ENOLCK && !unsupported(errno)) return os_error(errno);
        if (held::still_named(fd, dir_fd, name.c_str())) {
            FreshKeeper::instance().add(fd);
            return file;
        }
        file.named();  // the name is no longer this file's: leave it alone
    }
    return os_error(EEXIST);
}

}  // namespace

void keep_fresh_every(std::chrono::milliseconds period) { FreshKeeper::instance().every(period); }

FileCalls default_file_calls() {
    return FileCalls{::readdir,
                     ::read,
                     ::write,
                     ::close,
                     [](int fd) { return sync_retrying(fd, ::fdatasync); },
                     [](int dir_fd) { return sync_retrying(dir_fd, ::fsync); },
                     open_unnamed_default,
                     claim_name_default,
                     replace_default,
                     try_lock_default};
}

FileCalls& file_calls() {
    static FileCalls calls = default_file_calls();
    return calls;
}

int claim_unnamed(int dir_fd, int fd, const char* target) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dir_fd, target, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

int claim_by_rename(int dir_fd, const char* temporary, const char* target) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir_fd, temporary, dir_fd, target, RENAME_NOREPLACE) == 0) return 0;
    return errno;
#else
    (void)dir_fd;
    (void)temporary;
    (void)target;
    return ENOSYS;
#endif
}

int claim_by_link(int dir_fd, const char* temporary, const char* target) {
    if (::linkat(dir_fd, temporary, dir_fd, target, 0) != 0) return errno;
    ::unlinkat(dir_fd, temporary, 0);  // a leftover is removed by a later run
    return 0;
}

// The name is taken by an empty placeholder created exclusively, then the
// whole temporary file replaces that placeholder (ours) in one rename. Before
// the placeholder is made, a marker beside the temporary file (held locked)
// names it and its owner; the placeholder is made with no permission bits,
// and once made its identity goes into the marker too. A kill at any step
// leaves either no placeholder or one that the marker proves ours, which
// the next run's clean-up removes.
int claim_by_placeholder(int dir_fd, const char* temporary, const char* target) {
    // A name already taken needs no marker.
    struct stat st {};
    if (::fstatat(dir_fd, target, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;

    const std::string marker = marker_name(temporary);
    if (marker.empty()) return EINVAL;
    int mfd;
    do mfd = ::openat(dir_fd, marker.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (mfd < 0 && errno == EINTR);
    if (mfd < 0) return errno;
    Descriptor held(mfd);
    const auto drop_marker = [&] { ::unlinkat(dir_fd, marker.c_str(), 0); };
    held::lock(mfd, true);
    std::string text(kMarkerHeader);
    text += '\0';
    text += target;
    text += '\0';
    text += owner_of_this_process();
    text += '\0';
    if (int err = write_all(mfd, text, ::write)) {
        drop_marker();
        return err < 0 ? EIO : err;
    }

    int fd;
    do fd = ::openat(dir_fd, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        drop_marker();
        return err;
    }
    if (::fstat(fd, &st) == 0) {
        std::string id = file_id(st);
        id += '\0';
        write_all(mfd, id, ::write);
    }
    ::close(fd);
    if (file_calls().replace(dir_fd, temporary, target) == 0) {
        drop_marker();
        return 0;
    }
    const int err = errno;
    ::unlinkat(dir_fd, target, 0);
    drop_marker();
    return err;
}

std::string temporary_name(std::uint64_t random) {
    const std::string part = hex(random, 16);
    return std::string(kTemporaryPrefix) + part + "-" + hex(name_check(part), 8) + std::string(kTemporarySuffix);
}

bool is_temporary_name(std::string_view name) { return is_our_name(name, kTemporarySuffix); }
bool is_marker_name(std::string_view name) { return is_our_name(name, kMarkerSuffix); }

std::string marker_name(std::string_view temporary) {
    if (!is_temporary_name(temporary)) return {};
    return std::string(temporary.substr(0, temporary.size() - kTemporarySuffix.size())) + std::string(kMarkerSuffix);
}

std::size_t remove_stale_temporaries(int dir_fd) {
    int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return 0;
    DIR* d = ::fdopendir(list_fd);
    if (!d) {
        ::close(list_fd);
        return 0;
    }
    const uid_t me = ::geteuid();
    std::size_t removed = 0;
    while (struct dirent* entry = ::readdir(d)) {
        const char* name = entry->d_name;
        const bool temporary = is_temporary_name(name);
        if (!temporary && !is_marker_name(name)) continue;
        struct stat held {};
        Descriptor fd(open_leftover(dir_fd, name, held));
        if (fd.get() < 0) continue;
        if (!temporary)
            removed += remove_dead_claim(dir_fd, name, fd.get(), held, me);
        else if ((older_than_stale(held) || owner_attribute_has_ended(fd.get())) && ::unlinkat(dir_fd, name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

WrittenFile::WrittenFile(int fd, int dir_fd, std::string temporary)
    : fd_(fd), dir_fd_(dir_fd), temporary_(std::move(temporary)) {}

WrittenFile::WrittenFile(WrittenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_fd_(other.dir_fd_), temporary_(std::move(other.temporary_)) {
    other.temporary_.clear();
}

WrittenFile& WrittenFile::operator=(WrittenFile&& other) noexcept {
    if (this != &other) {
        drop();
        fd_ = std::exchange(other.fd_, -1);
        dir_fd_ = other.dir_fd_;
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
    if (fd_ >= 0) FreshKeeper::instance().remove(fd_);
    // A named temporary file is removed while its lock is still held.
    if (!temporary_.empty()) ::unlinkat(dir_fd_, temporary_.c_str(), 0);
    temporary_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::variant<WrittenFile, std::string> write_temporary(int dir_fd, std::string_view text) {
    const FileCalls& calls = file_calls();
    WrittenFile file;
    int fd = calls.open_unnamed(dir_fd);
    if (fd >= 0) {
        file = WrittenFile(fd, dir_fd, std::string());
    } else {
        if (!unsupported(errno)) return os_error(errno);
        auto named = create_named_temporary(dir_fd);
        if (auto* error = std::get_if<std::string>(&named)) return std::move(*error);
        file = std::move(std::get<WrittenFile>(named));
    }
    int err = write_all(file.fd(), text, calls.write);
    // The data reaches the disk before the file has a name: a power cut after
    // the name was made never leaves an empty or short CSV under it.
    if (err == 0 && calls.sync_data(file.fd()) != 0 && !unsupported(errno)) err = errno;
    // The descriptor stays open until the file is named (an unnamed file
    // lives only through it; a named one keeps its lock). Closing a duplicate
    // reports what a close would: on a network file system, that the data
    // never reached the server. Without a descriptor to spare for it, the
    // flush above has said as much.
    if (err == 0) {
        int probe = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
        if (probe >= 0) {
            if (calls.close(probe) != 0 && errno != EINTR) err = errno;
        } else if (errno != EMFILE) {
            err = errno;
        }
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

std::size_t name_limit(int dir_fd) {
    long n = ::fpathconf(dir_fd, _PC_NAME_MAX);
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
