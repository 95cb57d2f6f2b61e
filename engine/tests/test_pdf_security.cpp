// The standard security handler on hand-made encryption dictionaries: key
// lengths, permissions, metadata, passwords, and which streams an encrypted
// document decrypts. The /U entries are made here by a separate rendering of
// the revision 2-4 key algorithm over the engine's (separately tested) MD5 and
// RC4, so a wrong key length shows as a refused password.
#include <gtest/gtest.h>

#include <string>

#include "crypto.h"
#include "pdf.h"
#include "support.h"

using quorvex::as_bytes;
using quorvex::Bytes;
using quorvex::ByteView;
using quorvex::pdf::Doc;
using namespace quorvex::pdf::security;

namespace {

const std::uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                               0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                               0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s = "<";
    for (auto c : b) s += {d[c >> 4], d[c & 15]};
    return s + ">";
}

struct Made {
    std::string dict;
    Bytes key;
};

// An encryption dictionary whose /U fits the user password `pw` under a key
// of `n` bytes; `entries` are written into the dictionary as they are.
Made make(std::string_view pw, int r, std::size_t n, std::string_view entries, std::string_view id,
          bool metadata_flag = false, std::uint32_t p = 0xFFFFFFFC) {
    Bytes o(32, 0x11);
    Bytes in;
    std::size_t k = std::min<std::size_t>(32, pw.size());
    in.insert(in.end(), pw.begin(), pw.begin() + static_cast<std::ptrdiff_t>(k));
    in.insert(in.end(), kPad, kPad + 32 - k);
    in.insert(in.end(), o.begin(), o.end());
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    in.insert(in.end(), id.begin(), id.end());
    if (metadata_flag) in.insert(in.end(), 4, 0xFF);
    auto h = quorvex::crypto::md5(in);
    Bytes key(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
    for (int i = 0; r >= 3 && i < 50; ++i) {
        h = quorvex::crypto::md5(key);
        key.assign(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(n));
    }
    Bytes u;
    if (r == 2) {
        u = quorvex::crypto::rc4(key, ByteView(kPad, 32));
    } else {
        Bytes seed(kPad, kPad + 32);
        seed.insert(seed.end(), id.begin(), id.end());
        auto s = quorvex::crypto::md5(seed);
        u = quorvex::crypto::rc4(key, s);
        for (int i = 1; i <= 19; ++i) {
            Bytes ki = key;
            for (auto& c : ki) c ^= static_cast<std::uint8_t>(i);
            u = quorvex::crypto::rc4(ki, u);
        }
        u.resize(32, 0);
    }
    std::string dict = "<< /Filter /Standard /R " + std::to_string(r) + " /O " + hex(o) + " /U " + hex(u) + " " +
                       std::string(entries) + " >>";
    return {dict, key};
}

std::optional<Security> open_with(const std::string& dict, std::string_view id, std::string_view pw) {
    return open(as_bytes(dict), as_bytes(id), as_bytes(pw));
}

}  // namespace

