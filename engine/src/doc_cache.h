// What one document's reading shares between its fonts and pages: each
// stream decoded once, and references read the same way in every array.
// Decodes draw on the document's allowance.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf.h"
#include "quorvex/bytes.h"

namespace quorvex::pdf {

// One document's decoded streams. Fonts and pages that name the same stream
// share one decode, a stream that is missing or fails to decode is
// remembered, and every decode is charged to the document's allowance: its
// work by the bytes it gave (a failed one by the room it was given),
// and the bytes kept for reuse to its memory. A decode goes ahead only while
// the allowance can carry it; a stream too large to keep is handed out and
// dropped, and decoding it again is charged again.
class StreamCache {
public:
    struct Decoded {
        std::shared_ptr<const Bytes> data;  // null: no stream, or it cannot be decoded
        bool refused = false;               // not decoded: larger than the allowance lets it be
    };
    // When a decode is kept for reuse: at once (a CIDToGIDMap, which several
    // fonts may share), or from its second use on (page contents, which
    // pages mostly do not share, and the CMaps and programs whose readings
    // the fonts keep instead, so that a long statement does not hold all its
    // pages' content and fonts at once).
    enum class Keep { Always, OnReuse };
    Decoded get(const Doc& doc, std::uint32_t num, Keep keep = Keep::Always);

    // Decodes done so far (each attempt counts, failed ones too).
    std::uint64_t decodes() const { return decodes_; }

private:
    std::unordered_map<std::uint32_t, std::shared_ptr<const Bytes>> done_;  // null: missing or failed
    std::unordered_set<std::uint32_t> used_once_;                            // decoded once, not kept
    std::unordered_set<std::uint32_t> refused_;  // larger than the allowance let them be
    std::uint64_t decodes_ = 0;
};

// Memory one entry of a document's memos keeps (a hash or tree node with its
// key and value, and its share of the buckets), and the work of allocating
// and linking it in: charged when it is made.
inline constexpr std::uint64_t kMemoEntryBytes = 64;
inline constexpr std::uint64_t kMemoEntryUnits = 32;
// Charges a new memo entry that keeps `extra` bytes besides; a refusal cuts
// the reading short (Allowance::keep).
inline void remembered(const Doc& doc, std::uint64_t extra = 0) {
    doc.allowance().work(kMemoEntryUnits);
    doc.allowance().keep(kMemoEntryBytes + extra);
}

// The items of an array, a reference written with a sign ("+5 0 R") joined
// into one item as the object scan reads it; `cut_short` as array_items sets it.
std::vector<ByteView> items_with_refs(ByteView array, bool* cut_short = nullptr);

}  // namespace quorvex::pdf
