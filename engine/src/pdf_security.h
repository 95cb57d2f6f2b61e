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

}  // namespace quorvex::pdf::security
