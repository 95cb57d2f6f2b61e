// The statement's viewer, a web view with a web process of its own laid over
// the page: what it is given, what happens when it stops, and that nothing it
// does with a hostile statement holds up the page.
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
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
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

using sorvane_test::kStatements;
using sorvane_test::program_memory;

// The real core, or records handed over by the test.
std::function<std::optional<Reply>(const std::string&, const json&)> fake;

bool handle(Invocation invocation) {
    if (fake) {
        if (auto r = fake(invocation.name, invocation.args)) {
            invocation.answer(*r);
            return true;
        }
    }
    return sorvane::dispatch_command(std::move(invocation));
}

class Viewer : public sorvane_test::WindowTest {
protected:
    static void SetUpTestSuite() { open_window(sorvane_test::real_context(), handle); }
    static void TearDownTestSuite() { close_window(); }
    void SetUp() override {
        fake = nullptr;
        *desktop = ScriptedDesktop{};
        driver->reload();
        ASSERT_TRUE(driver->wait_loaded());
    }

    static json page(const std::string& body, const json& args = json::object()) {
        return run_in_page("const $ = (id) => document.getElementById(id);\n", body, args);
    }

    // Chooses `file` and waits until the page shows it.
    static void choose(const std::string& file) {
        desktop->open_answers = {Paths{file}};
        page(R"($("pick").click();)");
        ASSERT_TRUE(driver->spin_until(
            [&] { return page(R"(return $("fileLabel").textContent.startsWith(args.name) && $("msg").textContent !== "Reading…";)",
                              {{"name", fs::path(file).filename().string()}}) == true; }, 60s));
    }

    // Waits until the viewer has the statement `file` and has loaded it.
    static bool viewer_shows(const std::string& file) {
        return driver->spin_until([&] {
            const std::string uri = driver->viewer_uri();
            auto loads = driver->viewer_loads();
            return uri.find(fs::path(file).filename().string()) != std::string::npos && loads.count(uri) &&
                   loads[uri] == "finished application/pdf" && driver->viewer_box().shown;
        }, 30s);
    }

};

TEST_F(Viewer, AStatementReadOnlyInPartIsNotHandedToTheViewer) {
    // First a statement the viewer shows, then one whose reading was cut
    // short: the viewer is emptied and its place says why, in one line.
    const std::string whole = (kStatements / "oldest-first.pdf").string();
    choose(whole);
    ASSERT_TRUE(viewer_shows(whole));

    const std::string note = "objects: reading cut short (more than 200000 objects in object streams)";
    fake = [&](const std::string& name, const json& args) -> std::optional<Reply> {
        if (name != "analyse_statement") return std::nullopt;
        json record = json::parse(R"({"path":"","pages":1,"layout_found":false,"layout":null,"rows":[],
            "opening":null,"closing":null,"total_in":null,"total_out":null,
            "checks":{"rows":0,"rows_complete":0,"chain_pairs_ok":0,"chain_pairs":0,"totals_in_match":null,
            "totals_out_match":null,"header_arithmetic":null,"ends_meet_header":null,"dates_in_order":null,
            "confidence":"unverified"},"encrypted":false,"text_layer":true,"notes":[],"cut_short":true})");
        record["path"] = args["path"];
        record["notes"] = json::array({"page 1: nothing to read", note});
        // The file is allowed as the real command would, so only the record
        // keeps it from the viewer.
        app->file_scope().allow(args["path"].get<std::string>());
        return Reply::value(record.dump());
    };
    const std::string partial = (kStatements / "letter.pdf").string();
    choose(partial);
    EXPECT_TRUE(driver->spin_until([] { return !driver->viewer_box().shown; }, 5s));
    wait(500ms);
    EXPECT_EQ(driver->viewer_uri().find("letter.pdf"), std::string::npos) << driver->viewer_uri();
    const json place = page(R"(return [$("pdf").hidden, $("pdfEmpty").hidden, $("pdfEmpty").textContent];)");
    EXPECT_EQ(place[0], true);
    EXPECT_EQ(place[1], false);
    EXPECT_EQ(place[2], "Not shown here, because this file could not be read whole: " + note);
    EXPECT_TRUE(driver->window_snapshot("window-cut-short.png"));
}

