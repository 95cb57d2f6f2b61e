// What one document may cost: one allowance of work and one of memory, each
// a floor plus a factor times the file's size under a ceiling.
//
// A crafted file of a kilobyte must not spend minutes or gigabytes, and a real
// statement of six hundred pages must read whole: fixed per-document caps
// cannot do both, an allowance that grows with the file can. Work is counted
// in units charged where the work happens (a byte looked at by a scan or a
// search, a reference resolved, a dictionary entry or array item stepped over,
// a glyph and each byte of its text, a line, a cell, a note); memory in bytes
// kept (decoded streams, glyph items with their text, lines, notes). When
// either runs out the reading stops where it is and says so: the document is
// marked cut short, never read quietly in part.
//
// (Not "limits.h": the engine's source folder is on the include path, and
// the C library's <limits.h> must stay reachable.)
#pragma once

#include <cstdint>

namespace quorvex::limits {

struct Limits {
    std::uint64_t work_floor = 0;
    std::uint64_t work_per_byte = 0;
    std::uint64_t work_ceiling = 0;
    std::uint64_t memory_floor = 0;
    std::uint64_t memory_per_byte = 0;
    std::uint64_t memory_ceiling = 0;

    // The allowances of the program.
    static Limits production();
    // Small ones, for tests and fuzzing: the same rules, reached sooner.
    static Limits small();

    std::uint64_t work_for(std::uint64_t file_bytes) const;
    std::uint64_t memory_for(std::uint64_t file_bytes) const;
};

// One document's allowance. Not shared between threads: a document is read
// on one.
class Allowance {
public:
    Allowance() : Allowance(Limits::production(), 0) {}
    Allowance(const Limits& limits, std::uint64_t file_bytes);

    // Draws `units` of work; false, and cut() from then on, when fewer are left
    // (what was left is then spent). Drawing the last unit spends the
    // allowance too: whatever would come next cannot be paid for, so the
    // reading is cut there, whichever step took that unit.
    bool work(std::uint64_t units = 1) {
        if (units > work_left_) {
            work_spent_ += work_left_;
            work_left_ = 0;
            cut_ = true;
            return false;
        }
        work_left_ -= units;
        work_spent_ += units;
        if (work_left_ == 0) cut_ = true;
        return true;
    }
    // Sets `units` of work aside for a later step, out of reach of the work
    // drawn meanwhile; false, and cut() from then on, when fewer are left
    // (what was left is then spent). The units count as spent only once
    // the later step draws them, after take_reserve().
    bool set_aside(std::uint64_t units) {
        if (!work(units)) return false;
        work_spent_ -= units;
        reserve_ += units;
        return true;
    }
    // Makes the work set aside drawable again, for the step it was kept for.
    void take_reserve() {
        work_left_ += reserve_;
        reserve_ = 0;
    }
    // Charges `bytes` kept; false, nothing charged and cut() from then on, when
    // they do not fit.
    bool keep(std::uint64_t bytes) {
        if (bytes > memory_left_) {
            cut_ = refused_ = true;
            return false;
        }
        memory_left_ -= bytes;
        kept_ += bytes;
        if (kept_ > peak_) peak_ = kept_;
        return true;
    }
    // Counts `bytes` held only for a moment besides what is kept (a decode's
    // buffer, within the room it was given) in the peak, not in what is kept.
    void held_briefly(std::uint64_t bytes) {
        if (kept_ + bytes > peak_) peak_ = kept_ + bytes;
    }
    // Gives back bytes no longer kept.
    void release(std::uint64_t bytes) {
        if (bytes > kept_) bytes = kept_;
        kept_ -= bytes;
        memory_left_ += bytes;
    }
    // For a cap of its own (a per-page or per-structure one) that cut the
    // reading: the document is cut short all the same.
    void mark_cut() { cut_ = true; }

    // Whether anything was left out: the allowance ran out, or a cap cut.
    bool cut() const { return cut_; }
    // Whether the allowance itself ran out (no work left, or memory refused):
    // the reading stops. A cap of its own only cuts its page or structure.
    // A spent allowance is always cut().
    bool spent() const { return work_left_ == 0 || refused_; }
    std::uint64_t work_left() const { return work_left_; }
    std::uint64_t work_spent() const { return work_spent_; }
    std::uint64_t memory_left() const { return memory_left_; }
    std::uint64_t memory_kept() const { return kept_; }
    std::uint64_t memory_peak() const { return peak_; }
    // The whole memory allowance, kept and left together.
    std::uint64_t memory_total() const { return kept_ + memory_left_; }

private:
    std::uint64_t work_left_ = 0;
    std::uint64_t work_spent_ = 0;
    std::uint64_t reserve_ = 0;
    std::uint64_t memory_left_ = 0;
    std::uint64_t kept_ = 0;
    std::uint64_t peak_ = 0;
    bool cut_ = false;
    bool refused_ = false;
};

// The allowance the reading on this thread draws from, for the value
// scanners that are handed bytes but no document (dictionary and array
// readers, the row reader). Set for the span of a reading by a Charging
// guard; with none set, such work is not counted.
extern constinit thread_local Allowance* t_charged;

// Charges the allowance of the reading on this thread, if any; false when it
// is spent.
inline bool charge(std::uint64_t units) { return t_charged == nullptr || t_charged->work(units); }
// Whether the allowance of the reading on this thread is spent.
inline bool charged_spent() { return t_charged != nullptr && t_charged->spent(); }

// Makes `allowance` the one charged on this thread until the guard ends, and
// then restores whatever was charged before.
class Charging {
public:
    explicit Charging(Allowance& allowance) : before_(t_charged) { t_charged = &allowance; }
    ~Charging() { t_charged = before_; }
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;

private:
    Allowance* before_;
};

}  // namespace quorvex::limits
