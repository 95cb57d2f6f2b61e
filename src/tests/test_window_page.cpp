// The statement window as the user drives it: the real page in the real web
// view, its dialogs answered by the scripted desktop. The roads with real
// statements go through the real core; the page's own rules (the verdict
// table, formatting, failures, overlapping calls) are checked with records
// handed to it by a stand-in core, so every branch can be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "records.h"
#include "shell/native.h"
#include "shell/testing.h"
#include "support.h"
#include "window_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane::Invocation;
using sorvane::Reply;
using sorvane::shell::App;
using sorvane::shell::ScriptedDesktop;
using sorvane::shell::WindowDriver;
using Paths = std::vector<std::string>;

// What answers the page's commands: the real core, unless a test hands the
// answers itself (at once through `fake`, or later from `held`).
struct Core {
    // When set, and `hold` is false, each command is answered at once, inside `handle`, with the
    // Reply this returns for the command's name and arguments.
    std::function<Reply(const std::string& name, const json& args)> fake;
    // Checked before `fake`: while true, every command is parked unanswered in `held` until a test
    // calls `answer` on it, which lets a test choose when, and in what order, answers reach the
    // page.
    bool hold = false;
    // Parked commands in the order the page sent them, so a test can pick them out by index, e.g.
    // `held[4]` is the fifth command held since the last reset.
    std::vector<Invocation> held;
    // Name and arguments of every command the page sent, whichever way it was answered;
    // `Page::after` waits on its size, and tests read the arguments to see what the page asked
    // for.
    std::vector<std::pair<std::string, json>> calls;

    // Assigning a fresh Core clears the fake, turns holding off, and drops both lists, including
    // any command still held and unanswered.
    void reset() { *this = Core{}; }
};
// A single global because `handle` is a plain function handed to the window once for the whole
// suite; each test starts by resetting it in `Page::SetUp`.
Core core;

// Routes one command from the page: it is always recorded first, then held if `hold` is set, else
// answered by `fake` if one is set, else passed to the real core, whose return value is passed
// back.
bool handle(Invocation invocation) {
    // Recorded before routing, so held and faked commands are counted too, and `Page::after` sees
    // the call even when no answer is given yet.
    core.calls.emplace_back(invocation.name, invocation.args);
    if (core.hold) {
        // Moved into the list so its `answer` can still be called later, after `handle` has
        // returned.
        core.held.push_back(std::move(invocation));
        return true;
    }
    if (core.fake) {
        // The fake's Reply is given synchronously, before `handle` returns, so the page sees it on
        // its next turn of the main loop.
        invocation.answer(core.fake(invocation.name, invocation.args));
        return true;
    }
    // Neither holding nor faking: the real core reads the statement, and its result is what the
    // shell gets back.
    return sorvane::dispatch_command(std::move(invocation));
}

using sorvane_test::kStatements;

// Shared by every script run in the page: waiting for it to settle, and what
// the user sees, read off the document.
constexpr const char* kPrelude = R"(
const $ = (id) => document.getElementById(id);
const until = async (done, what) => {
  const start = Date.now();
  while (!done()) {
    if (Date.now() - start > 20000) throw new Error("the page never showed " + what);
    await new Promise((r) => setTimeout(r, 15));
  }
};
const settled = () => until(() => $("msg").textContent !== "Reading…", "the end of the reading");
const view = () => ({
  msg: $("msg").textContent,
  fileLabel: $("fileLabel").textContent,
  rowsTitle: $("rowsTitle").textContent,
  verdictShown: !$("verdict").hidden,
  verdictClass: $("verdict").className,
  head: $("verdict").querySelector("strong")?.textContent ?? null,
  body: [...$("verdict").childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(""),
  details: [...$("verdict").querySelectorAll("li")].map((li) => li.textContent),
  table: $("tbl").hidden ? null : [...$("tbl").tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent)),
  cellClasses: [...($("tbl").tBodies[0].rows[0]?.cells ?? [])].map((c) => c.className),
  viewerPlace: !$("pdf").hidden,
  pdfEmptyShown: getComputedStyle($("pdfEmpty")).display !== "none",
  footerShown: getComputedStyle($("footer")).display !== "none",
  confirmShown: getComputedStyle($("confirmRow")).display !== "none",
  confirmTicked: $("confirm").checked,
  saveDisabled: $("save").disabled,
  revealShown: !$("reveal").hidden,
  pwShown: getComputedStyle($("pwRow")).display !== "none",
  pwValue: $("pw").value,
  pwFocused: document.activeElement === $("pw"),
  batch: [...$("batchLog").children].map((d) => [d.className, d.textContent]),
  batchText: $("batchLog").textContent,
});
const tick = async (on) => {
  const box = $("confirm");
  if (box.checked !== on) box.click();
  await new Promise((r) => setTimeout(r, 0));
};
)";

// The suite shares one window and one web view; each test reloads the page instead of reopening
// the window, so settings a test changes, like the window's size, must be put back by that test.
class Page : public sorvane_test::WindowTest {
protected:
    // Opened once before the first test, with `handle` as the command handler, so every command
    // the page sends in any test passes through `core`.
    static void SetUpTestSuite() { open_window(sorvane_test::real_context(), handle); }
    static void TearDownTestSuite() { close_window(); }

    // Every test starts from a freshly loaded page and an empty desktop.
    void SetUp() override {
        // Clears fakes, held commands and recorded calls left by the previous test.
        core.reset();
        *desktop = ScriptedDesktop{};
        // A reload gives the page's script fresh state; the desktop was reset just before, so no
        // dialog answer queued by the previous test is consumed by this page.
        driver->reload();
        ASSERT_TRUE(driver->wait_loaded());
        // Proves a script can run in the newly loaded document before the test starts driving it.
        ASSERT_EQ(page("return document.title;"), "Sorvane");
    }

    // The prelude's helpers (`$`, `until`, `settled`, `view`, `tick`) are defined for every body
    // run this way, and `args` reaches the script as its `args` object, as the selector tests use
    // it.
    static json page(const std::string& body, const json& args = json::object()) {
        return run_in_page(kPrelude, body, args);
    }

    // Runs `action` in the page, waits until it has reached the core `calls`
    // times and the page has shown the answers, and gives what it shows.
    static json after(const std::string& action, std::size_t calls = 1) {
        // The target is computed before the action runs, so only calls the action causes count;
        // e.g. with 3 calls recorded and `calls` = 1, it waits until a fourth call arrives.
        const std::size_t before = core.calls.size() + calls;
        page(action);
        // A failed wait is reported but not fatal, so the view is still read and the test's own
        // checks show what the page was left showing.
        EXPECT_TRUE(driver->spin_until([&] { return core.calls.size() >= before; })) << action;
        // `settled` waits until the message is no longer "Reading…", so the view returned is the
        // answer's, not the page's state while the reading runs.
        return page("await settled(); return view();");
    }

    // Gives the web view an inside of `width` x `height` and waits until the
    // page has laid itself out at that size.
    static void resize(int width, int height) {
        // The size is set on the toplevel window holding the web view, not on the web view itself.
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(sorvane::shell::web_view_of(*app)));
        // The resize is only a request, applied later through the main loop, which is why the
        // page's own size is polled below.
        gtk_window_resize(GTK_WINDOW(window), width, height);
        const json wanted = json::array({width, height});
        // Polls up to 100 times with 50 ms waits (about 5 seconds); `spin_until` with a predicate
        // that is never true is used only as a timed turn of the main loop.
        for (int i = 0; i < 100 && page("return [innerWidth, innerHeight];") != wanted; ++i)
            driver->spin_until([] { return false; }, std::chrono::milliseconds(50));
        // A final, fatal check, so a test never measures a layout at the wrong size.
        ASSERT_EQ(page("return [innerWidth, innerHeight];"), wanted);
    }

    // Chooses `file` in the open dialog and waits for the page to show it.
    static json choose(const std::string& file) {
        // One queued answer, consumed by the click below; the open dialog then returns this single
        // file.
        desktop->open_answers = {Paths{file}};
        // One core call is awaited: the analysis of the chosen file.
        return after(R"($("pick").click();)");
    }
};

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::size_t csv_rows(const fs::path& csv) {
    const std::string text = read_text(csv);
    // Counts newline characters and removes one for the header, so it relies on every line, the
    // last included, ending in a newline; e.g. a header and three rows give 4 newlines and 3 rows.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;  // less the header
}

// ---------------------------------------------------------------------------
// Real statements through the real core.

