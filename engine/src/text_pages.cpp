// The page list: the page tree walked depth first from the catalogue, or,
// when that yields nothing, every page object in the file.
//
// The walk is bounded twice over: each node is entered once (a visited set)
// and no deeper than 65 levels, so cyclic or absurdly deep trees end with a
// small stack.
#include "text.h"

namespace quorvex::text {

namespace {

constexpr unsigned kMaxDepth = 65;

bool is_page(ByteView body) {
    auto t = pdf::dict_value(body, "/Type");
    return t && as_chars(*t) == "/Page";
}

}  // namespace

namespace detail {

void walk_page_tree(const pdf::Doc& doc, std::uint32_t node, std::vector<std::uint32_t>& out,
                    std::set<std::uint32_t>& visited, unsigned depth) {
    if (depth >= kMaxDepth) return;
    if (!visited.insert(node).second) return;
    auto body = doc.get(node);
    if (!body) return;
    if (is_page(*body)) {
        out.push_back(node);
        return;
    }
    auto kids = pdf::dict_value(*body, "/Kids");
    if (!kids) return;
    ByteView array = *kids;
    if (auto ref = pdf::parse_ref(*kids)) {
        auto target = doc.get(*ref);
        array = target ? *target : ByteView{};
    }
    for (ByteView item : pdf::items_with_refs(array)) {
        if (auto kid = pdf::parse_ref(item)) walk_page_tree(doc, *kid, out, visited, depth + 1);
    }
}

std::vector<std::uint32_t> all_page_objects(const pdf::Doc& doc) {
    std::vector<std::uint32_t> out;
    for (auto& [num, body] : doc.objects)
        if (is_page(body)) out.push_back(num);
    return out;
}

}  // namespace detail

std::vector<std::uint32_t> pages(const pdf::Doc& doc) {
    if (doc.root) {
        if (auto catalog = doc.get(*doc.root)) {
            if (auto v = pdf::dict_value(*catalog, "/Pages")) {
                if (auto top = pdf::parse_ref(*v)) {
                    std::vector<std::uint32_t> out;
                    std::set<std::uint32_t> visited;
                    detail::walk_page_tree(doc, *top, out, visited, 0);
                    if (!out.empty()) return out;
                }
            }
        }
    }
    return detail::all_page_objects(doc);
}

}  // namespace quorvex::text