TEST(Security, KeyLengthAndMethod) {
    struct Case {
        int r;
        std::string entries;
        std::size_t n;
        CryptMethod method;
    };
    const std::string v4 = "/V 4 /StmF /StdCF /CF << /StdCF << /CFM /V2 /Length ";
    const Case cases[] = {
        {3, "/P -4", 5, CryptMethod::Rc4},
        {3, "/P -4 /Length 128", 16, CryptMethod::Rc4},
        {3, "/P -4 /Length 256", 16, CryptMethod::Rc4},
        {3, "/P -4 /Length 0", 5, CryptMethod::Rc4},
        {3, "/P -4 /Length -64", 5, CryptMethod::Rc4},
        {3, "/P -4 /Length 72.9", 9, CryptMethod::Rc4},
        {2, "/P -4 /Length 128", 5, CryptMethod::Rc4},
        {4, "/P -4 " + v4 + "16 >> >>", 16, CryptMethod::Rc4},
        {4, "/P -4 " + v4 + "128 >> >>", 16, CryptMethod::Rc4},
        {4, "/P -4 " + v4 + "40 >> >>", 16, CryptMethod::Rc4},  // 40 bytes: clamped
        {4, "/P -4 /V 4 /StmF /StdCF /CF << /StdCF << /CFM /AESV2 /Length 16 >> >>", 16, CryptMethod::AesV2},
        {4, "/P -4 /V 4 /StmF /StdCF /CF << /StdCF << /CFM /None >> >> /Length 128", 16, CryptMethod::None},
        {4, "/P -4 /V 4 /Length 128", 16, CryptMethod::None},
        {4, "/P -4 /V 4 /StmF /Other /CF << /StdCF << /CFM /V2 >> >> /Length 96", 12, CryptMethod::None},
        // Streams in the clear: the key length comes from the string filter.
        {4, "/P -4 /V 4 /StmF /Identity /StrF /StdCF /CF << /StdCF << /CFM /AESV2 /Length 16 >> >>", 16,
         CryptMethod::None},
        {4, "/P -4 /V 4 /Length 128 /StmF /Identity /StrF /Identity", 16, CryptMethod::None},
    };
    for (const auto& c : cases) {
        for (std::string pw : {"", "secret"}) {
            auto made = make(pw, c.r, c.n, c.entries, "id-bytes");
            auto sec = open_with(made.dict, "id-bytes", pw);
            ASSERT_TRUE(sec) << made.dict;
            EXPECT_EQ(sec->key, made.key) << made.dict;
            EXPECT_EQ(sec->method, c.method) << made.dict;
            EXPECT_EQ(sec->revision, c.r);
            EXPECT_FALSE(open_with(made.dict, "id-bytes", pw + "x")) << made.dict;
            EXPECT_FALSE(open_with(made.dict, "other-id", pw)) << made.dict;
        }
    }
}

TEST(Security, KeyInputs) {
    // /P in its unsigned form reads as the same permissions.
    auto made = make("", 3, 16, "/P 4294967292 /Length 128", "");
    EXPECT_TRUE(open_with(made.dict, "", ""));
    // /P absent: all bits set.
    made = make("", 3, 16, "/Length 128", "", false, 0xFFFFFFFF);
    EXPECT_TRUE(open_with(made.dict, "", ""));
    // Unencrypted metadata changes the key at revision 4 only.
    const std::string v4 = "/P -4 /V 4 /StmF /StdCF /CF << /StdCF << /CFM /V2 /Length 16 >> >> /EncryptMetadata false";
    EXPECT_TRUE(open_with(make("", 4, 16, v4, "", true).dict, "", ""));
    EXPECT_FALSE(open_with(make("", 4, 16, v4, "", false).dict, "", ""));
    EXPECT_TRUE(open_with(make("", 3, 16, "/P -4 /Length 128 /EncryptMetadata false", "", false).dict, "", ""));
    // Only the first 32 password bytes count.
    std::string pw32(32, 'p');
    made = make(pw32, 3, 16, "/P -4 /Length 128", "");
    EXPECT_TRUE(open_with(made.dict, "", pw32 + "more"));
    EXPECT_FALSE(open_with(made.dict, "", pw32.substr(0, 31)));
}

TEST(Security, NonAsciiPasswordsAtRevisionsUpToFour) {
    // The file holds the Latin-1 bytes; the user types UTF-8.
    auto made = make("h\xF4tel", 3, 16, "/P -4 /Length 128", "");
    EXPECT_TRUE(open_with(made.dict, "", "h\xC3\xB4tel"));
    EXPECT_TRUE(open_with(made.dict, "", "h\xF4tel"));
    EXPECT_FALSE(open_with(made.dict, "", "hotel"));
    made = make("\x80\xA0", 2, 5, "/P -4", "");  // bullet, euro sign
    EXPECT_TRUE(open_with(made.dict, "", "\xE2\x80\xA2\xE2\x82\xAC"));

    using detail::pdfdoc_password;
    EXPECT_EQ(pdfdoc_password("h\xC3\xB4tel"), (Bytes{'h', 0xF4, 't', 'e', 'l'}));
    EXPECT_FALSE(pdfdoc_password("hotel"));                // nothing to retry
    EXPECT_FALSE(pdfdoc_password("\xE4\xB8\xAD"));         // no PDFDocEncoding byte
    EXPECT_FALSE(pdfdoc_password("h\xF4tel"));             // not UTF-8
}