TEST_F(Page, ReconciledStatementShowsGreenThenSavesAndShowsTheCsv) {
    // The fixture PDF is read by the real core, so the expected row count below comes from the CSV
    // kept beside it.
    const fs::path pdf = kStatements / "oldest-first.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    const json v = choose(pdf.string());

    EXPECT_EQ(v["msg"], "");
    EXPECT_EQ(v["fileLabel"], "oldest-first.pdf");
    EXPECT_EQ(v["verdictClass"], "verdict green");
    EXPECT_EQ(v["head"], "Every row checks out against the statement's own arithmetic.");
    // A statement with a text layer shows five detail lines; the fifth is the dates-in-order
    // check.
    ASSERT_EQ(v["details"].size(), 5u);
    EXPECT_EQ(v["details"][4], "Dates in order: yes");
    const std::size_t rows = csv_rows(kStatements / "oldest-first.csv");
    EXPECT_EQ(v["rowsTitle"], std::to_string(rows) + " rows read from it");
    ASSERT_EQ(v["table"].size(), rows);
    // One class per column: the date, two plain text columns, and three number columns for the
    // amounts and the balance.
    EXPECT_EQ(v["cellClasses"], json::parse(R"(["date","","","num","num","num"])"));
    EXPECT_FALSE(v["confirmShown"]);
    EXPECT_FALSE(v["saveDisabled"]);
    EXPECT_FALSE(v["pdfEmptyShown"]);
    EXPECT_TRUE(v["viewerPlace"]);

    // The viewer shows the statement itself, served through the local-file
    // scheme to the viewer alone, over the page's place for it.
    ASSERT_TRUE(driver->spin_until([&] {
        // The viewer counts as done once its current URI has a recorded load state other than
        // "started".
        const std::string uri = driver->viewer_uri();
        auto l = driver->viewer_loads();
        return !uri.empty() && l.count(uri) && l[uri] != "started";
    }));
    // The recorded state carries the MIME type served with the statement, so this checks it
    // arrived as a PDF.
    EXPECT_EQ(driver->viewer_loads()[driver->viewer_uri()], "finished application/pdf");
    // The page's place for the viewer, rounded to whole pixels, is compared with where the shell
    // actually drew its widget.
    const json place = page(R"(const r = $("pdf").getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);)");
    const auto box = driver->viewer_box();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(json::array({box.x, box.y, box.width, box.height}), place);

    // The screenshot kept with the build for a person to look at.
    driver->spin_until([] { return false; }, std::chrono::seconds(6));
    EXPECT_TRUE(driver->window_snapshot("window-statement.png"));

    // Save: the CSV is the core's, written where the user chose; a second
    // save to the same name never replaces the first.
    const auto out = sorvane_test::temp_dir("sorvane-page-save");
    const std::string chosen = (out / "may.csv").string();
    // Two answers with the same path, one for each of the two saves below.
    desktop->save_answers = {chosen, chosen};
    const char* save = R"(
        $("save").click();
        await until(() => $("msg").textContent.startsWith("Saved: "), "the saved path");
        await until(() => !$("save").disabled, "Save enabled again");
        return view();
    )";
    // The save script waits both for the "Saved: " message and for Save to be enabled again, so
    // the next step never starts during a save.
    json saved = page(save);
    EXPECT_EQ(saved["msg"], "Saved: " + chosen);
    EXPECT_TRUE(saved["revealShown"]);
    ASSERT_EQ(desktop->saves.size(), 1u);
    // The dialog is offered the statement's own folder and stem with a .csv extension.
    EXPECT_EQ(desktop->saves[0].default_path, (kStatements / "oldest-first.csv").string());
    ASSERT_EQ(desktop->saves[0].filters.size(), 1u);
    EXPECT_EQ(desktop->saves[0].filters[0].name, "CSV");
    EXPECT_EQ(desktop->saves[0].filters[0].extensions, Paths{"csv"});
    // What was written is byte-for-byte the CSV kept with the fixture, so the page saved the
    // core's output unchanged.
    EXPECT_EQ(read_text(chosen), read_text(kStatements / "oldest-first.csv"));

    // The message is cleared so the second save's wait cannot be satisfied by the first save's
    // message.
    page(R"($("msg").textContent = "";)");
    saved = page(save);
    // The dialog answered the same path again; the page shows the numbered name that was written
    // instead, and the first file is left as it was.
    const std::string second = (out / "may (2).csv").string();
    EXPECT_EQ(saved["msg"], "Saved: " + second);
    EXPECT_EQ(read_text(second), read_text(chosen));

    // Reveal is clicked and given 200 ms; it is expected to reveal the most recent save's path,
    // not the first one.
    page(R"($("reveal").click(); await new Promise((r) => setTimeout(r, 200));)");
    EXPECT_EQ(desktop->revealed, Paths{second});
}

TEST_F(Page, StatementsThatDoNotReconcileAskForConfirmationBeforeSaving) {
    // One statement fixture per case, with the verdict the page should give and whether the five
    // detail lines appear.
    struct Case {
        const char* file;
        const char* verdict_class;
        const char* head;
        bool details;
    };
    const Case cases[] = {
        {"totals-wrong.pdf", "verdict amber",
         "The dates are in order, but I couldn't confirm the amounts against a totals line.", true},
        {"letter.pdf", "verdict red", "I couldn't find a transaction table in this statement.", true},
        {"scan.pdf", "verdict red", "This PDF has no text layer (a scan or photo).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        json v = choose((kStatements / c.file).string());
        EXPECT_EQ(v["verdictClass"], c.verdict_class);
        EXPECT_EQ(v["head"], c.head);
        // The scan has no text layer, so it shows no detail lines.
        EXPECT_EQ(v["details"].size(), c.details ? 5u : 0u);
        EXPECT_TRUE(v["confirmShown"]);
        EXPECT_FALSE(v["confirmTicked"]);
        EXPECT_TRUE(v["saveDisabled"]);
        // Whether the table has rows decides what ticking does: the confirmation enables Save only
        // when there is something to save.
        const bool has_rows = !v["table"].empty();
        // Ticks then unticks within one script, returning the view after each, so both states of
        // the same statement are checked together.
        v = page(R"(await tick(true); const on = view(); await tick(false); return [on, view()];)");
        EXPECT_EQ(v[0]["saveDisabled"], !has_rows) << "ticked";
        EXPECT_TRUE(v[1]["saveDisabled"]) << "unticked again";
    }
    // After the loop the page still shows the last case, the scan, which read no rows.
    const json scan = page("return view();");
    EXPECT_EQ(scan["rowsTitle"], "0 rows read from it");
    EXPECT_NE(scan["msg"].get<std::string>().find("no text layer"), std::string::npos) << scan["msg"];
}

TEST_F(Page, PasswordRowOpensClearsOnAWrongPasswordAndTheRightOneShowsTheStatement) {
    const std::string pdf = (kStatements / "protected.pdf").string();
    json v = choose(pdf);
    const char* prompt =
        "This statement is password-protected. Enter its password to open it here — it stays on this computer.";
    EXPECT_EQ(v["msg"], prompt);
    EXPECT_TRUE(v["pwShown"]);
    EXPECT_TRUE(v["pwFocused"]);
    EXPECT_FALSE(v["verdictShown"]);
    // No statement has been read yet, so the label keeps its initial text while the password is
    // asked for.
    EXPECT_EQ(v["fileLabel"], "No statement chosen yet.");

    // A wrong password, sent with Open: the same prompt, the field cleared.
    v = after(R"($("pw").value = "ledger-4417"; $("pwGo").click();)");
    EXPECT_EQ(v["msg"], prompt);
    EXPECT_TRUE(v["pwShown"]);
    EXPECT_EQ(v["pwValue"], "");

    // The right one, sent with Enter.
    v = after(R"(
        $("pw").value = "Ledger-4417";
        $("pw").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    )");
    EXPECT_FALSE(v["pwShown"]);
    EXPECT_EQ(v["pwValue"], "");
    EXPECT_EQ(v["verdictClass"], "verdict green");
    EXPECT_EQ(v["fileLabel"], "protected.pdf · opened from its password");
    EXPECT_EQ(v["table"].size(), csv_rows(kStatements / "protected.csv"));

    // Three analyses in all: the first with an empty password, then the wrong one, then the right
    // one; the password row itself sends nothing else.
    ASSERT_EQ(core.calls.size(), 3u);
    EXPECT_EQ(core.calls[0].second, (json{{"path", pdf}, {"password", ""}}));
    EXPECT_EQ(core.calls[1].second["password"], "ledger-4417");
    EXPECT_EQ(core.calls[2].second["password"], "Ledger-4417");

    // The save carries the password too, so the CSV is written.
    const auto out = sorvane_test::temp_dir("sorvane-page-protected");
    desktop->save_answers = {(out / "p.csv").string()};
    v = page(R"($("save").click(); await until(() => $("msg").textContent.startsWith("Saved: "), "the saved path"); return view();)");
    // The most recent call is the save, and it carries the password that opened the statement,
    // without which the protected file could not be read again.
    EXPECT_EQ(core.calls.back().second["password"], "Ledger-4417");
    EXPECT_EQ(read_text(out / "p.csv"), read_text(kStatements / "protected.csv"));
}

TEST_F(Page, FolderConversionListsOneLinePerStatement) {
    const auto out = sorvane_test::temp_dir("sorvane-page-folder") / "csv";
    // Two answers in order: the folder of statements for the first dialog, then the output folder
    // for the second.
    desktop->open_answers = {Paths{kStatements.string()}, Paths{out.string()}};
    const json v = page(R"(
        $("pickFolder").click();
        await until(() => $("batchLog").children.length > 0, "the results");
        return view();
    )");
    ASSERT_EQ(desktop->opens.size(), 2u);
    EXPECT_TRUE(desktop->opens[0].directory);
    EXPECT_EQ(desktop->opens[0].title, "Folder of statement PDFs");
    EXPECT_EQ(desktop->opens[1].title, "Where to save the CSVs");

    std::vector<std::string> pdfs;
    // The expected lines are the fixture folder's PDFs sorted by name; the checks below pair them
    // index by index with the page's lines.
    for (const auto& e : fs::directory_iterator(kStatements))
        if (e.path().extension() == ".pdf") pdfs.push_back(e.path().filename().string());
    std::sort(pdfs.begin(), pdfs.end());
    ASSERT_EQ(v["batch"].size(), pdfs.size()) << v.dump();
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        const std::string cls = v["batch"][i][0], text = v["batch"][i][1];
        // A line's class is judged against the file system: a CSV written in the output folder
        // means the line must be a success.
        const bool written = fs::exists(out / (fs::path(pdfs[i]).stem().string() + ".csv"));
        EXPECT_EQ(cls, written ? "result ok" : "result fail") << text;
        // `rfind` at position 0 returning 0 is a starts-with check on the mark, the file name and
        // the dash.
        EXPECT_EQ(text.rfind(std::string(written ? "✓ " : "✗ ") + pdfs[i] + " — ", 0), 0u) << text;
    }
    const json lines = v["batch"];
    // Returns the first line containing `name`, or an empty string when none does, so a missing
    // line fails the comparison below.
    auto line_of = [&](const std::string& name) {
        for (const auto& l : lines)
            if (l[1].get<std::string>().find(name) != std::string::npos) return l[1].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(line_of("oldest-first.pdf"),
              "✓ oldest-first.pdf — " + std::to_string(csv_rows(kStatements / "oldest-first.csv")) + " rows · reconciled");
    EXPECT_EQ(line_of("scan.pdf").rfind("✗ ", 0), 0u);
    EXPECT_EQ(line_of("protected.pdf").rfind("✗ ", 0), 0u);
    // The panes are untouched by a conversion.
    EXPECT_EQ(v["msg"], "");
    EXPECT_FALSE(v["verdictShown"]);
}

// ---------------------------------------------------------------------------
// The page's own rules, with records handed over by a stand-in core.

json record(const std::string& confidence) {
    // The base record for the page's own rules: two rows, one with markup in its details and only
    // a paid-out amount, one with an amount paid in and nothing else; only the confidence changes
    // between callers.
    return json::parse(R"({"path":"/home/ann/Bank/March.PDF","pages":1,"layout_found":true,"layout":"x",
        "rows":[{"date":"1 Mar 2024","kind":"DD","details":"Gas <b>&</b> co","paid_in":null,"paid_out":1234.5,"balance":-20},
                {"date":"2 Mar 2024","kind":"","details":"","paid_in":3,"paid_out":null,"balance":null}],
        "opening":null,"closing":null,"total_in":null,"total_out":null,
        "checks":{"rows":2,"rows_complete":1,"chain_pairs_ok":0,"chain_pairs":1,"totals_in_match":true,
                  "totals_out_match":false,"header_arithmetic":null,"ends_meet_header":null,"dates_in_order":true,
                  "confidence":")" + confidence + R"("},
        "encrypted":false,"text_layer":true,"notes":[]})");
}

