// The document reader against qpdf (a test-only oracle): page order, decoded
// stream bytes and the file key, on the sample statements, on the encrypted
// files of the corpus, and on variants that qpdf writes from the samples at
// test time (object streams, every encryption revision, damaged offsets).
// The corpus's malformed files are read in full and must simply not fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "pdf.h"
#include "support.h"
#include "text.h"

#ifdef SORVANE_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace fs = std::filesystem;
using quorvex::as_bytes;
using quorvex::as_chars;
using quorvex::Bytes;
using quorvex::pdf::Doc;
using sorvane_test::run_command;
using sorvane_test::shell_quote;

namespace {

// Is true only when the JSON reader was built in and a `qpdf` command runs and exits with status
// 0.
bool have_qpdf() {
#ifndef SORVANE_HAVE_JSON
    return false;  // its answers are read from its JSON output
#endif
    // The probe runs once per test process; later calls reuse the cached answer.
    static const bool ok = run_command("qpdf --version >/dev/null 2>&1").status == 0;
    return ok;
}

// Decodes base64 by gathering 6 bits per character and emitting a byte whenever 8 or more are
// held; '=' padding, line breaks and any other character outside the alphabet are skipped.
Bytes base64(std::string_view in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = val(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The top 8 of the bits held form the byte; the lower bits stay in `acc` for the next
            // one, so after "QQ" (12 bits) one byte 0x41 is out and 4 bits wait.
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Reads hex digits two at a time; a trailing odd digit is dropped, and a non-hex pair makes
// `std::stoi` throw.
Bytes unhex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// The password and file path are shell-quoted, `args` is passed as given, and stderr is discarded
// so only qpdf's standard output comes back.
std::string qpdf(const fs::path& file, std::string_view password, const std::string& args) {
    return run_command("qpdf --password=" + shell_quote(password) + " " + args + " " + shell_quote(file.string()) +
                       " 2>/dev/null")
        .out;
}

// What qpdf reads from a file with a password.
struct Oracle {
    // Page object numbers in qpdf's order.
    std::vector<std::uint32_t> pages;
    // Set only when qpdf reports the file as encrypted and gives its key as a string.
    std::optional<Bytes> key;
    std::map<std::uint32_t, Bytes> streams;  // streams qpdf decoded in full
};

// Asks qpdf for its JSON view of pages, encryption and objects, with stream data inline and
// decoded where it can, plus the file key; without the JSON reader it returns an empty oracle.
Oracle ask_qpdf(const fs::path& file, std::string_view password) {
    Oracle o;
#ifdef SORVANE_HAVE_JSON
    std::string json = qpdf(file, password,
                            "--json=2 --json-key=pages --json-key=encrypt --json-key=qpdf --json-stream-data=inline "
                            "--decode-level=generalized --show-encryption-key");
    // Parsing with exceptions off yields a discarded value on bad output, which is reported as a
    // test failure instead of aborting the run.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.contains("qpdf")) {
        ADD_FAILURE() << "qpdf gave no JSON for " << file;
        return o;
    }
    // Each page's "object" is a reference string; `std::stoul` reads its leading object number and
    // stops at the first space.
    for (auto& page : doc["pages"]) o.pages.push_back(static_cast<std::uint32_t>(std::stoul(page["object"].get<std::string>())));
    auto& enc = doc["encrypt"];
    if (enc["encrypted"].get<bool>() && enc["parameters"]["key"].is_string())
        o.key = unhex(enc["parameters"]["key"].get<std::string>());
    // The second element of the "qpdf" array holds the objects keyed "obj:" plus the reference;
    // other keys, and objects that are not streams, are passed over.
    for (auto& [key, obj] : doc["qpdf"][1].items()) {
        if (key.rfind("obj:", 0) != 0 || !obj.contains("stream")) continue;
        auto& st = obj["stream"];
        // A /Filter still in the dictionary means qpdf left the data encoded, so only streams it
        // decoded in full are kept for comparison.
        if (!st.contains("data") || st["dict"].contains("/Filter")) continue;
        o.streams[static_cast<std::uint32_t>(std::stoul(key.substr(4)))] = base64(st["data"].get<std::string>());
    }
#else
    (void)file, (void)password;
#endif
    return o;
}

// Streams whose decoding ours and qpdf's share: no filter, or FlateDecode
// alone with byte-wide PNG predictors at most.
bool comparable(quorvex::ByteView body) {
    using quorvex::pdf::dict_value;
    auto filter = dict_value(body, "/Filter");
    if (filter) {
        std::string f(as_chars(*filter));
        // The three spellings the sample files use; any other way of writing a lone FlateDecode is
        // treated as not comparable.
        if (f != "/FlateDecode" && f != "[/FlateDecode]" && f != "[ /FlateDecode ]") return false;
    }
    if (auto parms = dict_value(body, "/DecodeParms")) {
        auto colors = quorvex::pdf::dict_int(*parms, "/Colors").value_or(1);
        auto bpc = quorvex::pdf::dict_int(*parms, "/BitsPerComponent").value_or(8);
        auto pred = quorvex::pdf::dict_int(*parms, "/Predictor").value_or(1);
        // Predictors of 10 and above are the PNG ones; with one 8-bit colour each pixel is one
        // byte wide.
        if (colors != 1 || bpc != 8 || (pred > 1 && pred < 10)) return false;
    }
    return true;
}

// Counts of what was compared, printed by `report` so a run shows how much was checked against
// qpdf.
struct Tally {
    int files = 0, streams = 0, keys = 0, pages = 0;
};

// Our reading of `file` with `password` must agree with qpdf's.
void compare(const fs::path& file, std::string_view password, Tally& tally, const fs::path* oracle_file = nullptr) {
    SCOPED_TRACE(file.string() + " with password '" + std::string(password) + "'");
    Bytes bytes = sorvane_test::read_file(file);
    Doc doc = Doc::parse_with_password(bytes, password);
    // The ASSERT ends only this call, so a file our reader cannot open stops just its own
    // comparison.
    ASSERT_FALSE(doc.needs_password);
    Oracle o = ask_qpdf(oracle_file ? *oracle_file : file, password);
    ++tally.files;
    // A key is checked only when qpdf gives one; a file qpdf reads as unencrypted skips the key
    // check.
    if (o.key) {
        ASSERT_TRUE(doc.security);
        EXPECT_EQ(doc.security->key, *o.key);
        ++tally.keys;
    }
    EXPECT_EQ(quorvex::text::pages(doc), o.pages);
    tally.pages += static_cast<int>(o.pages.size());
    for (auto& [num, data] : o.streams) {
        auto body = doc.get(num);
        if (!body) {
            ADD_FAILURE() << "object " << num << " is missing";
            continue;
        }
        if (!comparable(*body)) continue;
        auto ours = doc.stream(num);
        // An AES stream holding only its initialisation vector gives nothing
        // here (qpdf reads it as empty).
        if (!ours && data.empty() && doc.security && body->size() < 64) continue;
        if (!ours) {
            ADD_FAILURE() << "object " << num << " gives nothing";
            continue;
        }
        // Byte-for-byte equality; the message gives both sizes so a truncated or padded result
        // shows at once.
        EXPECT_TRUE(*ours == data) << "object " << num << ": " << ours->size() << " bytes, qpdf " << data.size();
        ++tally.streams;
    }
}

void report(const char* what, const Tally& t) {
    std::cout << what << ": " << t.files << " files, " << t.pages << " pages, " << t.streams
              << " streams and " << t.keys << " file keys compared with qpdf\n";
}

// Same bytes with every cross-reference offset wrong: a comment pushed in
// after the header line, and startxref pointing nowhere.
fs::path damage_offsets(const fs::path& in, const fs::path& dir) {
    // Inserting a line right after the header line shifts every later byte, so each
    // cross-reference offset misses its object.
    std::string s = sorvane_test::read_text(in);
    s.insert(s.find('\n') + 1, "% shifted by a comment that no offset knows about\n");
    // Ten characters past "startxref" is past the keyword and its line break; the number up to the
    // next line break becomes 17.
    if (auto at = s.rfind("startxref"); at != std::string::npos) s.replace(at + 10, s.find('\n', at + 10) - at - 10, "17");
    fs::path out = dir / (in.stem().string() + "-damaged.pdf");
    sorvane_test::write_file(out, s);
    return out;
}

// Declares `shared` in the test's own scope and skips the test when the shared directory, qpdf or
// the JSON reader is not there.
#define NEED_ORACLES()                                  \
    auto shared = sorvane_test::shared_dir();           \
    if (!shared) GTEST_SKIP() << "../shared is absent"; \
    if (!have_qpdf()) GTEST_SKIP() << "qpdf or a JSON reader is missing"

}  // namespace

TEST(QpdfOracle, SampleStatements) {
    NEED_ORACLES();
    Tally t;
    for (auto& e : fs::directory_iterator(*shared / "samples")) {
        if (e.path().extension() != ".pdf") continue;
        // Only samples whose names hold "r6-user" carry a user password; the rest open with an
        // empty one.
        std::string pw = e.path().filename().string().find("r6-user") != std::string::npos ? "Ledger-4417" : "";
        compare(e.path(), pw, t);
    }
    report("samples", t);
    EXPECT_GT(t.streams, 0);
}

TEST(QpdfOracle, VariantsWrittenByQpdf) {
    NEED_ORACLES();
    fs::path dir = sorvane_test::temp_dir("sorvane-qpdf");
    const fs::path sources[] = {*shared / "samples/rl-helv-closing-under-oldest.pdf",
                                *shared / "samples/chrome-libnarrow-12p.pdf"};
    struct Variant {
        std::string name, args, user;
        bool every_source;  // also made from the long statement
    };
    // Needed for the 40-bit and RC4 variants.
    const std::string weak = "--allow-weak-crypto ";
    const Variant variants[] = {
        {"objstm", "--object-streams=generate", "", true},
        {"r2", weak + "--encrypt '' owner 40 --", "", false},
        {"r2-user", weak + "--encrypt user owner 40 --", "user", false},
        {"r3", weak + "--encrypt '' owner 128 --use-aes=n --", "", false},
        {"r3-user", weak + "--encrypt user owner 128 --use-aes=n -- --object-streams=generate", "user", false},
        {"r4-rc4", weak + "--encrypt user owner 128 --use-aes=n --force-V4 --", "user", false},
        {"r4-aes", "--encrypt '' owner 128 --use-aes=y -- --object-streams=generate", "", true},
        {"r4-aes-user", "--encrypt user owner 128 --use-aes=y --cleartext-metadata --", "user", false},
        {"r5-user", "--encrypt user owner 256 --force-R5 -- --object-streams=generate", "user", false},
        {"r6", "--encrypt '' owner 256 --", "", false},
        {"r6-user", "--encrypt user owner 256 -- --object-streams=generate", "user", true},
    };
    Tally t;
    bool first_source = true;
    for (auto& src : sources) {
        for (auto& v : variants) {
            // The second source only gets the variants marked `every_source`, keeping the run
            // short.
            if (!first_source && !v.every_source) continue;
            fs::path out = dir / (src.stem().string() + "-" + v.name + ".pdf");
            int rc = run_command("qpdf " + v.args + " " + shell_quote(src.string()) + " " + shell_quote(out.string()) +
                                 " 2>&1")
                         .status;
            // qpdf exits with 3 when it finishes with warnings; that file is still compared.
            ASSERT_TRUE(rc == 0 || rc == 3) << v.name;
            compare(out, v.user, t);
            // Damaged offsets read the same as sound ones.
            if (first_source) compare(damage_offsets(out, dir), v.user, t, &out);
            // Unencrypted variants have no passwords to refuse.
            if (v.args.find("--encrypt") == std::string::npos) continue;
            // Only the user password opens: not the owner's, not a guess.
            Bytes bytes = sorvane_test::read_file(out);
            // The owner password must not open the file here, nor must a guess.
            for (std::string wrong : {"owner", "wrong-password-42"}) {
                Doc doc = Doc::parse_with_password(bytes, wrong);
                EXPECT_TRUE(doc.needs_password) << out << " with " << wrong;
                EXPECT_FALSE(doc.security);
            }
        }
        first_source = false;
    }
    report("qpdf-written variants", t);
    fs::remove_all(dir);
}

TEST(QpdfOracle, EncryptionDictionaryInPlace) {
    NEED_ORACLES();
    fs::path dir = sorvane_test::temp_dir("sorvane-qpdf");
    fs::path out = dir / "r3.pdf";
    // Object streams are disabled so the encryption dictionary is an ordinary object that
    // `doc.get` can return as text.
    ASSERT_EQ(run_command("qpdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n -- --object-streams=disable " +
                          shell_quote((*shared / "samples/rl-helv-closing-under-oldest.pdf").string()) + " " +
                          shell_quote(out.string()))
                  .status,
              0);
    std::string file = sorvane_test::read_text(out);
    Doc doc = Doc::parse_with_password(as_bytes(file), "user");
    ASSERT_TRUE(doc.security);
    // Move the referenced dictionary into the trailer itself.
    auto at = file.rfind("/Encrypt ");
    auto ref_end = file.find(" R", at) + 2;
    auto num = static_cast<std::uint32_t>(std::stoul(file.substr(at + 9)));
    std::string dict(as_chars(*doc.get(num)));
    std::string inlined = file;
    inlined.replace(at, ref_end - at, "/Encrypt " + dict);
    Doc moved = Doc::parse_with_password(as_bytes(inlined), "user");
    ASSERT_TRUE(moved.security);
    EXPECT_EQ(moved.security->key, doc.security->key);
    // Every page's content stream must decrypt to the same bytes with the dictionary in place as
    // with it referenced.
    for (auto page : quorvex::text::pages(doc)) {
        // Each page in this sample is taken to have a single reference as /Contents.
        auto contents = quorvex::pdf::parse_ref(*quorvex::pdf::dict_value(*doc.get(page), "/Contents"));
        ASSERT_TRUE(contents);
        auto a = doc.stream(*contents), b = moved.stream(*contents);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
    }
    // Moving the dictionary inline does not lose the password check: an empty password is still
    // refused.
    EXPECT_TRUE(Doc::parse_with_password(as_bytes(inlined), "").needs_password);
    fs::remove_all(dir);
}

TEST(QpdfOracle, CorpusEncryptedFiles) {
    NEED_ORACLES();
    fs::path enc = *shared / "pdf-corpus/encrypted";
    // The user passwords the corpus gives; qpdf agrees with each.
    const std::pair<const char*, const char*> opens[] = {
        {"qpdf/enc-R2,V1.pdf", ""},
        {"qpdf/enc-R2,V1,O=master.pdf", ""},
        {"qpdf/enc-R2,V1,U=view,O=master.pdf", "view"},
        {"qpdf/enc-R3,V2.pdf", ""},
        {"qpdf/enc-R3,V2,U=view,O=view.pdf", "view"},
        {"qpdf/enc-R3,V2,U=view,O=master.pdf", "view"},
        {"qpdf/enc-long-password.pdf", "asdf asdf asdf asdf asdf asdf qwer"},
        {"qpdf/enc-long-password.pdf", "asdf asdf asdf asdf asdf asdf qw"},
        {"qpdf/enc-XI-R6,V5,O=master.pdf", ""},
        {"qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "view"},
        {"qpdf/enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", "view"},
        {"qpdf/c-r2.pdf", "user1"},
        {"qpdf/c-r3.pdf", "user2"},
        {"qpdf/c-r5-in.pdf", "user3"},
        {"qpdf/c-r6-in.pdf", "user4"},
        {"qpdf/short-O-U.pdf", "19723102477"},
        {"qpdf/V4-aes.pdf", ""},
        {"qpdf/20-pages.pdf", "user"},
        {"qpdf/metadata-crypt-filter.pdf", ""},
        {"pdfium/encrypted_hello_world_r2.pdf", "h\xC3\xB4tel"},  // typed as UTF-8, stored as Latin-1
        {"pdfium/encrypted_hello_world_r5.pdf", "h\xC3\xB4tel"},
        {"pdfium/encrypted_hello_world_r6.pdf", "h\xC3\xB4tel"},
        {"pdfium/encrypted.pdf", "1234"},
        {"pdfium/bug_644.pdf", "a"},
        {"pdfjs/issue3371.pdf", "ELXRTQWS"},
        {"pdfjs/issue6010_1.pdf", "abc"},
        {"pdfjs/saslprep-r6.pdf", "SaSLprep"},
        {"pdfjs/pr6531_1.pdf", "asdfasdf"},
        {"pdfjs/auth-event-ef-open.pdf", "000000"},
        {"pdfjs/bug900822.pdf", ""},
        {"pdfjs/issue9972-1.pdf", ""},
        {"pdfjs/secHandler.pdf", ""},
    };
    Tally t;
    // Each file must open with its listed password and agree with qpdf.
    for (auto& [name, pw] : opens) compare(enc / name, pw, t);
    report("corpus encrypted files", t);

    // Refused: wrong passwords everywhere; the owner password alone; the
    // long password cut short; a corrupt /O; and, since the password is
    // always checked, a file whose streams are in the clear.
    const std::pair<const char*, const char*> refused[] = {
        {"qpdf/enc-R2,V1,U=view,O=master.pdf", "master"},
        {"qpdf/enc-long-password.pdf", "asdf asdf asdf asdf asdf asdf q"},
        {"pdfium/encrypted_hello_world_r2_bad_okey.pdf", "h\xC3\xB4tel"},
        {"pdfium/encrypted_hello_world_r6.pdf", "h\xF4tel"},
        {"pdfjs/print_protection.pdf", ""},
        {"pdfjs/print_protection.pdf", "1234"},
        {"pdfjs/auth-event-ef-open.pdf", ""},
    };
    for (auto& [name, pw] : refused) {
        const Bytes bytes = sorvane_test::read_file(enc / name);
        Doc doc = Doc::parse_with_password(bytes, pw);
        EXPECT_TRUE(doc.needs_password) << name << " with '" << pw << "'";
        EXPECT_FALSE(doc.security) << name;
    }
    // Every file under the encrypted directory is expected to refuse this password.
    for (auto& e : fs::recursive_directory_iterator(enc)) {
        if (!e.is_regular_file()) continue;
        const Bytes bytes = sorvane_test::read_file(e.path());
        Doc doc = Doc::parse_with_password(bytes, "wrong-password-42");
        EXPECT_TRUE(doc.needs_password) << e.path();
    }

    // Streams in the clear under revision 6.
    const Bytes clear_file = sorvane_test::read_file(enc / "pdfjs/auth-event-ef-open.pdf");
    // With the right password this file opens, and its streams are read with no decryption.
    Doc clear = Doc::parse_with_password(clear_file, "000000");
    ASSERT_TRUE(clear.security);
    EXPECT_EQ(clear.security->method, quorvex::pdf::security::CryptMethod::None);

    // Encryption added by an update whose startxref still points at the old
    // cross-reference section: found all the same, and the page reads.
    const Bytes update_file = sorvane_test::read_file(enc / "pdfjs/issue15893_reduced.pdf");
    Doc update = Doc::parse_with_password(update_file, "test");
    ASSERT_TRUE(update.security);
    auto pages = quorvex::text::pages(update);
    ASSERT_EQ(pages.size(), 1u);
    auto contents = quorvex::pdf::parse_ref(*quorvex::pdf::dict_value(*update.get(pages[0]), "/Contents"));
    ASSERT_TRUE(contents);
    auto text = update.stream(*contents);
    ASSERT_TRUE(text);
    EXPECT_NE(std::string(text->begin(), text->end()).find("Issue 15893"), std::string::npos);

    // A 5-byte key at revision 4: the password opens by the rules, as the
    // independent check in the corpus notes found.
    const Bytes short_key_file = sorvane_test::read_file(enc / "pdfjs/issue19484_1.pdf");
    // The key for this file is 5 bytes long even at revision 4.
    Doc short_key = Doc::parse_with_password(short_key_file, "");
    ASSERT_TRUE(short_key.security);
    EXPECT_EQ(short_key.security->key.size(), 5u);
}

// Reads every corpus file except the notes with an empty password, lists its pages and decodes
// every object as a stream; results are ignored, and the test passes as long as nothing throws or
// crashes and enough files were read.
TEST(Corpus, MalformedFilesReadWithoutFailing) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(*shared / "pdf-corpus")) {
        if (!e.is_regular_file() || e.path().extension() == ".md") continue;
        Bytes bytes = sorvane_test::read_file(e.path());
        Doc doc = Doc::parse_with_password(bytes, "");
        quorvex::text::pages(doc);
        // Objects that are not streams are asked for too, so the stream reader meets every body in
        // the corpus.
        for (auto& [num, body] : doc.objects) doc.stream(num);
        ++files;
    }
    std::cout << "read " << files << " corpus files in full\n";
    // Guards against the corpus going missing or mostly filtered out, which would let the loop
    // pass with nothing read.
    EXPECT_GT(files, 100);
}
