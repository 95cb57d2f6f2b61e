// The export's steps on the file system, reachable by its tests.
//
// A CSV has no name until it is whole: it is written into an unnamed file in
// the output folder (O_TMPFILE) and then linked under its final name, a step
// that never replaces anything. A run killed at any moment leaves nothing.
// Only where the file system refuses unnamed files is a named temporary file
// used, held locked from its creation until it has its final name, so that
// the clean-up of leftovers never touches a live run's file. The system calls
// whose failure the tests must provoke go through `FileCalls`, which a test
// may replace. The memory gate that the run's workers share is here too.
#pragma once

#include <dirent.h>
#include <sys/types.h>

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

struct FileCalls {
    // Lists a folder of statements (not the output folder's clean-up).
    struct dirent* (*read_dir)(DIR* dir);
    // Reads a statement.
    ssize_t (*read)(int fd, void* data, std::size_t size);
    // Writes and closes a CSV's file.
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*close)(int fd);
    // Opens a new unnamed file for writing in a folder: a descriptor, or -1
    // with errno (EOPNOTSUPP and its kin where the file system has none).
    int (*open_unnamed)(const char* dir);
    // Gives the written file its final name without replacing anything: 0,
    // or the error number (EEXIST when the name is taken). `temporary` is the
    // file's temporary name, or empty for an unnamed file.
    int (*claim_name)(int fd, const char* temporary, const char* target);
};

// The calls the export makes; `default_file_calls()` until a test swaps some.
FileCalls& file_calls();
FileCalls default_file_calls();

// The ways of claiming a name. Each gives 0 or the error number and never
// replaces anything.
// An unnamed file: a link from its descriptor.
int claim_unnamed(int fd, const char* target);
// A named temporary file, in the order the default tries them: a rename that
// refuses to replace; a hard link; and, on file systems that have neither,
// an empty file created exclusively under the target name and then replaced
// by the temporary file in one rename (a kill between the two leaves that
// empty file, never a partial one).
int claim_by_rename(const char* temporary, const char* target);
int claim_by_link(const char* temporary, const char* target);
int claim_by_placeholder(const char* temporary, const char* target);

// "{description} (os error {n})", the description in the C locale.
std::string os_error(int err);

// The name of a named temporary file: ".sorvane-{16 hex digits, random}-{8
// hex digits that check them}.tmp", and whether a name is one of them.
std::string temporary_name(std::uint64_t random);
bool is_temporary_name(std::string_view name);

// Removes the named temporary files in `dir` that no run holds: only regular
// files of the running user, with one of our names, whose lock can be taken.
// Gives how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// A CSV written whole and waiting for its final name: an open descriptor and,
// for a named temporary file, its path. Dropped without being named, it
// leaves nothing behind.
class WrittenFile {
public:
    WrittenFile() = default;
    WrittenFile(int fd, std::filesystem::path temporary) : fd_(fd), temporary_(std::move(temporary)) {}
    WrittenFile(WrittenFile&& other) noexcept;
    WrittenFile& operator=(WrittenFile&& other) noexcept;
    ~WrittenFile();

    int fd() const { return fd_; }
    // Empty for an unnamed file.
    const std::filesystem::path& temporary() const { return temporary_; }
    // The file has its final name: nothing to remove, only to close.
    void named();

private:
    void drop() noexcept;
    int fd_ = -1;
    std::filesystem::path temporary_;
};

// Writes `text` into a new file in `dir` that has no final name yet: the file,
// or the error text. A file that could not be written whole is removed.
std::variant<WrittenFile, std::string> write_temporary(const std::filesystem::path& dir, std::string_view text);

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

// The longest file name the folder takes, in bytes.
std::size_t name_limit(const std::filesystem::path& dir);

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