// Serialises the record to JSON text and sends it as a successful answer, as the core would.
Reply answer_with(const json& value) { return Reply::value(value.dump()); }

TEST_F(Page, VerdictTableGivesClassHeadBodyAndConfirmation) {
    struct Case {
        std::function<void(json&)> edit;
        const char* verdict_class;
        const char* head;
        const char* body;
        bool confirm;
    };
    // Each case edits a fresh unverified record; the first three reach the red verdicts through a
    // missing text layer, a missing layout and no rows, before the confidence is looked at.
    const Case cases[] = {
        {[](json& a) { a["text_layer"] = false; a["layout_found"] = false; }, "red",
         "This PDF has no text layer (a scan or photo).",
         "Sorvane reads digital statements from your bank in this version. Nothing was read and your file is untouched.",
         true},
        {[](json& a) { a["layout_found"] = false; }, "red", "I couldn't find a transaction table in this statement.",
         "Sorry — this layout is new to me and nothing was read. Your statement is untouched.", true},
        {[](json& a) { a["rows"] = json::array(); }, "red", "I couldn't find a transaction table in this statement.",
         "Sorry — this layout is new to me and nothing was read. Your statement is untouched.", true},
        {[](json& a) { a["checks"]["confidence"] = "reconciled"; }, "green",
         "Every row checks out against the statement's own arithmetic.",
         "The running balance adds up row by row, the totals match, and the table meets the opening and closing "
         "balances.",
         false},
        {[](json& a) { a["checks"]["confidence"] = "chain_only"; }, "green",
         "Every row adds up against the statement's running balance.",
         "This statement shows no totals line to cross-check, but the running balance reconciles on every row.", false},
        {[](json& a) { a["checks"]["confidence"] = "totals_and_dates"; }, "amber",
         "The totals and the dates check out; this statement has no running balance to check row by row.",
         "Please glance over the rows beside your statement before saving.", true},
        {[](json& a) { a["checks"]["confidence"] = "dates_only"; }, "amber",
         "The dates are in order, but I couldn't confirm the amounts against a totals line.",
         "Please compare the rows with your statement before saving.", true},
        {[](json& a) { a["checks"]["confidence"] = "unverified"; }, "red", "I couldn't verify these rows.",
         "Something doesn't add up. Please compare the rows with your statement carefully before saving.", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        json a = record("unverified");
        cases[i].edit(a);
        // The fake captures `a` by reference, so the answer is the record as edited for this case.
        core.fake = [&](const std::string&, const json&) { return answer_with(a); };
        const json v = choose("/home/ann/Bank/March.PDF");
        EXPECT_EQ(v["verdictClass"], std::string("verdict ") + cases[i].verdict_class);
        EXPECT_EQ(v["head"], cases[i].head);
        EXPECT_EQ(v["body"], cases[i].body);
        EXPECT_EQ(v["confirmShown"], cases[i].confirm);
        EXPECT_EQ(v["saveDisabled"], cases[i].confirm);
        // Detail lines appear only when the record has a text layer.
        EXPECT_EQ(v["details"].size(), a["text_layer"] == true ? 5u : 0u);
        EXPECT_FALSE(v["revealShown"]);
    }
}

TEST_F(Page, RowsLabelsAndDetailLinesAreFormattedForTheUser) {
    json a = record("unverified");
    // Two pages and the encrypted flag feed the file label; the notes feed the message.
    a["pages"] = 2;
    a["encrypted"] = true;
    a["notes"] = {"encrypted (revision 4, AesV2)", "page 2: odd font"};
    core.fake = [&](const std::string&, const json&) { return answer_with(a); };
    json v = choose("/home/ann/Bank/March.PDF");
    EXPECT_EQ(v["fileLabel"], "March.PDF · 2 pages · opened from its password");
    // The notes are joined with " · " into the message.
    EXPECT_EQ(v["msg"], "encrypted (revision 4, AesV2) · page 2: odd font");
    EXPECT_EQ(v["rowsTitle"], "2 rows read from it");
    // Escaped text stays text; absent amounts are empty cells; every amount
    // has two decimals in the view's locale.
    const json expected_money = page(R"(
        const f = (n) => n.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
        return [f(1234.5), f(-20), f(3)];
    )");
    EXPECT_EQ(v["table"], json::array({json::array({"1 Mar 2024", "DD", "Gas <b>&</b> co", "", expected_money[0],
                                                    expected_money[1]}),
                                       json::array({"2 Mar 2024", "", "", expected_money[2], "", ""})}));
    // 1234.5 must end in "50": two decimal places even when the second is zero.
    EXPECT_TRUE(expected_money[0].get<std::string>().ends_with("50")) << expected_money[0];
    EXPECT_EQ(v["details"], json::parse(R"([
        "Running balance: 0 of 1 consecutive rows add up",
        "Rows' totals match the statement's totals: in yes, out no",
        "Opening + in − out = closing: not on this statement",
        "First and last rows meet the opening and closing balances: not on this statement",
        "Dates in order: yes"])"));

    // A screenshot of the window with a record shown beside a real statement,
    // kept with the build for a person to look at.
    const std::string pdf = (kStatements / "oldest-first.pdf").string();
    ASSERT_FALSE(app->file_scope().allow(pdf));
    a["path"] = pdf;
    choose(pdf);
    driver->spin_until([] { return false; }, std::chrono::seconds(6));
    EXPECT_TRUE(driver->snapshot("window-page.png"));
    a["path"] = "/home/ann/Bank/March.PDF";

    // One row, one page, not encrypted, no notes.
    a = record("reconciled");
    // Removing the second row leaves one row, which should read "1 row", in the singular.
    a["rows"].erase(1);
    // The fake still holds `a` by reference, so this reading is answered with the reconciled
    // one-row record.
    v = choose("/home/ann/Bank/March.PDF");
    EXPECT_EQ(v["fileLabel"], "March.PDF");
    EXPECT_EQ(v["rowsTitle"], "1 row read from it");
    EXPECT_EQ(v["msg"], "");
}

TEST_F(Page, FailuresAreShownAsTheCoreGaveThem) {
    // An analysis failure that is not exactly the token is shown as it is.
    core.fake = [](const std::string&, const json&) {
        // The failure starts with the token but is not only the token, so the page shows it as
        // text and asks for no password.
        return Reply::failure("PASSWORD-PROTECTED: the security handler is not the standard one");
    };
    json v = choose("/x/a.pdf");
    EXPECT_EQ(v["msg"], "PASSWORD-PROTECTED: the security handler is not the standard one");
    EXPECT_FALSE(v["pwShown"]);

    // A statement on screen, saved once; then a save that fails keeps "Show
    // the CSV" and Save itself usable.
    int saves = 0;
    core.fake = [&](const std::string& name, const json& args) {
        if (name == "analyse_statement") return answer_with(record("reconciled"));
        if (name == "save_csv") {
            // The save must send exactly the statement's path, an empty password and the path the
            // dialog gave.
            EXPECT_EQ(args, (json{{"path", "/x/Statement.PDF"}, {"password", ""}, {"outPath", "/o/Statement.csv"}}));
            // The first save answers with a numbered path different from the chosen one, so the
            // page must show the core's path, not the dialog's.
            return ++saves == 1 ? answer_with("/o/Statement (2).csv")
                                : Reply::failure("PASSWORD-PROTECTED — the password is wrong");
        }
        return Reply::failure("unexpected " + name);
    };
    choose("/x/Statement.PDF");
    // Three dialog answers: two with the same path, then no path, which is a cancelled dialog.
    desktop->save_answers = {std::string("/o/Statement.csv"), std::string("/o/Statement.csv"), std::nullopt};
    const char* save = R"(
        $("msg").textContent = "…";
        $("save").click();
        await until(() => $("msg").textContent !== "…" && !$("save").disabled, "the save's end");
        return view();
    )";
    v = page(save);
    EXPECT_EQ(v["msg"], "Saved: /o/Statement (2).csv");
    // The failing save: its text replaces the message, but "Show the CSV" still points at the
    // earlier successful file.
    v = page(save);
    EXPECT_EQ(v["msg"], "PASSWORD-PROTECTED — the password is wrong");
    EXPECT_FALSE(v["pwShown"]);
    EXPECT_TRUE(v["revealShown"]);
    EXPECT_FALSE(v["saveDisabled"]);
    // A cancelled save dialog changes nothing and calls nothing.
    const auto calls = core.calls.size();
    v = page(R"($("save").click(); await new Promise((r) => setTimeout(r, 200)); return view();)");
    EXPECT_EQ(core.calls.size(), calls);
    EXPECT_EQ(v["msg"], "PASSWORD-PROTECTED — the password is wrong");
    page(R"($("reveal").click(); await new Promise((r) => setTimeout(r, 200));)");
    // Reveal goes to the last successful save's path, the core's numbered one.
    EXPECT_EQ(desktop->revealed, Paths{"/o/Statement (2).csv"});

    // A folder the core refuses as a whole: one red line with its text.
    core.fake = [](const std::string&, const json&) { return Reply::failure("Choose at least one statement. <none>"); };
    desktop->open_answers = {Paths{"/empty"}, Paths{"/out"}};
    v = page(R"($("pickFolder").click(); await until(() => $("batchLog").children.length > 0, "a line"); return view();)");
    EXPECT_EQ(v["batch"], json::parse(R"([["result fail","Choose at least one statement. <none>"]])"));
    // A folder run leaves the statement message as it was.
    EXPECT_EQ(v["msg"], "PASSWORD-PROTECTED — the password is wrong");
}

