/*
 * Keeps an exact set of allowed files and maps each request to one of them. allow normalises a
 * path and inserts it under the mutex. resolve percent-decodes the request, trims the extra
 * leading slashes and normalises it the same way, then serves it only when allows finds that exact
 * path. Matching is by whole path, never by folder prefix.
 */
#include "local_files.h"

#include <system_error>

namespace sorvane {
namespace detail {

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the percent sign, so "%4" at the end fails
            // instead of being read past.
            if (text.size() - i < 3) return std::nullopt;
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // This check runs after decoding, so %00 fails just as a literal NUL does.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<std::filesystem::path> normal_absolute(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return std::nullopt;
    // Normalisation is lexical only: "/a/../b" becomes "/b" without asking the disk, and symbolic
    // links are compared as written.
    p = p.lexically_normal();
    // A trailing separator names a folder; the statement is a file.
    if (!p.has_filename()) return std::nullopt;
    return p;
}

}  // namespace detail

std::optional<std::string> LocalFileScope::allow(std::string_view path) {
    if (path.empty()) return std::string("the path is empty");
    if (path.find('\0') != std::string_view::npos) return std::string("the path holds a NUL character");
    auto p = detail::normal_absolute(path);
    if (!p) return std::string("the path cannot be made absolute");
    // The set collapses duplicates, so allowing the same file twice changes nothing.
    std::lock_guard lock(mutex_);
    allowed_.insert(std::move(*p));
    return std::nullopt;
}

bool LocalFileScope::allows(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return allowed_.count(path) != 0;
}

std::optional<std::filesystem::path> LocalFileScope::resolve(std::string_view url_path) const {
    auto decoded = detail::percent_decode(url_path);
    if (!decoded) return std::nullopt;
    std::string_view text = *decoded;
    // The page encodes the whole path into one segment, so it arrives behind
    // the URL's own leading slash.
    while (text.size() > 1 && text[0] == '/' && text[1] == '/') text.remove_prefix(1);
    // Only absolute paths are accepted; a relative one would otherwise be made absolute against
    // the current folder.
    if (text.empty() || text[0] != '/') return std::nullopt;
    // "/" alone fails here because it has no file name.
    auto p = detail::normal_absolute(text);
    if (!p || !allows(*p)) return std::nullopt;
    return p;
}

}  // namespace sorvane
