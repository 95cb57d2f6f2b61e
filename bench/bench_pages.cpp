// Pages per second from a document's bytes to lines of cells, for ours and,
// on the same files in the same run, for `pdftotext -layout` and
// `mutool draw -F txt` (each tool run once per file, so its start-up counts,
// as the file's parsing counts for ours). Files: the sample statements.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sample_table.h"
#include "text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One statement file of the sample folder: its password (empty when the README lists none), its
// bytes read once, and its page count, all filled in before any timing starts.
struct Sample {
    fs::path pdf;
    std::string password;
    quorvex::Bytes bytes;
    std::size_t pages = 0;
};

quorvex::Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return quorvex::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Maps a sample's file name to its password, as read from the folder's README.
std::map<std::string, std::string> passwords(const fs::path& readme) {
    std::ifstream in(readme);
    return sorvane_test::sample_passwords(in);
}

// Parses the document anew on each call, so parsing is timed along with extraction, as the tools'
// start-up is for them; the count of cells is returned so the work has a result that feeds the
// checksum.
std::size_t convert(const Sample& s) {
    auto doc = quorvex::pdf::Doc::parse_with_password(s.bytes, s.password);
    quorvex::text::Reading reading;
    auto pages = quorvex::text::pages(doc);
    std::size_t cells = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto page = quorvex::text::extract_page(doc, pages[i], reading);
        for (const auto& line : quorvex::text::lines(page.items, i)) cells += line.cells.size();
    }
    return cells;
}

// Asks the shell's `command -v`, which exits with 0 only when the tool is found on the search
// path.
bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds for `rounds` passes over every sample.
template <class F>
double timed(int rounds, const std::vector<Sample>& samples, F f) {
    // One clock span covers all rounds. For example, 40 pages over 50 rounds in 2 s gives 40 × 50
    // / 2 = 1000 pages/s.
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const Sample& s : samples) f(s);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::path(SORVANE_SHARED_DIR) / "samples";
    if (argc > 1) dir = argv[1];
    if (!fs::is_directory(dir)) {
        std::printf("bench_pages: %s is absent; nothing to measure\n", dir.c_str());
        return 0;
    }
    auto pw = passwords(dir / "README.md");
    std::vector<Sample> samples;
    std::size_t total_pages = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".pdf") continue;
        // `operator[]` gives an empty password to any file the README does not name.
        Sample s{e.path(), pw[e.path().filename().string()], read_file(e.path())};
        // Parsed here only to count pages; this parse is outside every timed pass.
        auto doc = quorvex::pdf::Doc::parse_with_password(s.bytes, s.password);
        s.pages = quorvex::text::pages(doc).size();
        total_pages += s.pages;
        samples.push_back(std::move(s));
    }
    // Without at least one page, the rates below would divide by zero.
    if (samples.empty() || total_pages == 0) {
        std::printf("bench_pages: no sample pages\n");
        return 0;
    }
    std::printf("%zu files, %zu pages per pass\n", samples.size(), total_pages);

    std::size_t sink = 0;
    // Two untimed passes first, so the timed ones begin with the files and code already warm.
    timed(2, samples, [&](const Sample& s) { sink += convert(s); });  // warm-up
    const int ours_rounds = 50;
    double ours = timed(ours_rounds, samples, [&](const Sample& s) { sink += convert(s); });
    double ours_pps = total_pages * ours_rounds / ours;
    std::printf("ours            %10.1f pages/s  (%d passes, %.3f s)\n", ours_pps, ours_rounds, ours);

    auto tool = [&](const char* name, auto command) {
        if (!have(name)) {
            std::printf("%-15s not installed\n", name);
            return;
        }
        // Only 3 passes for the tools, since each sample costs a whole process start.
        const int rounds = 3;
        double t = timed(rounds, samples, [&](const Sample& s) {
            std::string cmd = command(s) + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) std::printf("  %s failed on %s\n", name, s.pdf.filename().c_str());
        });
        double pps = total_pages * rounds / t;
        std::printf("%-15s %10.1f pages/s  (%d passes, %.3f s); ours is %.2fx\n", name, pps, rounds, t,
                    ours_pps / pps);
    };
    auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    tool("pdftotext", [&](const Sample& s) {
        // The password flag is added only when a password is known, so an unprotected file gets a
        // plain command.
        std::string upw = s.password.empty() ? "" : " -upw '" + s.password + "'";
        return "pdftotext -layout" + upw + " " + q(s.pdf) + " -";
    });
    tool("mutool", [&](const Sample& s) {
        std::string p = s.password.empty() ? "" : " -p '" + s.password + "'";
        return "mutool draw -q -F txt" + p + " -o /dev/null " + q(s.pdf);
    });
    // Printing the summed cell counts keeps `sink` in use, so the conversions cannot be dropped as
    // having no effect.
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
