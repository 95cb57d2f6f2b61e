// The analysis record and the save and convert results: the only place where
// the engine's notes are interpreted for the page, and where its failures
// become the texts the user reads.
#include "records.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "json.h"
#include "quorvex/layout.h"

namespace sorvane {
namespace {

using quorvex::Expected;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Keys follow ChecksReport's field order, and each unset optional check is written as null through
// the Writer's optional overloads.
void write_checks(json::Writer& w, const ChecksReport& c) {
    w.begin_object();
    // The braced conversion to std::uint64_t selects the integer overload of number, so counts
    // print without a fractional part.
    w.key("rows").number(std::uint64_t{c.rows});
    w.key("rows_complete").number(std::uint64_t{c.rows_complete});
    w.key("chain_pairs_ok").number(std::uint64_t{c.chain_pairs_ok});
    w.key("chain_pairs").number(std::uint64_t{c.chain_pairs});
    w.key("totals_in_match").boolean(c.totals_in_match);
    w.key("totals_out_match").boolean(c.totals_out_match);
    w.key("header_arithmetic").boolean(c.header_arithmetic);
    w.key("ends_meet_header").boolean(c.ends_meet_header);
    w.key("dates_in_order").boolean(c.dates_in_order);
    w.key("confidence").string(c.confidence);
    w.end_object();
}

void write_result(json::Writer& w, const ConvertResult& r) {
    w.begin_object();
    w.key("input").string(r.input);
    w.key("ok").boolean(r.ok);
    w.key("message").string(r.message);
    // output is unset for a failure, and then it is written as null.
    w.key("output").string(r.output);
    w.end_object();
}

std::string path_text(const std::filesystem::path& p) { return quorvex::export_::display_path(p); }

}  // namespace

std::string to_json(const ChecksReport& report) {
    json::Writer w;
    write_checks(w, report);
    return w.take();
}

// Builds the analysis record in AnalysisResponse's field order, with rows and notes in the order
// they are held.
std::string to_json(const AnalysisResponse& r) {
    json::Writer w;
    w.begin_object();
    w.key("path").string(r.path);
    w.key("pages").number(std::uint64_t{r.pages});
    w.key("layout_found").boolean(r.layout_found);
    // layout stays unset when no layout was found, so this writes null.
    w.key("layout").string(r.layout);
    w.key("rows").begin_array();
    for (const auto& row : r.rows) {
        w.begin_object();
        w.key("date").string(row.date);
        w.key("kind").string(row.kind);
        w.key("details").string(row.details);
        w.key("paid_in").number(row.paid_in);
        w.key("paid_out").number(row.paid_out);
        w.key("balance").number(row.balance);
        w.end_object();
    }
    w.end_array();
    w.key("opening").number(r.opening);
    w.key("closing").number(r.closing);
    w.key("total_in").number(r.total_in);
    w.key("total_out").number(r.total_out);
    // key leaves need_comma_ false, so the nested object follows the colon directly.
    w.key("checks");
    write_checks(w, r.checks);
    w.key("encrypted").boolean(r.encrypted);
    w.key("text_layer").boolean(r.text_layer);
    w.key("notes").begin_array();
    for (const auto& note : r.notes) w.string(note);
    w.end_array();
    w.key("cut_short").boolean(r.cut_short);
    w.end_object();
    return w.take();
}

std::string to_json(const ConvertResult& result) {
    json::Writer w;
    write_result(w, result);
    return w.take();
}

std::string to_json(const ConvertResponse& response) {
    json::Writer w;
    w.begin_object();
    w.key("results").begin_array();
    for (const auto& r : response.results) write_result(w, r);
    w.end_array();
    w.end_object();
    return w.take();
}

namespace detail {

// decltype(r) tells which strerror_r the C library declared, and if constexpr compiles only the
// matching branch. Example on Linux: error 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int error) {
    char buf[256] = {};
    // Either strerror_r: the GNU one returns the text, the POSIX one fills buf.
    auto r = strerror_r(error, buf, sizeof buf);
    std::string text;
    if constexpr (std::is_same_v<decltype(r), char*>)
        text = r ? r : "Unknown error";
    else
        text = r == 0 ? buf : "Unknown error";
    return text + " (os error " + std::to_string(error) + ")";
}

// Copies the statement's figures and checks into the record; the confidence value is stored as its
// name.
AnalysisResponse make_response(std::string_view path, const quorvex::Analysis& analysis) {
    const auto& st = analysis.statement;
    AnalysisResponse r;
    r.path = std::string(path);
    r.layout_found = st.layout.has_value();
    if (st.layout) r.layout = st.layout->describe();
    r.rows = st.rows;
    r.opening = st.opening;
    r.closing = st.closing;
    r.total_in = st.total_in;
    r.total_out = st.total_out;
    const auto& c = st.checks;
    r.checks = ChecksReport{c.rows,
                            c.rows_complete,
                            c.chain_pairs_ok,
                            c.chain_pairs,
                            c.totals_in_match,
                            c.totals_out_match,
                            c.header_arithmetic,
                            c.ends_meet_header,
                            c.dates_in_order,
                            std::string(quorvex::rows::name(c.confidence()))};
    // Notes are read in one pass. A note starting with "encrypted" sets encrypted and is still
    // passed on, "no text layer" clears text_layer and is also passed on, and a note starting with
    // "font " is dropped.
    for (const auto& note : analysis.notes) {
        if (starts_with(note, "encrypted")) r.encrypted = true;
        if (note == "no text layer") r.text_layer = false;
        if (!starts_with(note, "font ")) r.notes.push_back(note);
    }
    r.pages = analysis.pages;
    r.cut_short = analysis.cut_short;
    return r;
}

}  // namespace detail