TEST_F(Page, SaveProposesTheStatementsStemAsTheCsvNameInItsOwnFolder) {
    core.fake = [](const std::string&, const json&) { return answer_with(record("reconciled")); };
    // Proposed names: the last extension is replaced even when it is upper case or repeated, a
    // Windows path keeps its backslashes, a name with no extension gets .csv appended even if its
    // folder name has a dot, and a bare name stays bare.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/Statement.PDF", "/a/Statement.csv"},
        {"C:\\Users\\ann\\a.pdf.pdf", "C:\\Users\\ann\\a.pdf.csv"},
        {"/a/b.c/notes", "/a/b.c/notes.csv"},
        {"statement.pdf", "statement.csv"},
    };
    for (const auto& [file, proposed] : cases) {
        choose(file);
        page(R"($("save").click(); await new Promise((r) => setTimeout(r, 100));)");
        ASSERT_FALSE(desktop->saves.empty());
        EXPECT_EQ(desktop->saves.back().default_path, proposed) << file;
    }
    // The first open dialog of the test is checked: one PDF filter, and a single file only.
    EXPECT_EQ(desktop->opens.at(0).filters.at(0).name, "PDF statements");
    EXPECT_EQ(desktop->opens.at(0).filters.at(0).extensions, Paths{"pdf"});
    EXPECT_FALSE(desktop->opens.at(0).multiple);
}

TEST_F(Page, ANewChoiceThatFailsLeavesTheOldStatementAndALateAnswerIsDropped) {
    // Every command is held, so the test decides when each answer arrives.
    core.hold = true;
    // Four picks in this test consume these answers in order.
    desktop->open_answers = {Paths{"/s/old.pdf"}, Paths{"/s/new.pdf"}, Paths{"/s/late.pdf"}, Paths{"/s/newest.pdf"}};
    page(R"($("pick").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 1; }));
    json old = record("reconciled");
    old["path"] = "/s/old.pdf";
    // The first reading is answered with a reconciled record for the old file.
    core.held[0].answer(answer_with(old));
    json v = page(R"(await settled(); return view();)");
    EXPECT_EQ(v["fileLabel"], "old.pdf");

    // The new statement fails to read: the old one stays, and Save writes
    // the CSV of the rows on screen, not of the file that failed.
    page(R"($("pick").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 2; }));
    // The second reading fails; the test checks that the old statement stays on screen.
    core.held[1].answer(Reply::failure("Sorry — I can't read this one yet. broken"));
    v = page(R"(await settled(); return view();)");
    EXPECT_EQ(v["msg"], "Sorry — I can't read this one yet. broken");
    EXPECT_EQ(v["fileLabel"], "old.pdf");
    EXPECT_EQ(v["verdictClass"], "verdict green");
    // Save stays enabled, because the rows on screen are still the old statement's and were read
    // without fault.
    EXPECT_FALSE(v["saveDisabled"]);
    desktop->save_answers = {std::string("/s/out.csv")};
    page(R"($("save").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 3; }));
    EXPECT_EQ(core.held[2].name, "save_csv");
    // The save asks for the old file, the one whose rows are shown, not the one that failed.
    EXPECT_EQ(core.held[2].args["path"], "/s/old.pdf");
    // Answered so this save ends before the next step.
    core.held[2].answer(Reply::value(R"("/s/out.csv")"));

    // Two readings in flight: the later choice wins even when the earlier
    // answer arrives last.
    page(R"($("pick").click(); $("pick").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 5; }));
    json late = record("reconciled"), newest = record("unverified");
    late["path"] = "/s/late.pdf";
    newest["path"] = "/s/newest.pdf";
    // The later reading is answered first and the page settles on it; the earlier one is answered
    // after.
    core.held[4].answer(answer_with(newest));
    page(R"(await settled();)");
    core.held[3].answer(answer_with(late));
    // Time for the late answer to reach the page, if it were going to change anything.
    driver->spin_until([] { return false; }, std::chrono::milliseconds(200));
    v = page("return view();");
    EXPECT_EQ(v["fileLabel"], "newest.pdf");
    EXPECT_EQ(v["verdictClass"], "verdict red");
    // The unverified record gives a red verdict, and Save is off until confirmed, which proves the
    // late reconciled answer was dropped.
    EXPECT_TRUE(v["saveDisabled"]);
}

}  // namespace

namespace {

// Where things are on screen, measured by the page itself: how many table
// rows the rows pane shows whole, whether Save is whole inside its pane and
// the window and is what a click at its centre reaches, the panes' height,
// and whether the document itself scrolls.
constexpr const char* kGeometry = R"(
const box = (el) => el.getBoundingClientRect();
const geometry = () => {
  const scroll = box(document.querySelector(".scroll")), save = box($("save"));
  const pane = box($("save").closest(".pane")), card = $("batchLog").parentElement;
  const whole = (b) => b.top >= pane.top && b.bottom <= pane.bottom && b.left >= pane.left && b.right <= pane.right &&
                       b.bottom <= innerHeight && b.right <= innerWidth && b.width > 0 && b.height > 0;
  const hit = (el) => { const b = box(el); return document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2) === el; };
  return {
    rowsVisible: [...$("tbl").tBodies[0].rows].filter((r) => { const b = box(r); return b.top >= scroll.top && b.bottom <= scroll.bottom; }).length,
    rowsShown: [...$("tbl").tBodies[0].rows].filter((r) => { const b = box(r); return b.top + b.height / 2 < scroll.bottom; }).length,
    saveWhole: whole(save), saveHit: hit($("save")),
    confirmHit: $("confirmRow").hidden || (whole(box($("confirm"))) && hit($("confirm"))),
    panes: [...document.querySelectorAll(".pane")].map((p) => Math.round(box(p).height)),
    // The room the result list takes, its margins included.
    card: Math.round(box(card).height + (box(card).height > 0 ? parseFloat(getComputedStyle(card).marginTop) + parseFloat(getComputedStyle(card).marginBottom) : 0)),
    cardScrolls: card.scrollHeight > card.clientHeight,
    pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
  };
};
)";

// Rows whose dates cycle from 1 to 28, with every tenth row (those with `i % 10 == 3`) carrying a
// long details text that wraps; e.g. row 3 is "4 Mar 2024", paid out 37.5, balance 962.5.
json long_record(const std::string& confidence, int rows) {
    json a = record(confidence);
    a["rows"] = json::array();
    for (int i = 0; i < rows; ++i)
        a["rows"].push_back({{"date", std::to_string(1 + i % 28) + " Mar 2024"}, {"kind", "DD"},
                             {"details", i % 10 != 3 ? "Card payment " + std::to_string(i) : "Standing order to a landlord with a long reference"},
                             {"paid_in", nullptr}, {"paid_out", 12.5 * i}, {"balance", 1000.0 - 12.5 * i}});
    return a;
}

}  // namespace

TEST_F(Page, AtTheMinimumSizeALongStatementShowsRowsAndAWholeSaveButton) {
    // The window's smallest size; the layout checks below are made there.
    resize(820, 540);
    for (const char* confidence : {"reconciled", "dates_only"}) {
        SCOPED_TRACE(confidence);
        const json a = long_record(confidence, 120);
        core.fake = [&](const std::string&, const json&) { return answer_with(a); };
        choose("/home/ann/Bank/March.PDF");
        // Ticking first, so for the amber case the confirmation is given and Save enabled before
        // the layout is measured.
        const json g = page(std::string(kGeometry) + "await tick(true); return geometry();");
        // Details that wrap to two lines at this width: two rows whole and
        // most of a third, under the table's head.
        EXPECT_GE(g["rowsVisible"], 2) << g.dump();
        EXPECT_GE(g["rowsShown"], 3) << g.dump();
        EXPECT_TRUE(g["saveWhole"]) << g.dump();
        EXPECT_TRUE(g["saveHit"]) << g.dump();
        EXPECT_TRUE(g["confirmHit"]) << g.dump();
        EXPECT_FALSE(g["pageScrolls"]) << g.dump();
        // A click where Save is drawn opens the save dialog.
        const std::size_t saves = desktop->saves.size();
        // The click goes to whatever element is drawn at Save's centre, so it proves Save is on
        // top there, not just present.
        page(std::string(kGeometry) + R"(
            const b = box($("save"));
            document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2).click();
            await new Promise((r) => setTimeout(r, 100));
        )");
        EXPECT_EQ(desktop->saves.size(), saves + 1);
        if (std::string(confidence) == "dates_only") {
            EXPECT_TRUE(driver->snapshot("window-820x540.png"));
        }
    }
    // The suite shares the window, so the usual size is put back for the following tests.
    resize(1100, 720);
}

