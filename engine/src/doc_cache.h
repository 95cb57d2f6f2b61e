// What one document's reading shares between its fonts and pages: each
// stream decoded once, and references read the same way in every array.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::pdf {

// Decoding work one document may spend, in decoded bytes. A real statement
// decodes a few megabytes of content and fonts; this is ten times that and
// more, and small enough that a crafted file cannot hold the machine.
inline constexpr std::uint64_t kDecodeAllowance = std::uint64_t{96} << 20;
// Decoded bytes a document keeps for reuse (a quarter of it at most for one
// stream); other decodes are handed out and dropped, and decoding one again
// spends the allowance again. Failures are always remembered.
inline constexpr std::uint64_t kDecodeKeep = std::uint64_t{32} << 20;

// One document's decoded streams. Fonts and pages that name the same stream
// share one decode, a stream that fails to decode is remembered as failed,
// and every decode spends one allowance for the whole document: a stream is
// decoded only while the allowance covers the most its decoding could cost.
class StreamCache {
public:
    explicit StreamCache(std::uint64_t allowance = kDecodeAllowance) : left_(allowance) {}

    struct Decoded {
        std::shared_ptr<const Bytes> data;  // null: no stream, or it cannot be decoded
        bool refused = false;               // not decoded: the allowance is spent
    };
    Decoded get(const Doc& doc, std::uint32_t num);

    // Decodes done so far (each attempt counts, failed ones too).
    std::uint64_t decodes() const { return decodes_; }

private:
    std::unordered_map<std::uint32_t, std::shared_ptr<const Bytes>> done_;  // null: failed
    std::uint64_t left_;
    std::uint64_t kept_ = 0;
    std::uint64_t decodes_ = 0;
};

// The items of an array, a reference written with a sign ("+5 0 R") joined
// into one item as the object scan reads it; `cut_short` as array_items sets it.
std::vector<ByteView> items_with_refs(ByteView array, bool* cut_short = nullptr);

}  // namespace quorvex::pdf