// There are four kinds of failure text. A read failure gives kCannotOpenFile plus the reader's
// error, a thrown exception gives kDefeatedReader, and an engine error gives kCannotReadYet plus
// that error; a password failure gives the bare token.
Expected<AnalysisResponse, std::string> analyse_file(std::string_view path, std::string_view password) {
    using R = Expected<AnalysisResponse, std::string>;
    // The export's reader: a pipe, a device or an oversized file is refused
    // without waiting on it or reading it.
    auto bytes = quorvex::export_::read_statement(std::filesystem::path(path));
    if (!bytes) return R::failure(std::string(kCannotOpenFile) + bytes.error());

    // The result is held in an optional so that it can be built inside the try and examined after
    // it.
    std::optional<Expected<quorvex::Analysis, std::string>> analysis;
    try {
        analysis.emplace(quorvex::analyse(bytes.value(), password));
    } catch (...) {
        return R::failure(std::string(kDefeatedReader));
    }
    bytes.value() = quorvex::Bytes();  // the record copies what it needs
    if (!*analysis) {
        const std::string& error = analysis->error();
        // Only the token is returned, without any detail after it, so the page can compare the
        // whole text.
        if (starts_with(error, quorvex::kPasswordProtectedToken))
            return R::failure(std::string(quorvex::kPasswordProtectedToken));
        return R::failure(std::string(kCannotReadYet) + error);
    }
    return R(detail::make_response(path, analysis->value()));
}

// Gives one result per outcome, in order. A written CSV gives a message such as "12 rows · " plus
// the confidence name, followed by the cut-short text when reading stopped early; a failure passes
// its own text through.
std::vector<ConvertResult> summarise_conversions(std::vector<quorvex::export_::FileOutcome> outcomes) {
    std::vector<ConvertResult> results;
    results.reserve(outcomes.size());
    for (auto& o : outcomes) {
        ConvertResult r;
        r.input = path_text(o.input);
        if (auto* written = std::get_if<quorvex::export_::WrittenCsv>(&o.result)) {
            r.ok = true;
            r.message = std::to_string(written->rows) + " rows · " +
                        std::string(quorvex::rows::name(written->confidence));
            if (written->cut_short) r.message += quorvex::export_::kCutShort;
            r.output = path_text(written->output);
        } else {
            r.message = std::move(std::get<std::string>(o.result));
        }
        results.push_back(std::move(r));
    }
    return results;
}

Expected<std::string, std::string> save_one_csv(std::string path, std::string password, std::string out_path) {
    using R = Expected<std::string, std::string>;
    const std::filesystem::path out_file(std::move(out_path));
    // Example: /tmp/a.csv writes into /tmp. A bare a.csv has an empty parent, which is kept as it
    // is.
    std::filesystem::path out_dir = out_file.parent_path();
    // A bare file name has the empty parent (the current folder, nothing to
    // create); an empty path or a root has no parent of its own.
    if (out_file.empty() || out_file == out_file.root_path()) out_dir = ".";
    const std::filesystem::path inputs[] = {std::filesystem::path(std::move(path))};
    auto run = quorvex::export_::run(inputs, out_dir, out_file, password);
    if (!run) return R::failure(run.error().to_string());
    auto& outcomes = run.value();
    // Only the first outcome is reported, since the run was given a single input.
    if (outcomes.empty()) return R::failure(std::string(kNothingWritten));
    auto& first = outcomes.front();
    if (auto* written = std::get_if<quorvex::export_::WrittenCsv>(&first.result))
        return R(path_text(written->output));
    return R::failure(std::move(std::get<std::string>(first.result)));
}

Expected<ConvertResponse, std::string> convert_files(std::vector<std::string> inputs, std::string out_dir,
                                                     std::string password) {
    using R = Expected<ConvertResponse, std::string>;
    std::vector<std::filesystem::path> paths;
    paths.reserve(inputs.size());
    for (auto& input : inputs) paths.emplace_back(std::move(input));
    // std::nullopt takes the place of an output file, unlike in save_one_csv, so the outputs go
    // under out_dir.
    auto run = quorvex::export_::run(paths, std::filesystem::path(std::move(out_dir)), std::nullopt, password);
    // A refusal of the whole run becomes one failure text; failures of single files stay inside
    // the response.
    if (!run) return R::failure(run.error().to_string());
    return R(ConvertResponse{summarise_conversions(std::move(run.value()))});
}

}  // namespace sorvane