TEST_F(Page, TwoHundredResultsScrollInTheirOwnListAndThePanesKeepTheirHeight) {
    const json a = long_record("reconciled", 40);
    json many = {{"results", json::array()}};
    // Two hundred results, with every seventh failing: i = 0, 7, …, 196, so 29 failures.
    for (int i = 0; i < 200; ++i)
        many["results"].push_back({{"input", "/home/ann/Bank/statement-" + std::to_string(i) + ".pdf"},
                                   {"ok", i % 7 != 0},
                                   {"message", i % 7 ? "31 rows · reconciled" : "Sorry — I can't read this one yet."}});
    // The folder conversion gets the results; every other command gets the statement record.
    core.fake = [&](const std::string& name, const json&) { return answer_with(name == "convert_many" ? many : a); };
    choose("/home/ann/Bank/March.PDF");
    const json before = page(std::string(kGeometry) + "return geometry();");
    desktop->open_answers = {Paths{"/home/ann/Bank"}, Paths{"/home/ann/csv"}};
    const json after = page(std::string(kGeometry) + R"(
        $("pickFolder").click();
        await until(() => $("batchLog").children.length === 200, "the results");
        return geometry();
    )");
    EXPECT_FALSE(before["cardScrolls"]) << before.dump();
    EXPECT_TRUE(after["cardScrolls"]) << after.dump();
    // The result list is held to a bound of 140 pixels however many lines it holds.
    EXPECT_LE(after["card"].get<int>(), 140) << after.dump();  // 96 px of lines, its padding and margins
    EXPECT_FALSE(after["pageScrolls"]) << after.dump();
    // The list grows to its bound and no further; the panes give up at most
    // that much and keep rows and Save in view.
    for (int pane = 0; pane < 2; ++pane)
        EXPECT_GE(after["panes"][pane].get<int>(),
                  before["panes"][pane].get<int>() - (after["card"].get<int>() - before["card"].get<int>()))
            << before.dump() << " " << after.dump();
    EXPECT_GE(after["panes"][0].get<int>(), 300) << after.dump();
    EXPECT_GE(after["rowsVisible"], 3) << after.dump();
    EXPECT_TRUE(after["saveWhole"]) << after.dump();
    driver->spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(driver->snapshot("window-200-results.png"));
}

TEST_F(Page, AtTheMinimumSizeAfterAFolderAndAnAmberStatementSaveStaysInViewAndOpensTheDialog) {
    resize(820, 540);
    json three = {{"results", json::array()}};
    // Three successful results, so the result list takes room before the amber statement is shown.
    for (int i = 0; i < 3; ++i)
        three["results"].push_back({{"input", "/home/ann/Bank/2024-0" + std::to_string(i + 1) + ".pdf"},
                                    {"ok", true}, {"message", "31 rows · reconciled"}});
    const json amber = long_record("totals_and_dates", 31);
    core.fake = [&](const std::string& name, const json&) { return answer_with(name == "convert_many" ? three : amber); };
    desktop->open_answers = {Paths{"/home/ann/Bank"}, Paths{"/home/ann/csv"}};
    // The folder is converted first and the statement chosen after, the order in which the list
    // would most crowd the statement's panes.
    page(R"($("pickFolder").click(); await until(() => $("batchLog").children.length === 3, "the results");)");
    choose("/home/ann/Bank/March.PDF");
    // A text node has no box of its own, so the verdict's instruction is measured through a Range
    // over it, and counts as shown when it lies inside its pane and the verdict.
    const json g = page(std::string(kGeometry) + R"(
        const instruction = [...$("verdict").childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
        const range = document.createRange();
        range.selectNodeContents(instruction);
        const text = range.getBoundingClientRect(), pane = box($("verdict").closest(".pane"));
        const g = geometry();
        g.instructionShown = text.height > 0 && text.top >= pane.top && text.bottom <= box($("verdict")).bottom;
        g.instruction = instruction.textContent;
        return g;
    )");
    EXPECT_EQ(g["instruction"], "Please glance over the rows beside your statement before saving.");
    EXPECT_TRUE(g["instructionShown"]) << g.dump();
    EXPECT_TRUE(g["confirmHit"]) << g.dump();
    EXPECT_GE(g["rowsShown"], 2) << g.dump();
    EXPECT_FALSE(g["pageScrolls"]) << g.dump();
    // The result list gave up height before the rows did.
    EXPECT_LT(g["card"].get<int>(), 96) << g.dump();
    // The amber verdict needs the confirmation before Save is enabled.
    page(R"(await tick(true);)");
    const json ticked = page(std::string(kGeometry) + "return geometry();");
    EXPECT_TRUE(ticked["saveWhole"]) << ticked.dump();
    EXPECT_TRUE(ticked["saveHit"]) << ticked.dump();
    EXPECT_TRUE(driver->window_snapshot("window-820x540-folder-amber.png"));
    // A click where Save is drawn opens the save dialog.
    page(std::string(kGeometry) + R"(
        const b = box($("save"));
        document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2).click();
        await new Promise((r) => setTimeout(r, 100));
    )");
    // One save dialog since the desktop was reset, so the click at Save's drawn centre opened it.
    EXPECT_EQ(desktop->saves.size(), 1u);
    resize(1100, 720);
}

TEST_F(Page, WhileAStatementIsReadSaveIsOffAndTheOldRowsAreStale) {
    json old = record("reconciled");
    old["path"] = "/s/old.pdf";
    core.fake = [&](const std::string&, const json&) { return answer_with(old); };
    choose("/s/old.pdf");
    // The fake is cleared and holding set, so the next reading stays in flight.
    core.fake = nullptr;
    core.hold = true;  // the next statement is slow to read
    desktop->open_answers = {Paths{"/s/slow.pdf"}};
    // A save answer is queued so that, if Save wrongly opened a dialog, it would be answered and
    // show up in the recorded saves.
    desktop->save_answers = {std::string("/s/out.csv")};
    page(R"($("pick").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 1; }));
    // Save is clicked both through the element's method and through a dispatched event while the
    // reading is in flight, then the styles marking the rows stale are read.
    const json reading = page(R"(
        $("save").click();
        $("save").dispatchEvent(new MouseEvent("click", { bubbles: true }));
        await new Promise((r) => setTimeout(r, 200));
        return { disabled: $("save").disabled, stale: $("rowsPane").classList.contains("stale"),
                 opacity: getComputedStyle(document.querySelector(".scroll")).opacity,
                 title: getComputedStyle($("rowsTitle"), "::after").content };
    )");
    EXPECT_TRUE(reading["disabled"]);
    EXPECT_TRUE(reading["stale"]);
    EXPECT_NE(reading["opacity"], "1");
    // The stale title's note comes from the `::after` content, so it is read from the computed
    // style.
    EXPECT_NE(reading["title"].get<std::string>().find("reading another statement"), std::string::npos) << reading;
    // No dialog, and no CSV asked for, for rows that are not the ones read.
    EXPECT_TRUE(desktop->saves.empty());
    // Only the two analyses were sent, with no save request in between.
    ASSERT_EQ(core.calls.size(), 2u);
    EXPECT_EQ(core.calls[1].first, "analyse_statement");
    json slow = record("reconciled");
    slow["path"] = "/s/slow.pdf";
    // Answering the held reading ends it, and the page should then enable Save and clear the stale
    // mark.
    core.held[0].answer(answer_with(slow));
    const json shown = page(R"(await settled(); return [$("save").disabled, $("rowsPane").classList.contains("stale")];)");
    EXPECT_EQ(shown, json::array({false, false}));
    page(R"($("save").click();)");
    ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 2; }));
    // The save now asks for the file just read.
    EXPECT_EQ(core.held[1].args["path"], "/s/slow.pdf");
    core.held[1].answer(Reply::value(R"("/s/out.csv")"));
}

TEST_F(Page, FileNamesAreIsolatedAndTheirDirectionControlsShown) {
    // The file name contains a right-to-left override control character.
    const std::string rtl = "/home/ann/rtl-\u202Eflow.pdf";
    json a = record("reconciled");
    a["path"] = rtl;
    json results = {{"results", json::array({{{"input", rtl}, {"ok", true}, {"message", "14 rows · reconciled"}}})}};
    core.fake = [&](const std::string& name, const json&) { return answer_with(name == "convert_many" ? results : a); };
    choose(rtl);
    // The path reaches the core exactly as chosen, control character included.
    EXPECT_EQ(core.calls[0].second["path"], rtl);  // the real name, unaltered, to the core
    desktop->open_answers = {Paths{"/home/ann"}, Paths{"/home/ann/csv"}};
    const json shown = page(R"(
        $("pickFolder").click();
        await until(() => $("batchLog").children.length === 1, "the result");
        const isolated = (el) => [...el.querySelectorAll("bdi")].map((b) => [b.textContent, getComputedStyle(b).unicodeBidi]);
        return { label: $("fileLabel").textContent, labelNames: isolated($("fileLabel")),
                 line: $("batchLog").textContent, lineNames: isolated($("batchLog")) };
    )");
    // The label shows the control character as a visible marker rather than letting it reorder the
    // text.
    EXPECT_EQ(shown["label"], "rtl-[RLO]flow.pdf");
    // The name sits in its own `bdi` with `unicode-bidi: isolate`, so it cannot reorder the text
    // around it.
    EXPECT_EQ(shown["labelNames"], json::parse(R"([["rtl-[RLO]flow.pdf","isolate"]])"));
    EXPECT_EQ(shown["line"], "\u2713 rtl-[RLO]flow.pdf — 14 rows · reconciled");
    EXPECT_EQ(shown["lineNames"], json::parse(R"([["rtl-[RLO]flow.pdf","isolate"]])"));
}

// A key pressed and released on the web view, as the keyboard sends it.
void press_key(GtkWidget* widget, guint keyval) {
    // Focus is given to the web view first, so the key reaches the focused element in the page.
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // Looks up the hardware keycode for the key on the current keymap; the first entry is used, or
    // 0 when the key has none.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The window is referenced for the event because `gdk_event_free` releases the event's
        // reference to its window.
        event->key.window = GDK_WINDOW(g_object_ref(window));
        // Marked as sent, since the event is made here rather than read from the keyboard.
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        gdk_event_set_device(event, keyboard);
        // Delivered straight to the widget, not through the display's event queue.
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
    // The keymap entries array was allocated by GDK and is freed once both events are sent.
    g_free(keys);
}

