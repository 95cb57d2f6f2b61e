// The page list: the page tree walked depth first from the catalogue, or,
// when that yields nothing, every page object in the file.
//
// The walk is bounded twice over: each node is entered once (a visited set)
// and no deeper than 65 levels, so cyclic or absurdly deep trees end with a
// small stack. A /Kids array object that many nodes share is stepped through
// once (again only from a shallower depth).
#include "text.h"

namespace quorvex::text {

namespace {

constexpr unsigned kMaxDepth = 65;
// The work of entering one node: remembering it and finding its object.
constexpr std::uint64_t kNodeUnits = 128;

bool is_page(ByteView body) {
    auto t = pdf::dict_value(body, "/Type");
    return t && as_chars(*t) == "/Page";
}

}  // namespace

namespace detail {

void walk_page_tree(const pdf::Doc& doc, std::uint32_t node, TreeWalk& walk, unsigned depth) {
    if (depth >= kMaxDepth) return;
    if (!doc.allowance().work(kNodeUnits) || !walk.visited.insert(node).second) return;
    auto body = doc.get(node);
    if (!body) return;
    if (is_page(*body)) {
        walk.pages.push_back(node);
        return;
    }
    auto kids = pdf::dict_value(*body, "/Kids");
    if (!kids) return;
    ByteView array = *kids;
    if (auto ref = pdf::parse_ref(*kids)) {
        auto target = doc.get(*ref);
        array = target ? *target : ByteView{};
    }
    // Nodes that share one /Kids array object step through it once.
    auto [seen, fresh] = walk.arrays.try_emplace({array.data(), array.size()}, depth);
    if (!fresh) {
        if (seen->second <= depth) return;
        seen->second = depth;
    }
    bool cut_short = false;
    for (ByteView item : pdf::items_with_refs(array, &cut_short)) {
        if (auto kid = pdf::parse_ref(item)) walk_page_tree(doc, *kid, walk, depth + 1);
    }
    if (cut_short) doc.allowance().mark_cut();
}

std::vector<std::uint32_t> all_page_objects(const pdf::Doc& doc) {
    std::vector<std::uint32_t> out;
    for (auto& [num, body] : doc.objects) {
        if (doc.allowance().spent()) break;
        if (is_page(body)) out.push_back(num);
    }
    return out;
}

}  // namespace detail

std::vector<std::uint32_t> pages(const pdf::Doc& doc) {
    limits::Charging charging(doc.allowance());
    if (doc.root) {
        if (auto catalog = doc.get(*doc.root)) {
            if (auto v = pdf::dict_value(*catalog, "/Pages")) {
                if (auto top = pdf::parse_ref(*v)) {
                    detail::TreeWalk walk;
                    detail::walk_page_tree(doc, *top, walk, 0);
                    if (!walk.pages.empty()) return std::move(walk.pages);
                }
            }
        }
    }
    return detail::all_page_objects(doc);
}

}  // namespace quorvex::text
