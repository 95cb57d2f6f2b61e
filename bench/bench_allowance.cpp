// What reading a statement draws from its document's allowance, per byte of
// the file: the work spent and the most memory kept at once, beside what the
// production limits allow a file of that size. For tuning the limits on real
// and long statements. A benchmark, not a test.
//   bench_allowance FILE.pdf...
// Prints one line per file: bytes, pages, work, work per byte, kept peak,
// kept per byte, and the share of each allowance used.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "doc_limits.h"
#include "quorvex/analyse.h"

using namespace quorvex;

namespace {

// The analysis itself, with the figures it reports.
void read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    const limits::Limits limits = limits::Limits::production();
    auto analysis = analyse(file, "", limits);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (!analysis) {
        std::printf("%-40s %s\n", name.c_str(), analysis.error().c_str());
        return;
    }
    const Analysis& a = analysis.value();
    const double bytes = static_cast<double>(file.size());
    std::printf("%-40s %10zu B %5zu pages %6zu rows  work %12llu (%7.1f/B, %5.1f%% of %llu)  kept %11llu (%6.1f/B, %5.1f%% of %llu)%s\n",
                name.c_str(), file.size(), a.pages, a.statement.rows.size(),
                static_cast<unsigned long long>(a.work_spent), a.work_spent / bytes,
                100.0 * a.work_spent / limits.work_for(file.size()),
                static_cast<unsigned long long>(limits.work_for(file.size())),
                static_cast<unsigned long long>(a.memory_peak), a.memory_peak / bytes,
                100.0 * a.memory_peak / limits.memory_for(file.size()),
                static_cast<unsigned long long>(limits.memory_for(file.size())), a.cut_short ? "  CUT" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_allowance FILE.pdf...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) read(argv[i]);
    return 0;
}
