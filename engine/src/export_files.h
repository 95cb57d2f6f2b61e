// The export's steps on the file system, reachable by its tests.
//
// Every file of a run is made relative to the output folder opened once at
// its start, so a later swap of the folder's path for a link changes nothing
// that is written. A CSV has no name until it is whole and on the disk: it is
// written into an unnamed file in the output folder (O_TMPFILE), its data is
// flushed, and then it is linked under its final name, a step that never
// replaces anything; once the run's names are made, the folder is flushed. A
// run killed at any moment leaves nothing. Only where the file system refuses
// unnamed files is a named temporary file used, held locked and kept fresh
// (its modification time) from its creation until it has its final name; the
// clean-up of leftovers removes one only when its lock can be taken and it is
// old enough that no run could still be writing it, since a lock is local to
// each client of a shared (FUSE) folder. The system calls whose failure the
// tests must provoke go through `FileCalls`, which a test may replace. The
// memory gate that the run's workers share is here too.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorvex/bytes.h"
#include "quorvex/expected.h"

namespace quorvex::export_::detail {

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

struct FileCalls {
    // Lists a folder of statements (not the output folder's clean-up).
    struct dirent* (*read_dir)(DIR* dir);
    // Reads a statement.
    ssize_t (*read)(int fd, void* data, std::size_t size);
    // Writes and closes a CSV's file.
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*close)(int fd);
    // Flushes a written CSV's data to the disk before it is named: 0, or -1
    // with errno.
    int (*sync_data)(int fd);
    // Flushes the output folder's entries once the run's names are made.
    int (*sync_folder)(int dir_fd);
    // Opens a new unnamed file for writing in the open folder: a descriptor,
    // or -1 with errno (EOPNOTSUPP and its kin where the file system has none).
    int (*open_unnamed)(int dir_fd);
    // Gives the written file its final name `target` in the open folder
    // without replacing anything: 0, or the error number (EEXIST when the
    // name is taken). `temporary` is the file's temporary name there, or
    // empty for an unnamed file.
    int (*claim_name)(int dir_fd, int fd, const char* temporary, const char* target);
    // The last step of the claim by placeholder: `from` replaces `to` in one
    // rename within the folder. 0, or -1 with errno.
    int (*replace)(int dir_fd, const char* from, const char* to);
    // Takes a file's lock without waiting, as the clean-up does: 0, or -1
    // with errno. On a shared folder a lock held through another client's
    // mount can be free here.
    int (*try_lock)(int fd);
};

// The calls the export makes; `default_file_calls()` until a test swaps some.
FileCalls& file_calls();
FileCalls default_file_calls();

// The ways of claiming a name in the open folder `dir_fd`. Each gives 0 or
// the error number and never replaces anything.
// An unnamed file: a link from its descriptor.
int claim_unnamed(int dir_fd, int fd, const char* target);
// A named temporary file, in the order the default tries them: a rename that
// refuses to replace; a hard link; and, on file systems that have neither,
// an empty placeholder created exclusively under the target name and then
// replaced by the temporary file in one rename. The placeholder is known as
// ours by a marker file written before it is created (see
// `remove_stale_temporaries`), so one that a killed run left is removed by
// the next run, and the name is free again.
int claim_by_rename(int dir_fd, const char* temporary, const char* target);
int claim_by_link(int dir_fd, const char* temporary, const char* target);
int claim_by_placeholder(int dir_fd, const char* temporary, const char* target);

// "{description} (os error {n})", the description in the C locale.
std::string os_error(int err);

// The name of a named temporary file: ".sorvane-{16 hex digits, random}-{8
// hex digits that check them}.tmp", and whether a name is one of them. The
// marker of a claim by placeholder has the temporary file's name with
// ".name" for ".tmp".
std::string temporary_name(std::uint64_t random);
bool is_temporary_name(std::string_view name);
std::string marker_name(std::string_view temporary);
bool is_marker_name(std::string_view name);

// How old a leftover must be before the clean-up takes it for a dead run's,
// and how often a live run refreshes its files' modification times (far more
// often, so that a clock some minutes apart on another computer sharing the
// folder still sees them fresh).
inline constexpr std::chrono::seconds kStaleAfter{3600};
inline constexpr std::chrono::seconds kKeepFreshEvery{60};
// The refresh period in force: kKeepFreshEvery unless a test sets a shorter
// one (it applies from the next wait on).
void keep_fresh_every(std::chrono::milliseconds period);

