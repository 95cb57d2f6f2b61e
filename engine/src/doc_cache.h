// What one document's reading shares between its fonts and pages: each
// stream decoded once, each array parsed once, and references read the same
// way in every array. Everything here draws on the document's allowance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::pdf {

// One document's decoded streams. Fonts and pages that name the same stream
// share one decode, a stream that is missing or fails to decode is
// remembered, and every decode is charged to the document's allowance: its
// work by the bytes it gave (a failed one by the most it could have cost),
// and the bytes kept for reuse to its memory. A decode goes ahead only while
// the allowance can carry it; a stream too large to keep is handed out and
// dropped, and decoding it again is charged again.
class StreamCache {
public:
    struct Decoded {
        std::shared_ptr<const Bytes> data;  // null: no stream, or it cannot be decoded
        bool refused = false;               // not decoded: the allowance is spent
    };
    // When a decode is kept for reuse: at once (what fonts read, which
    // several fonts may share), or from its second use on (page contents,
    // which pages mostly do not share, so that a long statement does not
    // hold all its pages' content at once).
    enum class Keep { Always, OnReuse };
    Decoded get(const Doc& doc, std::uint32_t num, Keep keep = Keep::Always);

    // Decodes done so far (each attempt counts, failed ones too).
    std::uint64_t decodes() const { return decodes_; }

private:
    std::unordered_map<std::uint32_t, std::shared_ptr<const Bytes>> done_;  // null: missing or failed
    std::unordered_set<std::uint32_t> used_once_;                            // decoded once, not kept
    std::uint64_t decodes_ = 0;
};

// The items of an array, a reference written with a sign ("+5 0 R") joined
// into one item as the object scan reads it; `cut_short` as array_items sets it.
std::vector<ByteView> items_with_refs(ByteView array, bool* cut_short = nullptr);

// Arrays parsed once, whoever refers to them: the items (as items_with_refs
// gives them) of an array value, by where its bytes lie in the document, so
// that every page, node or font naming one array object shares one reading.
// Each item read is charged to the allowance once; the list kept is charged
// to its memory (a list that does not fit is handed out and not kept).
class ArrayMemo {
public:
    using Items = std::shared_ptr<const std::vector<ByteView>>;
    struct Read {
        Items items;             // never null
        bool cut_short = false;  // the array held more items than are read
    };
    Read get(ByteView array, limits::Allowance& allowance);

    // Arrays parsed so far.
    std::uint64_t reads() const { return reads_; }

private:
    std::map<std::pair<const std::uint8_t*, std::size_t>, Read> done_;
    std::uint64_t reads_ = 0;
};

}  // namespace quorvex::pdf
