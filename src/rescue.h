// The rescue command-line mode: "--rescue-run <file.pdf|folder> <out-dir>".
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/export.h"

namespace sorvane {

inline constexpr std::string_view kRescueSwitch = "--rescue-run";

// The arguments without every occurrence of the switch, in order.
std::vector<std::string_view> strip_rescue_flag(const std::vector<std::string>& args);

// The line printed for one statement, its line feed included: its paths and
// message with invalid UTF-8 and control characters shown as U+FFFD, so one
// statement is always one line. `print_outcome` writes it allocating nothing.
std::string outcome_line(const quorvex::export_::FileOutcome& outcome);
void print_outcome(std::ostream& out, const quorvex::export_::FileOutcome& outcome);

// Runs the export and prints one line per statement on `out`, the usage line
// or the run's refusal on `err`. Returns the exit code: 0 all written, 1 some
// failed, 2 usage error or refused run. Once `stop` is set, no further CSV is
// named and the run ends as it would at its end, leaving nothing behind.
int run_rescue(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::atomic<bool>* stop = nullptr);
// The process's rescue mode: SIGTERM, SIGINT and SIGHUP stop the run so; the
// process then ends by that signal.
int run_rescue(const std::vector<std::string>& args);

}  // namespace sorvane