TEST_F(Viewer, WhenTheViewersProcessEndsThePageSaysSoAndGoesOn) {
    const std::string pdf = (kStatements / "oldest-first.pdf").string();
    choose(pdf);
    ASSERT_TRUE(viewer_shows(pdf));
    driver->kill_viewer();
    ASSERT_TRUE(driver->spin_until([] { return !driver->viewer_box().shown; }, 10s));
    ASSERT_TRUE(driver->spin_until([] { return page(R"(return !$("pdfEmpty").hidden;)") == true; }, 10s));
    EXPECT_EQ(page(R"(return $("pdfEmpty").textContent;)"),
              "The viewer showing the statement stopped. The rows read from it are unaffected.");
    EXPECT_TRUE(driver->window_snapshot("window-viewer-stopped.png"));
    // The rows and Save are still there, and the next statement is shown by
    // a new viewer process.
    EXPECT_EQ(page(R"(return [$("tbl").tBodies[0].rows.length > 0, $("save").disabled];)"), json::array({true, false}));
    const std::string next = (kStatements / "newest-first-3p.pdf").string();
    choose(next);
    EXPECT_TRUE(viewer_shows(next));
}

// Where the viewer's own buttons are: the viewer's frame says it through the
// one road it has out, a download (cancelled) whose address carries the
// button's id and centre.
constexpr const char* kWhereAreTheButtons = R"(
  if (location.protocol === "webkit-pdfjs-viewer:") {
    const said = new Map();
    const say = () => {
      for (const id of ["secondaryToolbarToggle", "secondaryOpenFile", "secondaryDownload"]) {
        const b = document.getElementById(id);
        if (!window.PDFViewerApplication?.pdfDocument || !b) continue;
        const r = b.getBoundingClientRect();
        const shown = r.width > 0 && r.height > 0 && !b.closest("[hidden], .hidden");
        const where = shown ? Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2) : "";
        if (!shown || said.get(id) === where) continue;
        said.set(id, where);
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob(["-"])) + "#button " + id + " " + where;
        a.download = "x";
        document.body.append(a);
        // Not bubbling: the viewer closes its menus on any click it sees.
        a.dispatchEvent(new MouseEvent("click", { bubbles: false, cancelable: true }));
        a.remove();
        break;  // one at a time: a later one in the same turn would replace it
      }
      setTimeout(say, 100);
    };
    say();
  }
)";

// A click on the viewer, as a person's hand: the mouse's first button
// unless told otherwise, with the keys in `state` held.
void click(GtkWidget* widget, int x, int y, guint button = 1, guint state = 0) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = button;
        event->button.state = state;
        if (type == GDK_BUTTON_RELEASE) event->button.state |= GDK_BUTTON1_MASK << (button - 1);
        gdk_event_set_device(event, pointer);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

// The centre of the viewer's button `id`, once its frame has said it.
std::optional<std::pair<int, int>> button(WindowDriver& driver, const std::string& id) {
    std::optional<std::pair<int, int>> found;
    for (const auto& [uri, end] : driver.downloads()) {
        gchar* text = g_uri_unescape_string(uri.c_str(), nullptr);
        const std::string said = text ? text : "";
        g_free(text);
        const std::string mark = "#button " + id + " ";
        const auto at = said.find(mark);
        int x = 0, y = 0;
        if (at != std::string::npos && std::sscanf(said.c_str() + at + mark.size(), "%d %d", &x, &y) == 2)
            found = std::make_pair(x, y);
    }
    return found;
}

bool file_chooser_shown() {
    bool shown = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) shown = true;
    g_list_free(all);
    return shown;
}

TEST_F(Viewer, TheViewersOpenShowsNoOtherFileAndItsSaveWritesNothing) {
    driver->add_viewer_script(kWhereAreTheButtons);
    const std::string pdf = (kStatements / "oldest-first.pdf").string();
    choose(pdf);
    ASSERT_TRUE(viewer_shows(pdf));
    GtkWidget* viewer = GTK_WIDGET(sorvane::shell::viewer_of(*app));
    // The tools menu (">>"), then its Open, then (the menu again) its Save,
    // each clicked where it is drawn.
    for (const char* id : {"secondaryToolbarToggle", "secondaryOpenFile", "secondaryToolbarToggle", "secondaryDownload"}) {
        SCOPED_TRACE(id);
        std::optional<std::pair<int, int>> at;
        ASSERT_TRUE(driver->spin_until([&] { return (at = button(*driver, id)).has_value(); }, 20s));
        click(viewer, at->first, at->second);
        wait(700ms);
        EXPECT_FALSE(file_chooser_shown());
    }
    wait(1s);
    // The Save was asked for and cancelled; no dialog of any kind; the
    // viewer still shows the statement on screen and nothing else.
    bool saved = false;
    for (const auto& [uri, end] : driver->downloads()) {
        EXPECT_EQ(end, "cancelled") << uri;
        if (uri.find("#button") == std::string::npos) saved = true;
    }
    EXPECT_TRUE(saved);
    EXPECT_FALSE(file_chooser_shown());
    EXPECT_EQ(desktop->opens.size(), 1u);  // only the page's own Choose
    EXPECT_NE(driver->viewer_uri().find("oldest-first.pdf"), std::string::npos);
    EXPECT_TRUE(driver->window_snapshot("window-viewer-tools.png"));
}

