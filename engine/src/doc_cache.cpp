// The document's shared decodes.
//
// The most a decode may cost follows from the encoded size (largest_decode).
// A decode is given no more room than the work and memory left in the
// allowance, so a decompression bomb costs at most what is left; a good
// decode is then charged what it gave, a failed one the room it was given
// (the most it could have inflated). One refused because it decodes to more
// than its room cuts the reading short.
#include "doc_cache.h"

#include <algorithm>

namespace quorvex::pdf {

namespace {

// A decode is kept for reuse while it takes at most this share of the memory
// left: the rest is for glyphs, lines and rows.
constexpr std::uint64_t kKeepShare = 4;
// Streams remembered as used once (and decoded again on a second use).
constexpr std::size_t kStreamsUsedOnce = std::size_t{1} << 20;
// Bytes of bookkeeping charged for each remembered stream.
constexpr std::uint64_t kEntryCost = kMemoEntryBytes;

}  // namespace

StreamCache::Decoded StreamCache::get(const Doc& doc, std::uint32_t num, Keep keep) {
    limits::Allowance& allowance = doc.allowance();
    if (auto it = done_.find(num); it != done_.end()) {
        allowance.work(1);
        return {it->second, false};
    }
    if (refused_.contains(num)) {
        allowance.work(1);
        return {nullptr, true};
    }
    if (!allowance.work(1)) return {nullptr, true};
    auto body = doc.get(num);
    if (!body) {
        if (allowance.keep(kEntryCost)) done_.emplace(num, nullptr);
        return {nullptr, false};
    }
    const std::uint64_t most = largest_decode(body->size());
    // The decode may not give more than the work and the memory left allow.
    const std::uint64_t room = decode_room(most, allowance);
    if (room == 0) {
        allowance.mark_cut();
        return {nullptr, true};
    }
    ++decodes_;
    bool too_large = false;
    std::optional<Bytes> data = doc.stream(num, static_cast<std::size_t>(room), &too_large);
    // The decode held its output, up to its room, whatever is kept of it.
    allowance.held_briefly(data ? data->size() : room);
    if (!data && too_large) {
        // It decodes to more than the room (perhaps only the room was too
        // small): the stream is not read, and not tried again; the reading
        // is cut short, not told the stream has nothing.
        allowance.work(kDecodedByteUnits * room);
        allowance.mark_cut();
        if (allowance.keep(kEntryCost)) refused_.insert(num);
        return {nullptr, true};
    }
    std::shared_ptr<const Bytes> out;
    if (data) out = std::make_shared<const Bytes>(std::move(*data));
    allowance.work(kDecodedByteUnits * (out ? std::max<std::uint64_t>(out->size(), 1) : room));
    const std::uint64_t size = (out ? out->size() : 0) + kEntryCost;
    if (out && keep == Keep::OnReuse && used_once_.size() < kStreamsUsedOnce && !used_once_.contains(num) &&
        allowance.keep(kEntryCost)) {
        used_once_.insert(num);
        return {std::move(out), false};
    }
    if (size <= allowance.memory_left() / kKeepShare && allowance.keep(size)) done_.emplace(num, out);
    return {std::move(out), false};
}

std::vector<ByteView> items_with_refs(ByteView array, bool* cut_short) {
    std::vector<ByteView> raw = array_items(array, cut_short);
    std::vector<ByteView> items;
    items.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        auto signed_number = [](ByteView v) { return !v.empty() && v[0] == '+'; };
        if (k + 2 < raw.size() && (signed_number(raw[k]) || signed_number(raw[k + 1])) &&
            raw[k + 2].size() == 1 && raw[k + 2][0] == 'R') {
            ByteView joined(raw[k].data(), static_cast<std::size_t>(raw[k + 2].data() + 1 - raw[k].data()));
            if (parse_ref(joined)) {
                items.push_back(joined);
                k += 2;
                continue;
            }
        }
        items.push_back(raw[k]);
    }
    return items;
}

}  // namespace quorvex::pdf