TEST_F(Page, EveryRegionThatScrollsTakesTheKeyboard) {
    resize(820, 540);
    const json a = long_record("dates_only", 31);
    json many = {{"results", json::array()}};
    // Forty results, enough to make the result list scroll at this size.
    for (int i = 0; i < 40; ++i)
        many["results"].push_back({{"input", "/b/s" + std::to_string(i) + ".pdf"}, {"ok", true}, {"message", "ok"}});
    core.fake = [&](const std::string& name, const json&) { return answer_with(name == "convert_many" ? many : a); };
    choose("/home/ann/Bank/March.PDF");
    desktop->open_answers = {Paths{"/b"}, Paths{"/c"}};
    page(R"($("pickFolder").click(); await until(() => $("batchLog").children.length === 40, "the results");)");
    // Every element that scrolls now is reachable with Tab.
    const json scrolling = page(R"(
        return [...document.querySelectorAll("*")].filter((el) => {
            const s = getComputedStyle(el);
            return /(auto|scroll)/.test(s.overflowY) && el.scrollHeight > el.clientHeight;
        }).map((el) => [el.id || el.className || el.tagName, el.tabIndex]);
    )");
    // At least three regions scroll here: the rows, the verdict's lines and the result list.
    ASSERT_GE(scrolling.size(), 3u) << scrolling;  // the rows, the verdict's lines, the result list
    // A tab index of 0 puts each of them in the Tab order.
    for (const auto& s : scrolling) EXPECT_EQ(s[1], 0) << s;

    // Focused, each scrolls with the keyboard and shows its focus ring.
    GtkWidget* view = GTK_WIDGET(sorvane::shell::web_view_of(*app));
    for (const char* selector : {".scroll", ".verdict ul", ".card"}) {
        SCOPED_TRACE(selector);
        const json ring = page(R"(
            const el = document.querySelector(args.selector);
            el.scrollTop = 0;
            el.focus({ focusVisible: true });
            return [document.activeElement === el, getComputedStyle(el).outlineStyle];
        )", {{"selector", selector}});
        EXPECT_EQ(ring[0], true);
        // Three real Down key events through GTK, not a scroll set from script.
        for (int i = 0; i < 3; ++i) press_key(view, GDK_KEY_Down);
        EXPECT_TRUE(driver->spin_until([&] {
            return page(R"(return document.querySelector(args.selector).scrollTop > 0;)", {{"selector", selector}}) == true;
        }, std::chrono::seconds(3)));
        // The focus ring must be drawn as a solid outline.
        EXPECT_EQ(page(R"(return getComputedStyle(document.querySelector(args.selector)).outlineStyle;)",
                       {{"selector", selector}}), "solid");
    }
    EXPECT_TRUE(driver->window_snapshot("window-keyboard-focus.png"));
    resize(1100, 720);
}

namespace {

// Where the viewer is drawn (the shell's own widget, in the page's pixels)
// against what the page draws around its place for it. Empty when it sits
// inside the part of `pdf` in view and covers nothing else; else what it
// covers.
std::string viewer_overlaps(WindowDriver& driver, const json& boxes) {
    // The viewer is the shell's widget, not a page element, so its box comes from the driver in
    // the page's pixels.
    const WindowDriver::Box v = driver.viewer_box();
    if (!v.shown || v.width <= 0 || v.height <= 0) return "the viewer is not shown";
    auto edge = [](const json& b, const char* k) { return b[k].get<double>(); };
    const json& place = boxes["place"];
    std::string out;
    // Half a pixel of slack on each edge allows for rounding between the widget's and the page's
    // coordinates.
    if (v.x < edge(place, "left") - 0.5 || v.y < edge(place, "top") - 0.5 || v.x + v.width > edge(place, "right") + 0.5 ||
        v.y + v.height > edge(place, "bottom") + 0.5)
        out += "outside its place; ";
    // Elements that were hidden or had no size were given as null and are skipped.
    for (const auto& [name, b] : boxes["others"].items()) {
        if (b.is_null()) continue;
        // Two boxes are apart when one lies wholly beyond the other on any side; edges that touch
        // within half a pixel still count as apart.
        const bool apart = v.x + v.width <= edge(b, "left") + 0.5 || edge(b, "right") <= v.x + 0.5 ||
                           v.y + v.height <= edge(b, "top") + 0.5 || edge(b, "bottom") <= v.y + 0.5;
        if (!apart) out += "over " + name + "; ";
    }
    // When anything is wrong, both sets of coordinates are added so a failure can be read without
    // rerunning.
    if (!out.empty())
        out += "viewer " + std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) + "x" +
               std::to_string(v.height) + " page " + boxes.dump();
    return out;
}

// A statement of `count` rows whose details name each row's place.
json numbered_record(const std::string& confidence, int count) {
    // Each row's details name its index ("Row 0", "Row 1", …), which `kRowsInView` reads back to
    // know which rows are drawn; the balance falls by one per row from 250000.
    json a = record(confidence);
    json rows = json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back({{"date", std::to_string(1 + i % 28) + " Mar 2024"}, {"kind", "DD"},
                        {"details", "Row " + std::to_string(i)}, {"paid_in", nullptr},
                        {"paid_out", 1.25 * (i % 1000)}, {"balance", 250000.0 - i}});
    a["rows"] = std::move(rows);
    return a;
}

// The places of the rows drawn whole between the table's head and the
// bottom of the rows pane, read from their details.
constexpr const char* kRowsInView = R"(
const inView = () => {
  const bottom = document.querySelector(".scroll").getBoundingClientRect().bottom;
  const top = $("tbl").tHead.rows[0].cells[0].getBoundingClientRect().bottom;
  return [...$("tbl").tBodies[0].rows].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.top >= top - 0.5 && b.bottom <= bottom + 0.5;
  }).map((r) => Number(r.cells[2].textContent.replace("Row ", "")));
};
)";

// A PNG's pixels, or nothing when it cannot be read.
struct Pixels {
    // Row-major pixels, `width` per row, each a 32-bit ARGB value as Cairo stores it.
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
    // The caller keeps `x` and `y` inside the image.
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Pixels> read_png(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // A failed load returns a surface in an error state, which still has to be destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    // The image is painted onto an ARGB32 surface so every pixel can be read as one 32-bit value,
    // whatever format the PNG was loaded in.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                       cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushed so Cairo's drawing is complete before the data is read directly.
    cairo_surface_flush(argb);
    Pixels p{cairo_image_surface_get_width(argb), cairo_image_surface_get_height(argb), {}};
    // A row's stride may be wider than `width` pixels, so rows are copied one at a time from their
    // own offsets.
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < p.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        p.argb.insert(p.argb.end(), row, row + p.width);
    }
    cairo_surface_destroy(argb);
    cairo_surface_destroy(s);
    return p;
}

}  // namespace

TEST_F(Page, TheViewerIsDrawnOnlyInsideItsPlaceAtEverySizeAndInEveryState) {
    // The part of `pdf` in view, and everything the page draws around it.
    const std::string measure = R"(
        const b = (el) => { if (!el || el.hidden || el.closest("[hidden]")) return null;
                            const r = el.getBoundingClientRect();
                            return r.width > 0 && r.height > 0 ? {left: r.left, top: r.top, right: r.right, bottom: r.bottom} : null; };
        const p = b($("pdf")), pane = b($("pdf").closest(".pane"));
        const place = {left: Math.max(p.left, pane.left, 0), top: Math.max(p.top, pane.top, 0),
                       right: Math.min(p.right, pane.right, innerWidth), bottom: Math.min(p.bottom, pane.bottom, innerHeight)};
        return {place, others: {"the footer text": b(document.querySelector(".private")), "the password row": b($("pwRow")),
                "the results": b($("batchCard")), "the rows": b($("rowsPane")), "the message": b($("msg")),
                "the buttons": b(document.querySelector(".toolbar")), "the place's title": b($("pdf").closest(".pane").querySelector("h2"))}};
    )";
    // Polls for up to 15 seconds until the viewer sits inside its place and over nothing else;
    // `why` keeps the last reason, shown if it never does.
    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        std::string why;
        const bool inside = driver->spin_until([&] { return (why = viewer_overlaps(*driver, page(measure))).empty(); },
                                               std::chrono::seconds(15));
        EXPECT_TRUE(inside) << why;
    };
    const std::string shown = (kStatements / "oldest-first.pdf").string();
    for (const auto& [width, height] : {std::pair{820, 540}, std::pair{1100, 720}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Each size starts from a reloaded page with the real core.
        core.reset();
        driver->reload();
        ASSERT_TRUE(driver->wait_loaded());
        resize(width, height);
        // A statement, then one that asks for its password: the row shows
        // above the place and moves it down.
        choose(shown);
        check("a statement shown");
        desktop->open_answers = {Paths{(kStatements / "protected.pdf").string()}};
        // The protected fixture makes the page show its password row, which moves the viewer's
        // place down.
        page(R"($("pick").click(); await until(() => !$("pwRow").hidden, "the password row");)");
        check("the password row shown");
        if (width == 820) {
            driver->spin_until([] { return false; }, std::chrono::milliseconds(1500));
            EXPECT_TRUE(driver->window_snapshot("window-820x540-password-row.png"));
        }

        // A folder of 50, then an amber statement.
        json fifty = {{"results", json::array()}};
        for (int i = 0; i < 50; ++i)
            fifty["results"].push_back({{"input", "/home/ann/Bank/2024-" + std::to_string(i) + ".pdf"},
                                        {"ok", i % 9 != 0}, {"message", i % 9 ? "31 rows · reconciled" : "Sorry — I can't read this one yet."}});
        const std::string amber_file = (kStatements / "newest-first-3p.pdf").string();
        json amber = long_record("totals_and_dates", 31);
        amber["path"] = amber_file;
        core.fake = [&](const std::string& name, const json&) {
            app->file_scope().allow(amber_file);
            return answer_with(name == "convert_many" ? fifty : amber);
        };
        desktop->open_answers = {Paths{"/home/ann/Bank"}, Paths{"/home/ann/csv"}};
        page(R"($("pickFolder").click(); await until(() => $("batchLog").children.length === 50, "the results");)");
        check("a folder's results");
        choose(amber_file);
        check("a folder, then an amber statement");
        if (width == 820) {
            driver->spin_until([] { return false; }, std::chrono::milliseconds(1500));
            EXPECT_TRUE(driver->window_snapshot("window-820x540-folder-amber-viewer.png"));
        }
    }
    // The window made smaller again, with the statement shown.
    resize(820, 540);
    check("made smaller again");
    resize(1100, 720);
}

