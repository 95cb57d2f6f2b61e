// The page's security policy and the small HTML reading it needs: the hashes
// of the page's inline scripts, and a fresh nonce on its style element at
// every load (the nonce is what lets that one style element apply).
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "shell.h"

namespace sorvane::shell {
namespace {

// Case-insensitive only on `text`'s side: `word` must already be lowercase, so "<SCRIPT" matches
// "<script" but never the other way round. False when fewer than word.size() characters remain
// from `pos`.
bool iequal_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
    return true;
}

// A plain scan from `from`; npos when `from` is past the last place `word` could fit.
std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (iequal_at(text, i, word)) return i;
    return std::string_view::npos;
}

// Keeps a longer tag name from matching: in "<scripts" or "<styled" the next character is a
// letter, so false. Also false at the end of the text.
bool tag_name_ends(std::string_view html, std::size_t pos) {
    return pos < html.size() && (html[pos] == '>' || html[pos] == '/' || std::isspace(static_cast<unsigned char>(html[pos])));
}

// Whether a start tag's attribute text names a src attribute.
bool has_src(std::string_view attributes) {
    // A match counts only as a whole attribute name, preceded by whitespace or the start and
    // followed by optional spaces then '=', '>', '/' or the end. So " src = x" counts, while "
    // data-src=x" ('-' before) and " srcset=x" ('s' after) do not.
    for (std::size_t i = ifind(attributes, "src", 0); i != std::string_view::npos; i = ifind(attributes, "src", i + 1)) {
        bool starts = i == 0 || std::isspace(static_cast<unsigned char>(attributes[i - 1]));
        std::size_t j = i + 3;
        while (j < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[j]))) ++j;
        bool ends = j == attributes.size() || attributes[j] == '=' || attributes[j] == '>' || attributes[j] == '/';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

// Directives are joined with "; ". With nonce "abc", style-src reads "'self' 'unsafe-inline'
// 'nonce-abc'".
std::string content_security_policy(const Context& context, std::string_view style_nonce) {
    const std::string file_scheme = std::string(kFileScheme) + ":";
    std::string script_src = "'self'";
    // Each hash is added after 'self' with one space, so with none script-src is just 'self'.
    for (const auto& h : context.script_hashes) script_src += " " + h;
    std::string policy;
    auto directive = [&](std::string_view name, const std::string& sources) {
        if (!policy.empty()) policy += "; ";
        policy += name;
        policy += ' ';
        policy += sources;
    };
    directive("default-src", "'self'");
    directive("script-src", script_src);
    directive("style-src", "'self' 'unsafe-inline' 'nonce-" + std::string(style_nonce) + "'");
    directive("img-src", "'self' data:");
    directive("font-src", "'self' data:");
    // With kFileScheme "sorvane-file", the source reads "blob: sorvane-file:", so frames may show
    // blobs and local files.
    directive("frame-src", "blob: " + file_scheme);
    // The bridge travels over the web view's script messages, not a URL
    // scheme, so nothing beyond the page's own origin is needed here.
    directive("connect-src", "'self'");
    directive("object-src", "'self' blob: " + file_scheme);
    directive("base-uri", "'self'");
    directive("frame-ancestors", "'none'");
    return policy;
}

// The hash covers the exact bytes given. A script body from inline_scripts must be passed
// unchanged, whitespace included, for its source to match.
std::string sha256_source(std::string_view text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    // SHA-256 gives 32 bytes, which base64 writes as 44 characters; `len` is in-out.
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

// The views point into `html` and are valid only while its storage lives. A tag with no '>' or no
// closing "</script" ends the scan, and later scripts are not returned.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while ((pos = ifind(html, "<script", pos)) != std::string_view::npos) {
        // "<scripts" and the like are skipped, and the scan resumes past the 7 characters of
        // "<script".
        if (!tag_name_ends(html, pos + 7)) {
            pos += 7;
            continue;
        }
        // The first '>' after the tag name ends the start tag.
        std::size_t tag_end = html.find('>', pos);
        if (tag_end == std::string_view::npos) break;
        std::size_t close = ifind(html, "</script", tag_end + 1);
        if (close == std::string_view::npos) break;
        // Only the text between "<script" and '>' is checked: for `<script type="module">` it is `
        // type="module"`, which has no src, so the body is kept.
        if (!has_src(html.substr(pos + 7, tag_end - pos - 7)))
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // 8 is the length of "</script", so the next search starts inside the closing tag.
        pos = close + 8;
    }
    return scripts;
}

// Each "<style" is copied, and ` nonce="..."` goes right after it when a real tag name ends there:
// `<style>` becomes `<style nonce="n">`. "</style" never matches, since '/' comes between.
std::string with_style_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    // Room for a nonce attribute or two without growing.
    out.reserve(html.size() + 64);
    std::size_t pos = 0, at;
    while ((at = ifind(html, "<style", pos)) != std::string_view::npos) {
        out.append(html.substr(pos, at + 6 - pos));
        if (tag_name_ends(html, at + 6)) {
            out += " nonce=\"";
            out += nonce;
            out += '"';
        }
        pos = at + 6;
    }
    // The text after the last match, or all of `html` when there is none.
    out.append(html.substr(pos));
    return out;
}

}  // namespace sorvane::shell
