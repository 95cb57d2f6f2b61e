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

// Measured per file byte (release build). The samples spend 18 to 75 units of
// work and keep 2 to 40 bytes (those of a few kilobytes keep at most 230 KB,
// far under the floors). Six-hundred-page statements joined from distinct
// copies of them spend 19 to 89 units per byte (at most 532 M units, for
// Chrome's, whose pages each carry their own fonts; ReportLab's, the most
// compact, spend 89 per byte, half of what their size allows) and keep 2.3 to
// 4.4 bytes (at most 54 MB). The corpus's damaged and encrypted files spend at
// most 25 M units (but one, which spends its allowance and was always cut
// short). So the floors are some ten times what small statements
// need, and the memory per byte four to seven times what a long one kept.
// Every kind of work is charged by its weight in units, so that a unit takes
// at most about four nanoseconds whatever the file's shape: a file under a
// megabyte then costs at most about a second, and each further megabyte half
// a second. The ceiling is for the largest files only: at 8 G units it lets a
// statement of some 300 MiB read whole, and bounds the worst file to tens of
// seconds.
//
// Nanoseconds per unit by kind of work, each measured on a file where that
// kind dominates (bench_allowance's CPU time, least of three runs, less its
// start-up, over the units the reading drew; the shared hostile files, the
// shapes of bench/hostile_variants.py and the long statements). The machine
// was shared while measuring (load average 12 to 23 on 8 cores): the same
// files took about half as long when it was quieter, and a figure is the
// range over several such measurements.
//   decoded bytes, 4 units each (content, fonts, object streams) .. 1.8-2.9
//   a stream too large to keep, decoded again for each of 200 pages 1.3-1.8
//   PNG predictor rows undone, 1 unit a byte besides the decode .... 1.6-2.8
//   content tokens, 8 units each besides their bytes (names, q) .... 1.1-3.9
//   scan: bytes searched, 256 units per object recorded ............ 2.5-8.7
//   trailers searched .............................................. 2.9-4.7
//   nested values and dictionary entries stepped over .............. 3.3-7.4
//   page tree nodes, 128 units each ................................ 2.7-4.3
//   glyphs, 24 units each with a unit per byte of text ............. 2.3-6.0
//   glyphs sorted into lines (2 units a comparison, n log n) ....... 3.7-6.5
//   header cells lower-cased in full Unicode, 24 units a byte ...... 5.0-7.3
//   TrueType post names (32 units a glyph and a unit a byte),
//     cmap records and segments, GSUB entries ...................... 2.2-4.9
//   ToUnicode CMaps, shared or of millions of tokens ............... 2.0-4.5
//   /W items looked at, 4 units each besides their bytes ........... 1.6-2.7
//   notes said or counted .......................................... 1.2-2.9
//   600-page statements, all kinds together ....................... 1.5-4.9
// Memory written for the first time costs time too (the system maps its
// pages; on this machine up to some ten nanoseconds a byte when it is busy):
// that is bounded by the memory allowance rather than by units, which is why
// shapes that fill the memory allowance on their first page (a quarter of a
// million glyphs on one line, or in short wide cells) show 5 to 11 ns per
// unit over their short reading (well under half a second).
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

// The document keeps no copy of the file (the caller lends it), and all it
// keeps besides is charged to its allowance.
std::uint64_t memory_allowance(std::uint64_t file_bytes) {
    return limits::Limits::production().memory_for(file_bytes);
}

}  // namespace quorvex