// ---------------------------------------------------------------------------
// A hostile statement in the viewer.

// What the viewer's reader (its frame) shows, said through the one road it
// has out, a download (cancelled) whose address carries it: the pages it has
// opened, whether its password prompt is open, and where the statement's
// first link is drawn.
constexpr const char* kWhatTheReaderShows = R"(
  if (location.protocol === "webkit-pdfjs-viewer:") {
    let last = "";
    const say = () => {
      const app = window.PDFViewerApplication;
      const link = document.querySelector(".annotationLayer a[href]");
      const r = link?.getBoundingClientRect();
      const parts = [
        "pages=" + (app?.pdfDocument?.numPages ?? 0),
        "prompt=" + (document.getElementById("passwordDialog")?.open ? "open" : "closed"),
        "link=" + (r && r.width > 0 ? Math.round(r.left + r.width / 2) + "," + Math.round(r.top + r.height / 2) : "none"),
      ];
      const text = parts.join(" ");
      if (text !== last) {
        last = text;
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob(["-"])) + "#reader " + text;
        a.download = "x";
        document.body.append(a);
        a.dispatchEvent(new MouseEvent("click", { bubbles: false, cancelable: true }));
        a.remove();
      }
      setTimeout(say, 100);
    };
    say();
  }
)";

// Everything the reader has said, in order.
std::vector<std::string> reader_said(WindowDriver& driver) {
    std::vector<std::string> said;
    for (const auto& [uri, end] : driver.downloads()) {
        gchar* text = g_uri_unescape_string(uri.c_str(), nullptr);
        const std::string whole = text ? text : "";
        g_free(text);
        const auto at = whole.find("#reader ");
        if (at != std::string::npos) said.push_back(whole.substr(at + 8));
    }
    return said;
}

bool reader_said_any(WindowDriver& driver, const std::string& part) {
    for (const auto& s : reader_said(driver))
        if (s.find(part) != std::string::npos) return true;
    return false;
}

// A statement of one page, 300 points square, with `resources`, more
// entries for the page and `content`; its objects from 5 on are `more`'s.
std::string one_page_pdf(const std::string& resources, const std::string& page_entries, std::string_view content,
                         const std::function<void(sorvane_test::PdfWriter&)>& more) {
    sorvane_test::PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << " + resources +
                    " >> /Contents 4 0 R " + page_entries + " >>");
    w.stream(4, "", content);
    more(w);
    return w.finish("/Root 1 0 R");
}

// A statement file the test made, answered by a stand-in core that allows it
// for the viewer as the real command would, with a plain green record.
void answer_with_record_for_any_file(App& app) {
    fake = [&app](const std::string& name, const json& args) -> std::optional<Reply> {
        if (name != "analyse_statement") return std::nullopt;
        json record = json::parse(R"({"path":"","pages":1,"layout_found":true,"layout":"Date | Details | Balance","rows":[
            {"date":"1 Mar 2024","kind":"","details":"Opening","paid_in":null,"paid_out":null,"balance":10.0}],
            "opening":null,"closing":null,"total_in":null,"total_out":null,
            "checks":{"rows":1,"rows_complete":1,"chain_pairs_ok":0,"chain_pairs":0,"totals_in_match":null,
            "totals_out_match":null,"header_arithmetic":null,"ends_meet_header":null,"dates_in_order":true,
            "confidence":"reconciled"},"encrypted":false,"text_layer":true,"notes":[],"cut_short":false})");
        record["path"] = args["path"];
        app.file_scope().allow(args["path"].get<std::string>());
        return Reply::value(record.dump());
    };
}