TEST_F(Page, ASaveDialogAnsweredAfterTheRowsChangedWritesNothing) {
    json first = record("reconciled"), second = record("chain_only");
    first["path"] = "/s/first.pdf";
    second["path"] = "/s/second.pdf";
    // Each reading is answered by path, so a reconciled record for the first file and a chain-only
    // one for the second.
    core.fake = [&](const std::string&, const json& args) { return answer_with(args["path"] == "/s/first.pdf" ? first : second); };
    choose("/s/first.pdf");
    // The save dialog's answer is held as a callback the test calls later, so things can change
    // while it is open.
    desktop->hold_saves = true;
    struct Case {
        const char* name;
        std::function<void()> meanwhile;  // what happens while the dialog is open
        bool written;
    };
    // Two changes that must stop the pending save (other rows shown; a reading in flight), then a
    // case where nothing changes and the save goes ahead.
    const Case cases[] = {
        {"other rows shown", [] { choose("/s/second.pdf"); }, false},
        {"the rows gone stale",
         [] {
             core.hold = true;
             desktop->open_answers = {Paths{"/s/first.pdf"}};
             page(R"($("pick").click();)");
             ASSERT_TRUE(driver->spin_until([] { return core.held.size() == 1; }));
         },
         false},
        {"nothing changed", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the click, to wait for this case's dialog only.
        const std::size_t asked = desktop->held_saves.size();
        page(R"(await settled(); $("save").click();)");
        ASSERT_TRUE(driver->spin_until([&] { return desktop->held_saves.size() == asked + 1; }));
        c.meanwhile();
        // Counted after the meanwhile step, so only a save sent by answering the dialog is
        // counted.
        const std::size_t calls = core.calls.size();
        // The dialog finally answers with a path; the save request it may cause is counted over
        // the next 500 ms.
        desktop->held_saves.back()(std::string("/s/out.csv"));
        driver->spin_until([] { return false; }, std::chrono::milliseconds(500));
        std::size_t saves = 0;
        for (std::size_t i = calls; i < core.calls.size(); ++i) saves += core.calls[i].first == "save_csv";
        EXPECT_EQ(saves, c.written ? 1u : 0u);
        // The reading held by the stale case is answered with the first file's record, so the next
        // case starts with the first statement's rows again.
        if (core.hold) {
            core.hold = false;
            core.held[0].answer(answer_with(first));
            core.held.clear();
        }
    }
}

TEST_F(Page, ALongStatementDrawsOnlyTheRowsInViewAndTheKeyboardReachesEveryRow) {
    // Far more rows than the page draws at once, to check it draws only those in view.
    constexpr int kRows = 30000;
    // Serialised once and reused for every reading.
    const std::string long_answer = numbered_record("dates_only", kRows).dump();
    core.fake = [&](const std::string& name, const json&) {
        return name == "analyse_statement" ? Reply::value(long_answer) : Reply::value(R"("/o/Long.csv")");
    };
    const json v = choose("/home/ann/Bank/Long.pdf");
    EXPECT_EQ(v["rowsTitle"], "30000 rows read from it");
    // The rows in view and a margin around them, not the whole statement.
    ASSERT_FALSE(v["table"].empty());
    // Fewer than 1000 rows in the table means the page is not drawing all 30000.
    EXPECT_LT(v["table"].size(), 1000u);
    EXPECT_EQ(v["table"][0][2], "Row 0");

    // The table scrolls as if every row were there: Page Down moves on with
    // no row skipped, End reaches the last row, Home the first.
    GtkWidget* view = GTK_WIDGET(sorvane::shell::web_view_of(*app));
    // Each key's scroll done at once, so that every view in between is seen.
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Puts the smooth-scrolling setting back when the test's scope ends, including when a fatal
    // check returns early.
    struct Smooth {
        WebKitSettings* settings;
        gboolean was = webkit_settings_get_enable_smooth_scrolling(settings);
        ~Smooth() { webkit_settings_set_enable_smooth_scrolling(settings, was); }
    } smooth{settings};
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    // The rows' scroll container takes the focus so the keys below scroll it.
    page(R"($("tbl").closest(".scroll").focus({ focusVisible: true });)");
    const std::string in_view = std::string(kRowsInView) + "return inView();";
    json seen = page(in_view);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], 0);
    // The rows in view once they differ from `before` and have stayed so
    // for a moment.
    const auto moved_from = [&](const json& before) {
        json now = page(in_view);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int same = 0; same < 3 && std::chrono::steady_clock::now() < give_up;) {
            driver->spin_until([] { return false; }, std::chrono::milliseconds(100));
            const json again = page(in_view);
            same = again == now && again != before && !again.empty() ? same + 1 : 0;
            now = again;
        }
        return now;
    };
    for (int i = 0; i < 12; ++i) {
        press_key(view, GDK_KEY_Page_Down);
        const json next = moved_from(seen);
        ASSERT_FALSE(next.empty()) << i;
        // The rows in view must follow on one another, with no gap between them.
        for (std::size_t k = 1; k < next.size(); ++k) ASSERT_EQ(next[k].get<int>(), next[k - 1].get<int>() + 1) << next;
        EXPECT_GT(next[0].get<int>(), seen[0].get<int>()) << i << " " << seen << " " << next;
        // The new first row may be no further on than one past the last row seen before, so no row
        // is ever skipped; e.g. rows 10 to 20 in view, then the next view must start at 21 or
        // earlier.
        EXPECT_LE(next[0].get<int>(), seen.back().get<int>() + 1) << "a row skipped at " << i << " " << seen << " " << next;
        seen = next;
    }
    press_key(view, GDK_KEY_End);
    EXPECT_TRUE(driver->spin_until([&] {
        seen = page(in_view);
        return !seen.empty() && seen.back() == kRows - 1;
    })) << seen;
    // The last row is really drawn where it is said to be: a click there
    // lands in it, and its text can be selected.
    const json last = page(R"(
        const row = [...$("tbl").tBodies[0].rows].at(-1), b = row.cells[2].getBoundingClientRect();
        const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        getSelection().selectAllChildren(row);
        const selected = getSelection().toString();
        getSelection().removeAllRanges();
        return { hit: row.contains(hit), selected, rows: $("tbl").tBodies[0].rows.length };
    )");
    EXPECT_TRUE(last["hit"]) << last;
    EXPECT_NE(last["selected"].get<std::string>().find("Row 29999"), std::string::npos) << last;
    EXPECT_LT(last["rows"].get<int>(), 1000) << last;
    EXPECT_TRUE(driver->window_snapshot("window-long-end.png"));
    press_key(view, GDK_KEY_Home);
    EXPECT_TRUE(driver->spin_until([&] {
        seen = page(in_view);
        return !seen.empty() && seen[0] == 0;
    })) << seen;

    // Save, after the confirmation this verdict asks for, saves the statement.
    desktop->save_answers = {std::string("/o/Long.csv")};
    // The dates-only verdict needs the confirmation ticked before Save is enabled.
    const json saved = page(R"(
        await tick(true);
        const enabled = !$("save").disabled;
        $("save").click();
        await until(() => $("msg").textContent.startsWith("Saved: "), "the saved path");
        return [enabled, $("msg").textContent];
    )");
    EXPECT_EQ(saved, json::array({true, "Saved: /o/Long.csv"}));
    ASSERT_EQ(core.calls.back().first, "save_csv");
    // The save is for the long statement's path.
    EXPECT_EQ(core.calls.back().second["path"], "/home/ann/Bank/Long.pdf");
}

TEST_F(Page, AtBothSizesALongStatementKeepsItsRowsInPlaceAsTheWindowChanges) {
    // 5000 rows, so the middle of the scroll lies around row 2500.
    const std::string long_answer = numbered_record("reconciled", 5000).dump();
    core.fake = [&](const std::string&, const json&) { return Reply::value(long_answer); };
    choose("/home/ann/Bank/Long.pdf");
    for (const auto& [width, height] : {std::pair{820, 540}, std::pair{1100, 720}}) {
        SCOPED_TRACE(width);
        resize(width, height);
        // Scrolled into the middle: the rows in view follow on one another,
        // with no gap and no row drawn over another, under the table's head.
        const json middle = page(std::string(kRowsInView) + R"(
            const scroll = $("tbl").closest(".scroll");
            scroll.scrollTop = scroll.scrollHeight / 2;
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
            const rows = [...$("tbl").tBodies[0].rows].map((r) => r.getBoundingClientRect());
            const overlaps = rows.some((b, i) => i > 0 && b.top < rows[i - 1].bottom - 0.5);
            const heights = rows.map((b) => b.height);
            return { rows: inView(), overlaps, heights: [Math.min(...heights), Math.max(...heights)] };
        )");
        ASSERT_FALSE(middle["rows"].empty()) << middle;
        const int first = middle["rows"][0];
        EXPECT_GT(first, 2000) << middle;
        EXPECT_LT(first, 3000) << middle;
        for (std::size_t k = 1; k < middle["rows"].size(); ++k)
            EXPECT_EQ(middle["rows"][k].get<int>(), middle["rows"][k - 1].get<int>() + 1) << middle;
        // No row's top is above the previous row's bottom by more than half a pixel.
        EXPECT_FALSE(middle["overlaps"]) << middle;
        // The tallest and shortest drawn rows differ by about a pixel at most, so the rows keep
        // one height.
        EXPECT_LT(middle["heights"][1].get<double>() - middle["heights"][0].get<double>(), 1.01) << middle;
        EXPECT_TRUE(driver->window_snapshot("window-long-" + std::to_string(width) + ".png"));
    }
}

