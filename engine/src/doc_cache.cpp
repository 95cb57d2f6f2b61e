// The document's shared decodes.
//
// The most a decode may cost follows from the encoded size: no filter read
// here expands more than DEFLATE's 1032 times, and none past the stream cap.
// A decode goes ahead only while the allowance covers that most; a good one
// is then charged what it gave, a failed one (which may have inflated up to
// the cap before failing) the most.
#include "doc_cache.h"

#include <algorithm>

namespace quorvex::pdf {

namespace {

constexpr std::uint64_t kLargestExpansion = 1032;

}  // namespace

StreamCache::Decoded StreamCache::get(const Doc& doc, std::uint32_t num) {
    if (auto it = done_.find(num); it != done_.end()) return {it->second, false};
    auto body = doc.get(num);
    if (!body) return {nullptr, false};
    const std::uint64_t most = std::min<std::uint64_t>(kStreamCap, std::uint64_t{body->size()} * kLargestExpansion);
    if (most > left_) return {nullptr, true};
    ++decodes_;
    std::optional<Bytes> data = doc.stream(num);
    std::uint64_t cost = most;
    std::shared_ptr<const Bytes> out;
    if (data) {
        cost = std::max<std::uint64_t>(data->size(), 1);
        out = std::make_shared<const Bytes>(std::move(*data));
    }
    left_ -= std::min(left_, cost);
    if (!out || (out->size() <= kDecodeKeep / 4 && kept_ + out->size() <= kDecodeKeep)) {
        if (out) kept_ += out->size();
        done_.emplace(num, out);
    }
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
