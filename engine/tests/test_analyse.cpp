// The whole-document analysis: the password error, the notes in their order,
// and the same result from two runs over one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvex/analyse.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {
const fs::path kFixtures = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";
}

// The empty string stands for no password; each refused attempt must return exactly
// kPasswordProtected, not merely some error.
TEST(Analyse, PasswordProtectedUnlessTheRightPasswordIsGiven) {
    const auto bytes = sorvane_test::read_file(kFixtures / "protected.pdf");
    for (std::string_view wrong : {"", "ledger-4417"}) {
        auto r = quorvex::analyse(bytes, wrong);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), quorvex::kPasswordProtected);
        // Comparing the first 18 characters checks that the error text begins with the fixed
        // "PASSWORD-PROTECTED" tag, whatever detail follows it.
        EXPECT_EQ(r.error().substr(0, 18), "PASSWORD-PROTECTED");
    }
    // The refused password above differs from this one only in letter case, so the password
    // comparison is case-sensitive.
    auto opened = quorvex::analyse(bytes, "Ledger-4417");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->pages, 1u);
    ASSERT_FALSE(opened->notes.empty());
    // The encryption note comes first, before any font notes, and names the revision and the
    // stream cipher that were used.
    EXPECT_EQ(opened->notes.front(), "encrypted (revision 3, streams Rc4) — opened locally");
    EXPECT_EQ(opened->statement.rows.size(), 14u);
}

TEST(Analyse, ScanHasNoTextLayerAndNoTable) {
    // A scanned page counts as a page but yields no text, so the only note is "no text layer", no
    // layout is found, and there are no rows.
    auto r = quorvex::analyse(sorvane_test::read_file(kFixtures / "scan.pdf"), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pages, 1u);
    EXPECT_EQ(r->notes, std::vector<std::string>{"no text layer"});
    EXPECT_FALSE(r->statement.layout);
    EXPECT_TRUE(r->statement.rows.empty());

    // Input that is not a PDF still succeeds, with zero pages; with no page to list there is no
    // "no text layer" note either.
    auto garbage = quorvex::analyse(quorvex::as_bytes("not a pdf at all"), "");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->pages, 0u);
    EXPECT_TRUE(garbage->notes.empty()) << "no page listed: no 'no text layer' note";
}

// The same bytes are analysed twice and the note vectors compared, which checks that the note
// order is deterministic.
TEST(Analyse, FontNotesComeLastAndTwoRunsAgree) {
    // Standard fonts without ToUnicode are read as Latin-1, which their notes say.
    const auto bytes = sorvane_test::read_file(kFixtures / "newest-first-3p.pdf");
    auto a = quorvex::analyse(bytes, "");
    auto b = quorvex::analyse(bytes, "");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pages, 3u);
    ASSERT_FALSE(a->notes.empty());
    // rfind with position 0 is a prefix test: on this unencrypted file every note must be a font
    // note.
    for (const auto& note : a->notes) EXPECT_EQ(note.rfind("font ", 0), 0u) << note;
    EXPECT_NE(std::find(a->notes.begin(), a->notes.end(), "font 2 (Helvetica): no ToUnicode; simple font read as Latin-1"),
              a->notes.end());
    EXPECT_EQ(a->notes, b->notes);
    EXPECT_EQ(a->statement.rows.size(), 70u);
    // The grade is compared through its text name, so the mapping from Confidence to name is
    // exercised too.
    EXPECT_EQ(quorvex::rows::name(a->statement.checks.confidence()), "reconciled");
}

TEST(Analyse, SampleEncryptedWithAes256OpensWithItsUserPassword) {
    auto shared = sorvane_test::shared_dir();
    // The sample directory is optional, and without it the test is skipped rather than failed.
    if (!shared) GTEST_SKIP() << "../shared is absent: the sample statements are not here";
    const auto bytes = sorvane_test::read_file(*shared / "samples/gs-helv-uk6--r6-user.pdf");
    // With no password the revision 6 sample must not open; the result converts to false.
    EXPECT_FALSE(quorvex::analyse(bytes, ""));
    auto r = quorvex::analyse(bytes, "Ledger-4417");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->notes.front(), "encrypted (revision 6, streams AesV3) — opened locally");
    EXPECT_EQ(r->statement.rows.size(), 28u);
    EXPECT_EQ(quorvex::rows::name(r->statement.checks.confidence()), "reconciled");
}