TEST_F(Page, AReadingCutShortIsNeverAQuietSuccess) {
    const std::string note = "page 904: reading cut short (this document asks for more work or memory than its size allows)";
    struct Case {
        bool rows;
        const char* confidence;
        const char* head;
        std::string body;
    };
    // With no rows the verdict says nothing was read; with rows, even reconciled or chain-only, it
    // warns that rows may be missing.
    const Case cases[] = {
        {false, "unverified", "This file could not be read whole, and no rows were read from it.",
         "Where it stopped: " + note + ". Your statement is untouched."},
        {true, "reconciled", "This file could not be read whole, so some of its rows may be missing.",
         "Where it stopped: " + note + ". Please compare the rows with your statement before saving."},
        {true, "chain_only", "This file could not be read whole, so some of its rows may be missing.",
         "Where it stopped: " + note + ". Please compare the rows with your statement before saving."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confidence);
        json a = record(c.confidence);
        // The cut-short note is the second of two notes; the body quotes it, not the first.
        a["cut_short"] = true;
        a["notes"] = json::array({"page 2: odd font", note});
        // The first case has no rows and no layout.
        if (!c.rows) {
            a["rows"] = json::array();
            a["layout_found"] = false;
        }
        core.fake = [&](const std::string&, const json&) { return answer_with(a); };
        json v = choose("/home/ann/Bank/March.PDF");
        EXPECT_EQ(v["verdictClass"], "verdict red");
        EXPECT_EQ(v["head"], c.head);
        EXPECT_EQ(v["body"], c.body);
        EXPECT_TRUE(v["confirmShown"]);
        EXPECT_TRUE(v["saveDisabled"]);
        v = page("await tick(true); return view();");
        // Ticking the confirmation enables Save only when there are rows.
        EXPECT_EQ(v["saveDisabled"], !c.rows);
    }
}

// The real core on a statement it cannot read whole: one page of a sample,
// 1500 times over with its fonts and streams shared, asks for far more work
// than the file's size allows.
TEST_F(Page, AStatementReadOnlyInPartSaysWhereItStopped) {
    const auto shared = sorvane_test::shared_dir();
    // The test is skipped when the shared folder or the sample is absent, or qpdf cannot be run.
    if (!shared) GTEST_SKIP() << "../shared is absent";
    const fs::path sample = *shared / "samples/chrome-libnarrow-12p.pdf";
    if (!fs::exists(sample)) GTEST_SKIP() << sample << " is absent";
    if (std::system("command -v qpdf > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
    const fs::path dir = sorvane_test::temp_dir("sorvane-page-cut");
    const fs::path one = dir / "one.pdf", pdf = dir / "shared-1500.pdf";
    // The first qpdf run takes page 1 of the sample into one file; the second joins 1500 copies of
    // that page into one PDF.
    std::string join = "qpdf --empty --pages '" + sample.string() + "' 1 -- '" + one.string() + "' && qpdf --empty --pages";
    for (int i = 0; i < 1500; ++i) join += " '" + one.string() + "' 1";
    join += " -- '" + pdf.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << "qpdf";
    // The real core reads the file directly first, to confirm it really is cut short before the
    // page is checked.
    const auto read = sorvane::analyse_file(pdf.string(), "");
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read.value().cut_short) << "read whole now: this test needs a statement that is not";
    std::string where;
    // The last note containing "reading cut short" is the one the page must quote.
    for (const auto& note : read.value().notes)
        if (note.find("reading cut short") != std::string::npos) where = note;
    ASSERT_FALSE(where.empty());

    // The same file, chosen through the page, is read by the real core again.
    const json v = choose(pdf.string());
    EXPECT_EQ(v["verdictClass"], "verdict red");
    if (read.value().rows.empty()) {
        EXPECT_EQ(v["head"], "This file could not be read whole, and no rows were read from it.");
        EXPECT_EQ(v["body"], "Where it stopped: " + where + ". Your statement is untouched.");
    } else {
        EXPECT_EQ(v["head"], "This file could not be read whole, so some of its rows may be missing.");
    }
    EXPECT_TRUE(v["confirmShown"]);
    EXPECT_TRUE(v["saveDisabled"]);
    EXPECT_NE(v["msg"].get<std::string>().find(where), std::string::npos) << v["msg"];
    EXPECT_TRUE(driver->window_snapshot("window-cut-short.png"));
}

TEST_F(Page, TheGreenButtonsShowAFocusRing) {
    core.fake = [](const std::string&, const json&) { return answer_with(record("reconciled")); };
    choose("/home/ann/Bank/March.PDF");
    for (const char* id : {"pick", "save"}) {
        SCOPED_TRACE(id);
        const json box = page(R"(
            document.activeElement?.blur();
            const b = $(args.id).getBoundingClientRect();
            return [b.left, b.top, b.right, b.bottom].map(Math.round).concat([getComputedStyle($(args.id)).backgroundColor]);
        )", {{"id", id}});
        // The button's background colour is checked before the snapshots.
        EXPECT_EQ(box[4], "rgb(31, 111, 80)");
        driver->spin_until([] { return false; }, std::chrono::milliseconds(200));
        const std::string before = std::string("focus-") + id + "-before.png", after = std::string("focus-") + id + ".png";
        // Snapshots without and with the focus are compared pixel by pixel.
        ASSERT_TRUE(driver->snapshot(before));
        page(R"($(args.id).focus({ focusVisible: true }); await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));)",
             {{"id", id}});
        ASSERT_TRUE(driver->snapshot(after));
        auto a = read_png(before), b = read_png(after);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->width, b->width);
        // Pixels changed by the focus on and around the button.
        int changed = 0;
        // Pixels are compared within 6 pixels around the button, clipped to the image.
        for (int y = std::max(0, box[1].get<int>() - 6); y < std::min(a->height, box[3].get<int>() + 6); ++y)
            for (int x = std::max(0, box[0].get<int>() - 6); x < std::min(a->width, box[2].get<int>() + 6); ++x)
                changed += a->at(x, y) != b->at(x, y);
        // The button's perimeter in pixels: changing more pixels than that means a ring of at
        // least a pixel all round.
        const int perimeter = 2 * (box[2].get<int>() - box[0].get<int>() + box[3].get<int>() - box[1].get<int>());
        EXPECT_GT(changed, perimeter) << "a ring of at least a pixel all round";
    }
}

TEST_F(Page, AfterAFolderRunOneLineSumsItUpAtEverySize) {
    json fifty = {{"results", json::array()}};
    // Fifty results, failing when `i % 17 == 5`: i = 5, 22 and 39, so 47 converted and 3 not, as
    // the summary must say.
    for (int i = 0; i < 50; ++i)
        fifty["results"].push_back({{"input", "/home/ann/Bank/statement-" + std::to_string(i) + ".pdf"},
                                    {"ok", i % 17 != 5},
                                    {"message", i % 17 != 5 ? "31 rows · reconciled" : "Sorry — I can't read this one yet."}});
    const json amber = long_record("totals_and_dates", 31);
    core.fake = [&](const std::string& name, const json&) { return answer_with(name == "convert_many" ? fifty : amber); };
    for (const auto& [width, height] : {std::pair{820, 540}, std::pair{1100, 720}}) {
        SCOPED_TRACE(width);
        driver->reload();
        ASSERT_TRUE(driver->wait_loaded());
        resize(width, height);
        choose("/home/ann/Bank/March.PDF");
        desktop->open_answers = {Paths{"/home/ann/Bank"}, Paths{"/home/ann/csv"}};
        const std::string shot = "window-folder-summary-" + std::to_string(width) + ".png";
        // The summary is the result list's first child; it must be whole and on top both before
        // and after the list is scrolled to its end.
        const json g = page(std::string(kGeometry) + R"(
            $("pickFolder").click();
            await until(() => $("batchLog").children.length === 50, "the results");
            const card = $("batchLog").parentElement;
            const line = card.firstElementChild;
            const whole = () => {
              const b = box(line), c = box(card);
              return b.height > 0 && b.top >= c.top && b.bottom <= c.bottom && b.bottom <= innerHeight &&
                     document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2) === line;
            };
            const atTop = whole();
            card.scrollTop = card.scrollHeight;
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
            const atEnd = whole();
            card.scrollTop = 0;
            return { text: line.id === "batchLog" ? "" : line.textContent, atTop, atEnd, ...geometry() };
        )");
        EXPECT_EQ(g["text"], "47 of 50 statements converted to CSV; 3 could not be.") << g;
        EXPECT_TRUE(g["atTop"]) << g;
        EXPECT_TRUE(g["atEnd"]) << g;
        EXPECT_FALSE(g["pageScrolls"]) << g;
        EXPECT_TRUE(g["saveWhole"]) << g;
        EXPECT_TRUE(driver->window_snapshot(shot));
    }
    // Every result line is still one of the list's own lines; a run refused
    // as a whole has its one line and no summary.
    EXPECT_EQ(page(R"(return $("batchLog").children.length;)"), 50);
    core.fake = [](const std::string&, const json&) { return Reply::failure("Choose at least one statement. <none>"); };
    desktop->open_answers = {Paths{"/empty"}, Paths{"/out"}};
    const json refused = page(R"(
        $("pickFolder").click();
        await until(() => $("batchLog").textContent.startsWith("Choose"), "the refusal");
        return [$("batchLog").children.length, getComputedStyle($("batchLog").parentElement.firstElementChild).display];
    )");
    EXPECT_EQ(refused, json::array({1, "none"}));
}

TEST_F(Page, ThePasswordPromptNamesTheFileThatNeedsIt) {
    json old = record("reconciled");
    old["path"] = "/s/old-statement.pdf";
    // The old file reads normally; any other file answers with exactly the password token, which
    // opens the password prompt.
    core.fake = [&](const std::string&, const json& args) {
        return args["path"] == "/s/old-statement.pdf" ? answer_with(old) : Reply::failure("PASSWORD-PROTECTED");
    };
    choose("/s/old-statement.pdf");
    const json v = choose("/s/locked-june.pdf");
    EXPECT_TRUE(v["pwShown"]);
    // The prompt's text and the password field's accessible label must both name the file that
    // asked for the password.
    const json prompt = page(R"(return [$("pwRow").textContent.trim(), $("pw").getAttribute("aria-label")];)");
    EXPECT_NE(prompt[0].get<std::string>().find("locked-june.pdf"), std::string::npos) << prompt;
    // The prompt must not name the statement still on screen.
    EXPECT_EQ(prompt[0].get<std::string>().find("old-statement"), std::string::npos) << prompt;
    EXPECT_NE(prompt[1].get<std::string>().find("locked-june.pdf"), std::string::npos) << prompt;
    // The rows on screen are still the old statement's, and say so.
    EXPECT_EQ(v["fileLabel"], "old-statement.pdf");
    EXPECT_TRUE(driver->window_snapshot("window-password-prompt.png"));
}