TEST_F(Viewer, AProtectedStatementOpenedOnceIsShownByTheViewerWithoutASecondPrompt) {
    driver->add_viewer_script(kWhatTheReaderShows);
    const std::string pdf = (kStatements / "protected.pdf").string();
    desktop->open_answers = {Paths{pdf}};
    page(R"($("pick").click();)");
    ASSERT_TRUE(driver->spin_until([] { return page(R"(return !$("pwRow").hidden;)") == true; }, 60s));
    page(R"($("pw").value = "Ledger-4417"; $("pwGo").click();)");
    ASSERT_TRUE(driver->spin_until(
        [] { return page(R"(return $("fileLabel").textContent;)") == "protected.pdf · opened from its password"; }, 60s));
    ASSERT_TRUE(viewer_shows(pdf));
    // The reader opens the statement's page with the password the page was
    // given, and never shows its own prompt.
    EXPECT_TRUE(driver->spin_until([] { return reader_said_any(*driver, "pages=1"); }, 30s));
    wait(500ms);
    EXPECT_FALSE(reader_said_any(*driver, "prompt=open"));
    // The password is in no address the viewer went to.
    for (const auto& [uri, end] : driver->viewer_loads()) EXPECT_EQ(uri.find("4417"), std::string::npos) << uri;
    EXPECT_EQ(driver->viewer_uri().find("4417"), std::string::npos);
    EXPECT_TRUE(driver->window_snapshot("window-viewer-protected.png"));
}

TEST_F(Viewer, AStatementsLinkOpensNothingAndItsAddressIsShownForEveryKindOfClick) {
    driver->add_viewer_script(kWhatTheReaderShows);
    const std::string address = "https://bank.example/statement/offers?ref=7781&from=pdf";
    const fs::path file = sorvane_test::temp_dir("sorvane-viewer-link") / "linked.pdf";
    sorvane_test::write_file(
        file, one_page_pdf("/Font << /F1 5 0 R >>", "/Annots [6 0 R]", "BT /F1 18 Tf 20 140 Td (Our offers) Tj ET",
                           [&](sorvane_test::PdfWriter& w) {
                               w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
                               w.object(6, "<< /Type /Annot /Subtype /Link /Rect [0 0 300 300] /Border [0 0 0] "
                                           "/A << /S /URI /URI (" + address + ") >> >>");
                           }));
    answer_with_record_for_any_file(*app);
    choose(file.string());
    ASSERT_TRUE(viewer_shows(file.string()));
    GtkWidget* viewer = GTK_WIDGET(sorvane::shell::viewer_of(*app));
    const std::string shown = "Links in a statement are not opened from here. This one goes to: " + address;
    struct Click {
        const char* name;
        guint button, state;
    };
    for (const Click& c : {Click{"plain", 1, 0}, Click{"Ctrl", 1, GDK_CONTROL_MASK}, Click{"Shift", 1, GDK_SHIFT_MASK},
                           Click{"middle", 2, 0}, Click{"Ctrl+Shift", 1, GDK_CONTROL_MASK | GDK_SHIFT_MASK}}) {
        SCOPED_TRACE(c.name);
        // Where the link is drawn, once the reader has drawn it.
        int x = 0, y = 0;
        ASSERT_TRUE(driver->spin_until([&] {
            for (const auto& s : reader_said(*driver))
                if (auto at = s.find("link="); at != std::string::npos && std::sscanf(s.c_str() + at, "link=%d,%d", &x, &y) == 2)
                    return true;
            return false;
        }, 30s));
        page(R"($("msg").textContent = "";)");
        click(viewer, x, y, c.button, c.state);
        EXPECT_TRUE(driver->spin_until([&] { return page(R"(return $("msg").textContent;)") == shown; }, 10s))
            << page(R"(return $("msg").textContent;)");
        wait(300ms);
        EXPECT_TRUE(desktop->urls.empty()) << desktop->urls.front();
        EXPECT_NE(driver->viewer_uri().find("linked.pdf"), std::string::npos) << driver->viewer_uri();
    }
}

