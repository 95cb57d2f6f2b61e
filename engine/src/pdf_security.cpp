// The standard security handler: opens a document with the user password and
// decrypts its streams.
//
// Only the user password is tried; the owner entries serve as key material
// at revisions 2 to 4 and are otherwise never read. Strings are never
// decrypted, only streams. A failure of any kind gives nothing, so a wrong
// password and an unsupported handler read the same to the caller.
#include "pdf_security.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "crypto.h"
#include "pdf.h"
#include "unicode.h"
#include "util.h"

namespace quorvex::pdf::security {

namespace {

constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

template <std::size_t N>
ByteView view(const std::array<std::uint8_t, N>& a) {
    return ByteView(a.data(), a.size());
}

std::optional<Bytes> string_entry(ByteView dict, std::string_view key) {
    auto v = dict_value(dict, key);
    if (!v) return std::nullopt;
    return string_bytes(*v);
}

// Key length in bits from a crypt filter's /Length: bits from 41 up, bytes below.
std::int64_t crypt_filter_bits(std::int64_t n) {
    if (n >= 41) return n;
    return util::checked_mul<std::int64_t>(n, 8).value_or(std::numeric_limits<std::int64_t>::min());
}

// The crypt filter dictionary named by `entry` (/StmF or /StrF), unless the
// name is absent or Identity or the filter is missing.
std::optional<ByteView> crypt_filter(ByteView dict, std::string_view entry) {
    auto name = dict_name(dict, entry).value_or("Identity");
    if (name == "Identity") return std::nullopt;
    auto cf = dict_value(dict, "/CF");
    if (!cf) return std::nullopt;
    return dict_value(*cf, "/" + name);
}

struct Params {
    ByteView dict;
    Bytes o, u;
    std::int64_t revision = 2;
    std::uint32_t p = 0xFFFFFFFFu;
    std::int64_t bits = 40;
    bool encrypt_metadata = true;
    ByteView id;
};

// Revisions 2 to 4: the file key from the password, checked against /U.
std::optional<Bytes> key_r4(const Params& in, ByteView password) {
    std::size_t n = 5;
    if (in.revision != 2) n = static_cast<std::size_t>(std::clamp<std::int64_t>(in.bits / 8, 5, 16));
    Bytes input;
    std::size_t pw = std::min<std::size_t>(32, password.size());
    append(input, password.first(pw));
    append(input, view(kPadding).first(32 - pw));
    append(input, ByteView(in.o).first(std::min<std::size_t>(32, in.o.size())));
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(in.p >> (8 * i)));
    append(input, in.id);
    if (in.revision == 4 && !in.encrypt_metadata) input.insert(input.end(), 4, 0xFF);