// Revisions 5 and 6 keep the password as UTF-8 bytes, used as typed: the
// PDFDocEncoding retry of the older revisions would open a file whose
// password was stored as Latin-1 with the UTF-8 text of the same letters.
TEST(Security, NonAsciiPasswordsAtRevisionsFiveAndSixAreUsedAsTyped) {
    const Bytes file_key(32, 0x5A);
    const std::string salts = "vsaltxyzksaltxyz";  // validation salt, key salt
    auto made = [&](int r, std::string_view pw) {
        auto hash = [&](ByteView salt) {
            if (r == 6) return detail::hash_r6(as_bytes(pw), salt);
            Bytes m(pw.begin(), pw.end());
            m.insert(m.end(), salt.begin(), salt.end());
            return quorvex::crypto::sha256(m);
        };
        auto check = hash(as_bytes(salts).first(8));
        Bytes u(check.begin(), check.end());
        u.insert(u.end(), salts.begin(), salts.end());
        auto intermediate = hash(as_bytes(salts).subspan(8, 8));
        auto aes = quorvex::crypto::Aes::create(ByteView(intermediate.data(), intermediate.size()));
        Bytes ue = aes->cbc_encrypt_nopad(quorvex::crypto::Block{}, file_key);
        return "<< /Filter /Standard /V 5 /R " + std::to_string(r) + " /Length 256 /P -4 /O " + hex(Bytes(48, 1)) +
               " /U " + hex(u) + " /UE " + hex(ue) + " /OE " + hex(Bytes(32, 2)) + " >>";
    };
    const std::string latin1 = "h\xF4tel", utf8 = "h\xC3\xB4tel";
    for (int r : {5, 6}) {
        const std::string stored_latin1 = made(r, latin1), stored_utf8 = made(r, utf8);
        auto typed_utf8 = open_with(stored_utf8, "", utf8);
        ASSERT_TRUE(typed_utf8) << "revision " << r;
        EXPECT_EQ(typed_utf8->key, file_key) << "revision " << r;
        EXPECT_EQ(typed_utf8->revision, r);
        EXPECT_FALSE(open_with(stored_utf8, "", latin1)) << "revision " << r;
        // No retry with the PDFDocEncoding bytes of what was typed.
        ASSERT_TRUE(detail::pdfdoc_password(utf8));
        EXPECT_FALSE(open_with(stored_latin1, "", utf8)) << "revision " << r;
        EXPECT_TRUE(open_with(stored_latin1, "", latin1)) << "revision " << r;
    }
}

// The revision 6 hash runs as many rounds as the file's entries make it
// (64 to 288), each over 64 copies of the password and the last digest: the
// reading's allowance pays for every round. (Found by the meter's fuzz
// target: a file of 852 bytes spent a quarter of a second uncounted.)
TEST(Security, TheRevision6HashIsPaidForByTheReading) {
    quorvex::limits::Allowance allowance(quorvex::limits::Limits::production(), 0);
    quorvex::limits::Charging charging(allowance);
    const std::string password = "Ledger-4417";
    detail::hash_r6(as_bytes(password), as_bytes(std::string("saltsalt")));
    // At least 64 rounds over 64 copies of the password and a 32-byte digest.
    EXPECT_GE(allowance.work_spent(), std::uint64_t{64} * 64 * (password.size() + 32));
}

TEST(Security, RefusedDictionaries) {
    auto made = make("", 3, 5, "/P -4", "");
    std::string no_u = made.dict.substr(0, made.dict.find("/U")) + ">>";
    EXPECT_FALSE(open_with(no_u, "", ""));
    std::string other = made.dict;
    other.replace(other.find("/Standard"), 9, "/Adobe.PPKLite");
    EXPECT_FALSE(open_with(other, "", ""));
    std::string short_u = "<< /Filter /Standard /V 5 /R 6 /O <00> /U <" + std::string(94, '0') + "> /UE <" +
                          std::string(64, '0') + "> >>";
    EXPECT_FALSE(open_with(short_u, "", ""));
}

