// The parsed PDF document and value access.
//
// There is no object tree: a document is every object's body bytes by number,
// and values are read out of those bytes when needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "doc_limits.h"
#include "pdf_security.h"
#include "quorvex/bytes.h"

namespace quorvex::pdf {

// ---- Value access: pure functions over borrowed bytes; never fail. ----

// The value of a key among the top-level entries of the outermost dictionary
// in `bytes`; a slice of `bytes`.
std::optional<ByteView> dict_value(ByteView bytes, std::string_view key);
// The items of an array value, an indirect reference ("1 0 R") counting as
// one item. At most kArrayItemCap items; `cut_short`, when given, tells
// whether the array held more.
std::vector<ByteView> array_items(ByteView value, bool* cut_short = nullptr);
Bytes string_bytes(ByteView value);
std::optional<std::string> dict_name(ByteView bytes, std::string_view key);
std::optional<std::uint32_t> parse_ref(ByteView value);
std::optional<std::int64_t> dict_int(ByteView bytes, std::string_view key);
std::size_t dict_end(ByteView bytes, std::size_t pos);

// ---- The document ----

class Doc {
public:
    // Never fails: a damaged or foreign file gives fewer objects, or none.
    // The document's allowance grows with the file's size under `limits`.
    // The file is lent, not copied: its bytes must outlive the document,
    // whose object bodies are views into them.
    static Doc parse_with_password(ByteView file, std::string_view password,
                                   const limits::Limits& limits = limits::Limits::production());
    // A buffer that dies with the call cannot be lent.
    static Doc parse_with_password(const Bytes&& file, std::string_view password,
                                   const limits::Limits& limits = limits::Limits::production()) = delete;

    Doc() = default;
    Doc(Doc&&) noexcept = default;
    Doc& operator=(Doc&&) noexcept = default;
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    // The body bytes of object `num`, borrowed from the document.
    std::optional<ByteView> get(std::uint32_t num) const;
    // The decoded stream data of object `num`; absent when it has no stream
    // or the stream cannot be decoded (empty is a different result).
    std::optional<Bytes> stream(std::uint32_t num) const;
    // The same with the decoded size capped at `cap` (at most kStreamCap).
    // `too_large`, when given, tells whether the stream was refused because
    // it decodes to more than `cap` (the data may be sound): nothing larger
    // than the cap is ever allocated.
    std::optional<Bytes> stream(std::uint32_t num, std::size_t cap, bool* too_large = nullptr) const;

    // The one allowance every reading of this document draws from: the scan,
    // value access, decodes, fonts, pages, lines and rows alike.
    limits::Allowance& allowance() const { return *allowance_; }

    std::optional<security::Security> security;
    std::optional<std::uint32_t> root;
    // Bodies are views into the file the caller lent and into each decoded
    // object stream the document keeps (once); they live as long as both.
    // Every entry of these maps is charged to the allowance's memory.
    std::map<std::uint32_t, ByteView> objects;
    std::map<std::uint32_t, std::uint16_t> generations;
    std::set<std::uint32_t> stream_members;
    bool needs_password = false;
    // What the reading of the document itself left out, for the reader.
    std::vector<std::string> notes;

private:
    std::vector<std::shared_ptr<const Bytes>> storage_;
    std::unique_ptr<limits::Allowance> allowance_ = std::make_unique<limits::Allowance>();
};

// Memory one entry of the document's maps keeps (a tree node with its key
// and value): `objects`, `generations` and `stream_members`.
inline constexpr std::uint64_t kObjectEntryBytes = 64;
inline constexpr std::uint64_t kGenerationEntryBytes = 48;
// Decoded size cap of one stream.
inline constexpr std::size_t kStreamCap = 67108864;
// The most a stream body of `encoded` bytes may decode to: no filter read
// here expands more than DEFLATE's 1032 times, and none past the cap.
inline std::uint64_t largest_decode(std::size_t encoded) {
    return std::min<std::uint64_t>(kStreamCap, std::uint64_t{encoded} * 1032);
}
// The work units of one decoded byte: inflating it, and the room it takes
// (zeroed and mapped) before it is written.
inline constexpr std::uint64_t kDecodedByteUnits = 4;
// The room a decode is given: no more than it may need, nor than the work and
// memory left in the allowance.
inline std::uint64_t decode_room(std::uint64_t most, const limits::Allowance& allowance) {
    return std::min({most, allowance.work_left() / kDecodedByteUnits, allowance.memory_left()});
}
// The most items `array_items` returns; a real /W or /Kids array holds a few
// thousand at most.
inline constexpr std::size_t kArrayItemCap = 1u << 20;
// The note for a document whose object streams hold more than is read.
inline constexpr std::string_view kObjectsCutNote =
    "objects: reading cut short (the object streams hold more than I read)";

namespace detail {

// Whether the six bytes "stream" at `pos` stand as the keyword: after PDF
// white space or ">", and followed by PDF white space. A name such as
// /BitstreamVera or a string holding "upstream" is not the keyword.
bool is_stream_keyword(ByteView bytes, std::size_t pos);
// The first keyword "stream" that begins in [from, to); `to` is clamped.
std::optional<std::size_t> find_stream_keyword(ByteView bytes, std::size_t from, std::size_t to);

// PNG row filters with one byte per pixel; `columns` >= 1. Absent, with
// nothing allocated, when the output would exceed `room` (at most the stream
// cap) or a row would be longer than the whole input: data never fills such
// rows, so a parameter that claims them only asks for memory.
std::optional<Bytes> undo_png_predictor(ByteView data, std::size_t columns, std::size_t room = kStreamCap);

// The ASCII filters that some writers (ReportLab by default) put in front of
// FlateDecode. Absent on data they do not read.
std::optional<Bytes> ascii85_decode(ByteView data);
std::optional<Bytes> ascii_hex_decode(ByteView data);

// An unsigned decimal: optional "+", then ASCII digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

inline constexpr std::size_t kObjectStreamMemberCap = 200000;


}  // namespace detail

}  // namespace quorvex::pdf
