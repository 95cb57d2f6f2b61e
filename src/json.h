// A compact JSON writer for the records the page receives: keys stay in the
// order they are written, doubles take the shortest form that reads back to
// the same value, non-finite numbers become null, text outside ASCII is
// written as itself and byte sequences that are not UTF-8 become U+FFFD
// (a record must never fail because a file name or a note is odd).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::json {

// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text);

// `text` with every ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// JSON text in ASCII alone, meaning the same: every character beyond ASCII
// (JSON text holds them only inside its strings) as its \u escape, and
// every ill-formed UTF-8 subsequence as that of U+FFFD. A web view's script
// engine keeps ASCII text at one byte a character and hands it over as it
// is; one character beyond ASCII widens a record of megabytes to two bytes a
// character before it is copied over.
std::string ascii(std::string json_text);

// Whether the JSON text nests arrays and objects no deeper than `max_depth`
// (strings skipped). Checked before parsing text that anyone could send, so
// that no reader recurses without bound on it.
bool nesting_within(std::string_view text, int max_depth);

class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& number(double value);
    Writer& number(std::uint64_t value);
    Writer& boolean(bool value);
    Writer& null();

    Writer& string(const std::string& text) { return string(std::string_view(text)); }
    Writer& string(const char* text) { return string(std::string_view(text)); }
    Writer& string(const std::optional<std::string>& text) { return text ? string(std::string_view(*text)) : null(); }
    Writer& number(const std::optional<double>& value) { return value ? number(*value) : null(); }
    Writer& boolean(const std::optional<bool>& value) { return value ? boolean(*value) : null(); }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();
    std::string out_;
    bool need_comma_ = false;
};

}  // namespace sorvane::json