// A statement whose one page draws a grey image of 30000 x 30000 pixels:
// nearly 900 MB once decoded, from a few megabytes of file (a deflate stream
// of zeros, written here bit by bit with the format's fixed codes).
std::string huge_image_pdf() {
    const std::uint64_t side = 30000, size = side * side;
    std::string deflate;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int n) {  // least significant bit first
        bits |= value << count;
        count += n;
        while (count >= 8) {
            deflate += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    auto put_code = [&](std::uint32_t code, int n) {  // Huffman codes go most significant bit first
        std::uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    };
    put(1, 1);            // the last block
    put(1, 2);            // fixed codes
    put_code(0x30, 8);    // literal 0
    std::uint64_t left = size - 1;
    while (left >= 258) {
        put_code(0xC5, 8);  // length 258 (code 285)
        put_code(0, 5);     // distance 1
        left -= 258;
    }
    while (left-- > 0) put_code(0x30, 8);
    put_code(0, 7);  // end of block
    if (count > 0) put(0, 8 - count);
    const std::uint32_t adler = static_cast<std::uint32_t>((size % 65521) << 16 | 1);
    std::string zlib = "\x78\x01" + deflate + sorvane_test::be32(adler);
    return one_page_pdf("/XObject << /Im1 5 0 R >>", "", "q 300 0 0 300 0 0 cm /Im1 Do Q", [&](sorvane_test::PdfWriter& w) {
        w.stream(5, "/Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 /Filter /FlateDecode", zlib);
    });
}

TEST_F(Viewer, AStatementTooHeavyForTheViewerEndsItsProcessAndThePageSaysSo) {
    const fs::path file = sorvane_test::temp_dir("sorvane-viewer-heavy") / "heavy.pdf";
    sorvane_test::write_file(file, huge_image_pdf());
    answer_with_record_for_any_file(*app);
    choose(file.string());
    // The viewer's process is ended at its bound; the page says why in the
    // viewer's place and keeps its rows.
    std::size_t peak = 0;
    const bool said = driver->spin_until([&] {
        peak = std::max(peak, program_memory());
        return page(R"(return !$("pdfEmpty").hidden;)") == true;
    }, 120s);
    std::printf("a 30000 x 30000 image: all processes at most %.0f MiB\n", peak / 1048576.0);
    ASSERT_TRUE(said);
    EXPECT_EQ(page(R"(return $("pdfEmpty").textContent;)"),
              "The statement is too heavy to show here, so its viewer was stopped. The rows read from it are unaffected.");
    EXPECT_FALSE(driver->viewer_box().shown);
    EXPECT_EQ(page(R"(return $("tbl").tBodies[0].rows.length;)"), 1);
}

TEST_F(Viewer, AHostileStatementInTheViewerNeverHoldsUpThePage) {
    auto shared = sorvane_test::shared_dir();
    if (!shared) GTEST_SKIP() << "../shared is absent";
    const fs::path make = *shared / "pdf-corpus/hostile/make.py";
    if (!fs::exists(make)) GTEST_SKIP() << make << " is absent";
    const fs::path dir = sorvane_test::temp_dir("sorvane-viewer-hostile");
    const std::string command = "command -p python3 '" + make.string() + "' '" + dir.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    for (const char* name : {"font-dictionary-20000-pages.pdf", "one-string-60MiB.pdf"}) {
        SCOPED_TRACE(name);
        driver->reload();
        ASSERT_TRUE(driver->wait_loaded());
        *desktop = ScriptedDesktop{};
        const auto opened = std::chrono::steady_clock::now();
        desktop->open_answers = {Paths{(dir / name).string()}};
        page(R"($("pick").click();)");
        std::size_t peak = 0;
        std::ostringstream figures;
        for (int at : {2, 8, 15}) {
            driver->spin_until([&] {
                peak = std::max(peak, program_memory());
                return std::chrono::steady_clock::now() - opened >= std::chrono::seconds(at);
            }, 30s);
            // The folder button, clicked: the page asks for a folder (the
            // scripted dialog answers "cancelled" at once).
            const std::size_t asked = desktop->opens.size();
            const auto click = std::chrono::steady_clock::now();
            page(R"($("pickFolder").click();)");
            const bool answered = driver->spin_until([&] { return desktop->opens.size() > asked; }, 30s);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - click);
            figures << " at " << at << " s: " << took.count() << " ms";
            EXPECT_TRUE(answered);
            // A bound for a frozen page, not a measure of speed.
            EXPECT_LT(took, 5s);
        }
        peak = std::max(peak, program_memory());
        const json place = page(R"(return [$("fileLabel").textContent, $("pdf").hidden, $("pdfEmpty").textContent];)");
        std::printf("%s: folder button answered%s; all processes at most %.0f MiB; viewer %s (%s)\n", name,
                    figures.str().c_str(), peak / 1048576.0, driver->viewer_box().shown ? "shown" : "not shown",
                    place.dump().c_str());
        EXPECT_LT(peak, std::size_t(2) << 30);
        driver->window_snapshot(std::string("window-hostile-") + fs::path(name).stem().string() + ".png");
    }
}

}  // namespace
