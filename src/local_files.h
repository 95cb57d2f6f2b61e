// The local files a page may load through the shell's local-file scheme: only
// statements the analysis command was asked to read, from then on until the
// program ends. Requests are matched after percent-decoding and lexical
// normalisation, so "/a/../b" or an encoded slash cannot reach another file.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sorvane {

class LocalFileScope {
public:
    // Allows `path` (made absolute against the current folder). Gives the
    // reason when it cannot be allowed.
    std::optional<std::string> allow(std::string_view path);

    // The file to serve for a request's path as it arrives in the URL
    // (percent-encoded), or nothing when the scope does not hold it.
    std::optional<std::filesystem::path> resolve(std::string_view url_path) const;

    bool allows(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> allowed_;
};

namespace detail {

// Decodes %XX escapes; nothing for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// Absolute and lexically normal, or nothing (a NUL byte, no current folder).
std::optional<std::filesystem::path> normal_absolute(std::string_view path);

}  // namespace detail
}  // namespace sorvane