// Removes the leftovers of dead runs in the open folder `dir_fd`: only
// regular files of the running user with one of our names and a single link,
// whose lock can be taken, and that are older than kStaleAfter or whose
// owner (a temporary file's extended attribute, where the file system keeps
// them; a marker's content) is a process of this machine that has ended. A marker's
// placeholder is removed with it when it is still an empty file of ours that
// the marker identifies (the very file recorded, device, inode and change
// time; or, when the run was killed before it could record it, a file made
// with no permission bits at all); a user's own file, empty or not, is never
// taken for one.
// Gives how many files were removed.
std::size_t remove_stale_temporaries(int dir_fd);

// A CSV written whole and waiting for its final name: an open descriptor and,
// for a named temporary file, its name in the open folder `dir_fd`. Dropped
// without being named, it leaves nothing behind.
class WrittenFile {
public:
    WrittenFile() = default;
    WrittenFile(int fd, int dir_fd, std::string temporary);
    WrittenFile(WrittenFile&& other) noexcept;
    WrittenFile& operator=(WrittenFile&& other) noexcept;
    ~WrittenFile();

    int fd() const { return fd_; }
    // Empty for an unnamed file.
    const std::string& temporary() const { return temporary_; }
    // The file has its final name: nothing to remove, only to close.
    void named();

private:
    void drop() noexcept;
    int fd_ = -1;
    int dir_fd_ = -1;
    std::string temporary_;
};

// Writes `text` into a new file in the open folder `dir_fd` that has no final
// name yet, its data flushed to the disk: the file, or the error text. A file
// that could not be written whole is removed.
std::variant<WrittenFile, std::string> write_temporary(int dir_fd, std::string_view text);

// A statement file opened for reading, with the size fstat gave; what
// read_statement does in two steps, so that the run can wait for memory
// between them.
struct OpenedStatement {
    int fd = -1;
    std::uint64_t size = 0;
    OpenedStatement() = default;
    OpenedStatement(OpenedStatement&& other) noexcept : fd(std::exchange(other.fd, -1)), size(other.size) {}
    OpenedStatement& operator=(OpenedStatement&&) = delete;
    ~OpenedStatement();
};
// The reason after kCannotOpenFile when the file is refused or cannot be opened.
Expected<OpenedStatement, std::string> open_statement(const std::filesystem::path& path);
// Reads the whole file into a buffer sized from fstat. Throws std::bad_alloc
// when that buffer cannot be had.
Expected<Bytes, std::string> read_opened(const OpenedStatement& file);

// Free descriptors of the process: the soft limit less those open.
std::size_t free_descriptors();

// The longest file name the open folder takes, in bytes.
std::size_t name_limit(int dir_fd);

// "{stem}{suffix}" cut to at most `limit` bytes by shortening the stem on a
// UTF-8 character boundary (the suffix is kept whole).
std::string fitted_name(std::string_view stem, std::string_view suffix, std::size_t limit);

// Lets a statement start only when the run's memory total has room for its
// cost beside those already running; a statement starts at once when none
// runs, so one larger than the whole total still runs, alone. Statements
// are let in in the order they ask.
class MemoryGate {
public:
    explicit MemoryGate(std::uint64_t total) : total_(total) {}

    void enter(std::uint64_t cost) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        changed_.wait(lock, [&] {
            return ticket == serving_ && alone_waiting_ == 0 && !alone_ && (running_ == 0 || in_use_ + cost <= total_);
        });
        ++serving_;
        in_use_ += cost;
        ++running_;
        changed_.notify_all();
    }
    void leave(std::uint64_t cost) {
        std::lock_guard lock(mutex_);
        in_use_ -= cost;
        --running_;
        changed_.notify_all();
    }
    // Waits until nothing runs and keeps every other statement out.
    void enter_alone() {
        std::unique_lock lock(mutex_);
        ++alone_waiting_;
        changed_.wait(lock, [&] { return running_ == 0 && !alone_; });
        --alone_waiting_;
        alone_ = true;
        ++running_;
    }
    void leave_alone() {
        std::lock_guard lock(mutex_);
        alone_ = false;
        --running_;
        changed_.notify_all();
    }

private:
    const std::uint64_t total_;
    std::uint64_t in_use_ = 0, next_ticket_ = 0, serving_ = 0;
    std::size_t running_ = 0, alone_waiting_ = 0;
    bool alone_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A turn at the gate for one scope.
class GateTurn {
public:
    GateTurn(MemoryGate& gate, std::uint64_t cost, bool alone) : gate_(gate), cost_(cost), alone_(alone) {
        alone ? gate.enter_alone() : gate.enter(cost);
    }
    ~GateTurn() { alone_ ? gate_.leave_alone() : gate_.leave(cost_); }
    GateTurn(const GateTurn&) = delete;
    GateTurn& operator=(const GateTurn&) = delete;

private:
    MemoryGate& gate_;
    const std::uint64_t cost_;
    const bool alone_;
};

}  // namespace quorvex::export_::detail
