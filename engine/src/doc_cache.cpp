// The document's shared decodes.
//
// A failed decode is charged what it may have cost: DEFLATE expands at most
// about 1032 times, so a stream that failed after inflating up to the stream
// cap is charged the cap, and a short stream with an unknown filter little.
#include "doc_cache.h"

#include <algorithm>

namespace quorvex::pdf {

namespace {

constexpr std::uint64_t kLargestExpansion = 1032;

}  // namespace

StreamCache::Decoded StreamCache::get(const Doc& doc, std::uint32_t num) {
    if (auto it = done_.find(num); it != done_.end()) return {it->second, false};
    if (left_ == 0) return {nullptr, true};
    ++decodes_;
    std::optional<Bytes> data = doc.stream(num);
    std::uint64_t cost = 0;
    std::shared_ptr<const Bytes> out;
    if (data) {
        cost = std::max<std::uint64_t>(data->size(), 1);
        out = std::make_shared<const Bytes>(std::move(*data));
    } else {
        auto body = doc.get(num);
        std::uint64_t encoded = body ? body->size() : 0;
        cost = std::min<std::uint64_t>(kStreamCap, encoded * kLargestExpansion);
    }
    left_ -= std::min(left_, cost);
    if (!out || kept_ + out->size() <= kDecodeKeep) {
        if (out) kept_ += out->size();
        done_.emplace(num, out);
    }
    return {std::move(out), false};
}

std::vector<ByteView> items_with_refs(ByteView array) {
    std::vector<ByteView> raw = array_items(array);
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
