// The allowances' figures. Measured per file byte on the samples, the corpus
// and long statements of six hundred pages from each producer; see the
// comments on each figure.
#include "doc_limits.h"

#include <algorithm>
#include <limits>

#include "quorvex/analyse.h"

namespace quorvex::limits {

namespace {

std::uint64_t grown(std::uint64_t floor, std::uint64_t per_byte, std::uint64_t ceiling, std::uint64_t bytes) {
    std::uint64_t extra = per_byte != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / per_byte
                              ? std::numeric_limits<std::uint64_t>::max()
                              : bytes * per_byte;
    std::uint64_t total = extra > std::numeric_limits<std::uint64_t>::max() - floor
                              ? std::numeric_limits<std::uint64_t>::max()
                              : floor + extra;
    return std::min(total, ceiling);
}

}  // namespace

// Measured per file byte (release build). The samples spend 7 to 18 units of
// work and keep 1 to 6 bytes (those of a few kilobytes keep at most 190 KB,
// far under the floors). Six-hundred-page statements joined from distinct
// copies of them spend 7 to 30 units per byte (at most 138 M units, the most
// per byte for Chrome's, whose pages each carry their own fonts) and keep
// 1.5 to 4 bytes (at most 40 MB). The corpus's damaged and encrypted files
// spend at most 22 M units. So the floors are some ten times what small
// statements need; the per-byte work about four times the most a long one
// needed, and the memory four to eight times. A unit costs one to four
// nanoseconds, so a file under a few megabytes is answered within a second
// whatever its shape (every hostile shape tried, public and crafted, stays
// under that and about 100 MiB). The ceiling is for the largest files only:
// at 8 G units it lets a statement of some 300 MiB read whole (a join of
// 1,500 wkhtmltopdf pages, 32 MB, spends 536 M units and was cut at 512 M),
// and bounds the worst file to tens of seconds.
Limits Limits::production() {
    Limits l;
    l.work_floor = std::uint64_t{64} << 20;
    l.work_per_byte = 128;
    l.work_ceiling = std::uint64_t{8} << 30;
    l.memory_floor = std::uint64_t{16} << 20;
    l.memory_per_byte = 16;
    l.memory_ceiling = std::uint64_t{1} << 30;
    return l;
}

Limits Limits::small() {
    Limits l;
    l.work_floor = std::uint64_t{1} << 20;
    l.work_per_byte = 64;
    l.work_ceiling = std::uint64_t{1} << 28;
    l.memory_floor = std::uint64_t{4} << 20;
    l.memory_per_byte = 8;
    l.memory_ceiling = std::uint64_t{256} << 20;
    return l;
}

std::uint64_t Limits::work_for(std::uint64_t file_bytes) const {
    return grown(work_floor, work_per_byte, work_ceiling, file_bytes);
}

std::uint64_t Limits::memory_for(std::uint64_t file_bytes) const {
    return grown(memory_floor, memory_per_byte, memory_ceiling, file_bytes);
}

constinit thread_local Allowance* t_charged = nullptr;

Allowance::Allowance(const Limits& limits, std::uint64_t file_bytes)
    : work_left_(limits.work_for(file_bytes)), memory_left_(limits.memory_for(file_bytes)), cut_(work_left_ == 0) {}

}  // namespace quorvex::limits

namespace quorvex {

// The document keeps its own copy of the file besides what its allowance
// counts.
std::uint64_t memory_allowance(std::uint64_t file_bytes) {
    return limits::Limits::production().memory_for(file_bytes) + file_bytes;
}

}  // namespace quorvex