    auto digest = crypto::md5(input);
    Bytes key(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n));
    if (in.revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            digest = crypto::md5(key);
            key.assign(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    if (in.revision == 2) {
        if (in.u.size() < 32) return std::nullopt;
        Bytes x = crypto::rc4(key, view(kPadding));
        if (!std::equal(x.begin(), x.end(), in.u.begin())) return std::nullopt;
        return key;
    }
    if (in.u.size() < 16) return std::nullopt;
    Bytes seed(kPadding.begin(), kPadding.end());
    append(seed, in.id);
    auto h = crypto::md5(seed);
    Bytes x = crypto::rc4(key, view(h));
    Bytes k(n);
    for (std::uint8_t i = 1; i <= 19; ++i) {
        for (std::size_t j = 0; j < n; ++j) k[j] = key[j] ^ i;
        x = crypto::rc4(k, x);
    }
    if (!std::equal(x.begin(), x.begin() + 16, in.u.begin())) return std::nullopt;
    return key;
}

// Revisions 5 and later: the file key from the password and /UE.
std::optional<Bytes> key_r6(const Params& in, ByteView password) {
    if (in.u.size() < 48) return std::nullopt;
    password = password.first(std::min<std::size_t>(127, password.size()));
    ByteView u(in.u);
    auto hash = [&](ByteView salt) {
        if (in.revision == 5) {
            Bytes m(password.begin(), password.end());
            append(m, salt);
            return crypto::sha256(m);
        }
        return detail::hash_r6(password, salt);
    };
    auto check = hash(u.subspan(32, 8));
    if (!std::equal(check.begin(), check.end(), u.begin())) return std::nullopt;
    auto intermediate = hash(u.subspan(40, 8));
    auto ue = string_entry(in.dict, "/UE");
    if (!ue || ue->size() < 32) return std::nullopt;
    auto aes = crypto::Aes::create(view(intermediate));
    if (!aes) return std::nullopt;
    crypto::Block iv{};
    return aes->cbc_decrypt(iv, ByteView(*ue).first(32));
}

}  // namespace

namespace detail {

std::array<std::uint8_t, 32> hash_r6(ByteView password, ByteView salt) {
    Bytes m(password.begin(), password.end());
    append(m, salt);
    auto first = crypto::sha256(m);
    Bytes k(first.begin(), first.end());
    for (unsigned round = 1;; ++round) {
        Bytes once(password.begin(), password.end());
        append(once, k);
        // Each round encrypts and hashes 64 copies of the password and the
        // last digest; how many rounds run depends on the file's entries, so
        // each is charged to the allowance of the reading (two units a
        // byte). Never more than 288 rounds, so the hash always finishes:
        // a spent allowance cuts the reading short after it.
        limits::charge(2 * std::uint64_t{64} * once.size());
        Bytes k1;
        k1.reserve(once.size() * 64);
        for (int i = 0; i < 64; ++i) append(k1, once);
        auto aes = crypto::Aes::create(ByteView(k).first(16));
        crypto::Block iv;
        std::copy_n(k.begin() + 16, 16, iv.begin());
        Bytes e = aes->cbc_encrypt_nopad(iv, k1);
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[static_cast<std::size_t>(i)];
        switch (sum % 3) {
            case 0: {
                auto d = crypto::sha256(e);
                k.assign(d.begin(), d.end());
                break;
            }
            case 1: k = crypto::sha512_core(e, crypto::kSha384Initial, 48); break;
            default: k = crypto::sha512_core(e, crypto::kSha512Initial, 64); break;
        }
        // Ends by round 288 at the latest: every byte is at most 255.
        if (round >= 64 && e.back() <= round - 32) break;
    }
    std::array<std::uint8_t, 32> out;
    std::copy_n(k.begin(), 32, out.begin());
    return out;
}

std::optional<Bytes> pdfdoc_password(std::string_view utf8) {
    if (!util::valid_utf8(utf8)) return std::nullopt;
    // Code points with a byte of their own in PDFDocEncoding outside the
    // ranges that map one to one.
    static constexpr std::pair<char32_t, std::uint8_t> kSpecial[] = {
        {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
        {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
        {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
        {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
        {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
        {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
        {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0}};
    Bytes out;
    bool non_ascii = false;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = unicode::next(utf8, i);
        if (cp < 0x80) {
            out.push_back(static_cast<std::uint8_t>(cp));
            continue;
        }
        non_ascii = true;
        if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) {
            out.push_back(static_cast<std::uint8_t>(cp));
            continue;
        }
        auto it = std::find_if(std::begin(kSpecial), std::end(kSpecial), [&](auto& e) { return e.first == cp; });
        if (it == std::end(kSpecial)) return std::nullopt;
        out.push_back(it->second);
    }
    if (!non_ascii) return std::nullopt;
    return out;
}

}  // namespace detail

std::string_view name(CryptMethod method) {
    switch (method) {
        case CryptMethod::None: return "None";
        case CryptMethod::Rc4: return "Rc4";
        case CryptMethod::AesV2: return "AesV2";
        case CryptMethod::AesV3: return "AesV3";
    }
    return "None";
}

std::optional<Security> open(ByteView dict, ByteView id, ByteView password) {
    auto filter = dict_value(dict, "/Filter");
    if (!filter || as_chars(*filter) != "/Standard") return std::nullopt;
    bool v4 = dict_int(dict, "/V").value_or(0) >= 4;
    Params in;
    in.dict = dict;
    in.id = id;
    in.revision = dict_int(dict, "/R").value_or(2);
    auto o = string_entry(dict, "/O");
    auto u = string_entry(dict, "/U");
    if (!o || !u) return std::nullopt;
    in.o = std::move(*o);
    in.u = std::move(*u);
    if (auto p = dict_int(dict, "/P")) in.p = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*p));
    in.bits = dict_int(dict, "/Length").value_or(40);

    CryptMethod method = CryptMethod::Rc4;
    if (v4) {
        method = CryptMethod::None;
        auto cf = crypt_filter(dict, "/StmF");
        if (cf) {
            auto cfm = dict_name(*cf, "/CFM");
            if (cfm == "V2") method = CryptMethod::Rc4;
            else if (cfm == "AESV2") method = CryptMethod::AesV2;
            else if (cfm == "AESV3") method = CryptMethod::AesV3;
            if (auto n = dict_int(*cf, "/Length")) in.bits = crypt_filter_bits(*n);
        } else if (auto strf = crypt_filter(dict, "/StrF")) {
            // Streams in the clear still leave the key to the string filter:
            // without its length the password check would fail.
            if (auto n = dict_int(*strf, "/Length")) in.bits = crypt_filter_bits(*n);
        }
    }
    auto em = dict_value(dict, "/EncryptMetadata");
    in.encrypt_metadata = !(em && as_chars(*em) == "false");

    if (in.revision > 4) {
        auto key = key_r6(in, password);
        if (!key) return std::nullopt;
        if (!(v4 && method == CryptMethod::None)) method = CryptMethod::AesV3;
        return Security{std::move(*key), in.revision, method};
    }
    auto key = key_r4(in, password);
    if (!key) {
        // These revisions keep the password in PDFDocEncoding, not UTF-8.
        if (auto alt = detail::pdfdoc_password(as_chars(password))) key = key_r4(in, *alt);
    }
    if (!key) return std::nullopt;
    return Security{std::move(*key), in.revision, method};
}

std::optional<Bytes> decrypt(const Security& security, std::uint32_t num, std::uint16_t gen, ByteView data) {
    switch (security.method) {
        case CryptMethod::None: return Bytes(data.begin(), data.end());
        case CryptMethod::AesV3: return crypto::aes_cbc_pdf_decrypt(security.key, data);
        case CryptMethod::Rc4:
        case CryptMethod::AesV2: break;
    }
    Bytes input = security.key;
    for (int i = 0; i < 3; ++i) input.push_back(static_cast<std::uint8_t>(num >> (8 * i)));
    input.push_back(static_cast<std::uint8_t>(gen));
    input.push_back(static_cast<std::uint8_t>(gen >> 8));
    if (security.method == CryptMethod::AesV2) append(input, as_bytes("sAlT"));
    auto digest = crypto::md5(input);
    std::size_t len = std::min<std::size_t>(security.key.size() + 5, 16);
    ByteView object_key(digest.data(), len);
    if (security.method == CryptMethod::Rc4) return crypto::rc4(object_key, data);
    return crypto::aes_cbc_pdf_decrypt(object_key, data);
}

}  // namespace quorvex::pdf::security
