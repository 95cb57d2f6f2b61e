// The export's steps on the file system, reachable by its tests.
//
// A CSV is first written whole under a temporary name of our own in the
// output folder, then given its final name by a step that never replaces
// anything; a run killed at any moment leaves at most a temporary file, which
// the next run into that folder removes. The few system calls whose failure
// the tests must provoke go through `FileCalls`, which a test may replace.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvex::export_::detail {

struct FileCalls {
    // Lists a folder of statements (not the output folder's clean-up).
    struct dirent* (*read_dir)(DIR* dir);
    // Writes and closes a CSV's temporary file.
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*close)(int fd);
    // Gives the written temporary file its final name without replacing
    // anything: 0, or the error number (EEXIST when the name is taken). On
    // success the temporary name is gone.
    int (*claim_name)(const char* temporary, const char* target);
};

// The calls the export makes; `default_file_calls()` until a test swaps some.
FileCalls& file_calls();
FileCalls default_file_calls();

// The ways of claiming a name, in the order `claim_name` tries them: a rename
// that refuses to replace, then a hard link, then (on file systems that have
// neither) an exclusive copy. Each gives 0 or the error number.
int claim_by_rename(const char* temporary, const char* target);
int claim_by_link(const char* temporary, const char* target);
int claim_by_copy(const char* temporary, const char* target);

// "{description} (os error {n})", the description in the C locale.
std::string os_error(int err);

// The name of a temporary CSV file, ".sorvane-{pid}-{n}.tmp", and the
// process that made one (nothing for any other name).
std::string temporary_name(long pid, unsigned long n);
std::optional<long> temporary_owner(std::string_view name);

// Removes the temporary files in `dir` left by processes that no longer run.
// Gives how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// Writes `text` into a new temporary file in `dir`: its path, or the error
// text. A file that could not be written and closed whole is removed.
std::variant<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& dir,
                                                                 std::string_view text);

}  // namespace quorvex::export_::detail