TEST(Security, DecryptEdges) {
    Security aes{Bytes(16, 7), 4, CryptMethod::AesV2};
    EXPECT_FALSE(decrypt(aes, 1, 0, Bytes(16, 0)));
    auto one = decrypt(aes, 1, 0, Bytes(32, 0));
    ASSERT_TRUE(one);
    EXPECT_LE(one->size(), 16u);
    // A short file key makes an AES key of a length AES does not take.
    EXPECT_FALSE(decrypt(Security{Bytes(5, 1), 4, CryptMethod::AesV2}, 1, 0, Bytes(48, 0)));
    EXPECT_FALSE(decrypt(Security{Bytes(5, 1), 4, CryptMethod::AesV3}, 1, 0, Bytes(48, 0)));
    EXPECT_EQ(decrypt(Security{{}, 4, CryptMethod::None}, 1, 0, as_bytes("abc")), (Bytes{'a', 'b', 'c'}));
    // RC4 is its own inverse under the same object key.
    Security rc4{Bytes(5, 3), 2, CryptMethod::Rc4};
    auto enc = decrypt(rc4, 70000, 2, as_bytes("plain text"));
    EXPECT_NE(*enc, (Bytes(as_bytes("plain text").begin(), as_bytes("plain text").end())));
    EXPECT_EQ(decrypt(rc4, 70000, 2, *enc), (Bytes(as_bytes("plain text").begin(), as_bytes("plain text").end())));
    EXPECT_EQ(name(CryptMethod::None), "None");
    EXPECT_EQ(name(CryptMethod::Rc4), "Rc4");
    EXPECT_EQ(name(CryptMethod::AesV2), "AesV2");
    EXPECT_EQ(name(CryptMethod::AesV3), "AesV3");
}

TEST(Security, EncryptedDocumentDecryptsStreamsOnly) {
    auto made = make("", 3, 16, "/P -4 /Length 128", "ID");
    Security sec{made.key, 3, CryptMethod::Rc4};
    auto encrypt = [&](std::uint32_t num, std::string_view plain) {
        auto e = decrypt(sec, num, 0, as_bytes(plain));
        return std::string(e->begin(), e->end());
    };
    // Object 11 holds members 12 (a stream dictionary with its data, which
    // is not decrypted a second time) and 13.
    std::string member12 = "<< /Length 5 >> stream\nclear\nendstream";
    std::string header = "12 0 13 " + std::to_string(member12.size()) + " ";
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R /T (raw string) >>");
    w.object(9, made.dict);
    w.stream(10, "", encrypt(10, "page content"));
    w.stream(11, "/Type /ObjStm /N 2 /First " + std::to_string(header.size()),
             encrypt(11, header + member12 + "(member)"));
    w.stream(14, "/Type /XRef", "xref data");
    std::string file = w.finish("/Root 1 0 R /Encrypt 9 0 R /ID [(ID) (ID)]");

    Doc doc = Doc::parse_with_password(as_bytes(file), "");
    ASSERT_TRUE(doc.security);
    EXPECT_FALSE(doc.needs_password);
    EXPECT_EQ(doc.security->key, made.key);
    auto str = [](const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<absent>"; };
    EXPECT_EQ(str(doc.stream(10)), "page content");
    EXPECT_EQ(str(doc.stream(12)), "clear");
    EXPECT_EQ(std::string(quorvex::as_chars(*doc.get(13))), "(member)");
    EXPECT_EQ(str(doc.stream(14)), "xref data");
    EXPECT_NE(std::string(quorvex::as_chars(*doc.get(1))).find("(raw string)"), std::string::npos);

    // The same dictionary written in place in the trailer.
    std::string inline_file = w.finish("/Root 1 0 R /Encrypt " + made.dict + " /ID [(ID) (ID)]");
    Doc inline_doc = Doc::parse_with_password(as_bytes(inline_file), "");
    ASSERT_TRUE(inline_doc.security);
    EXPECT_EQ(str(inline_doc.stream(10)), "page content");

    Doc wrong = Doc::parse_with_password(as_bytes(file), "guess");
    EXPECT_TRUE(wrong.needs_password);
    EXPECT_FALSE(wrong.security);
    EXPECT_TRUE(wrong.stream_members.empty());  // the object stream cannot be read
}
