// The PDF standard security handler, revisions 2 to 6.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvex/bytes.h"

namespace quorvex::pdf::security {

enum class CryptMethod : std::uint8_t { None = 0, Rc4 = 1, AesV2 = 2, AesV3 = 3 };

// "None", "Rc4", "AesV2", "AesV3".
std::string_view name(CryptMethod method);

struct Security {
    Bytes key;                // file encryption key
    std::int64_t revision = 2;
    CryptMethod method = CryptMethod::None;
};

// dict: the encryption dictionary's bytes; id: first /ID string (may be empty);
// password: the user's text as UTF-8 bytes.
std::optional<Security> open(ByteView dict, ByteView id, ByteView password);

// Nothing only when AES refuses the data.
std::optional<Bytes> decrypt(const Security& security, std::uint32_t num, std::uint16_t gen, ByteView data);

namespace detail {

// The password hash of revision 6 and later (user-password form).
std::array<std::uint8_t, 32> hash_r6(ByteView password, ByteView salt);
// The PDFDocEncoding bytes of a UTF-8 password that holds characters outside
// ASCII; nothing when it is all ASCII, not UTF-8, or has a character that
// PDFDocEncoding cannot write.
std::optional<Bytes> pdfdoc_password(std::string_view utf8);

}  // namespace detail

}  // namespace quorvex::pdf::security
