#include "rescue.h"

#include <csignal>
#include <exception>
#include <optional>
#include <filesystem>
#include <iostream>
#include <string>

#include "quorvex/export.h"

namespace sorvane {

std::vector<std::string_view> strip_rescue_flag(const std::vector<std::string>& args) {
    std::vector<std::string_view> positional;
    for (const auto& a : args)
        if (a != kRescueSwitch) positional.emplace_back(a);
    return positional;
}

int run_rescue(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto positional = strip_rescue_flag(args);
    if (positional.size() < 2) {
        err << "usage: sorvane --rescue-run <file.pdf|folder> <out-dir>\n";
        err.flush();
        return 2;
    }
    const std::filesystem::path inputs[] = {std::filesystem::path(positional[0])};
    const std::filesystem::path out_dir(positional[1]);

    // Each line is printed as soon as its statement is done, so a run that is
    // stopped part way still says what it wrote.
    using quorvex::export_::display_path;
    bool any_failed = false;
    bool out_failed = false;
    quorvex::export_::RunOptions options;
    options.on_outcome = [&](const quorvex::export_::FileOutcome& outcome) {
        std::string line = display_path(outcome.input) + ": ";
        if (const auto* written = std::get_if<quorvex::export_::WrittenCsv>(&outcome.result)) {
            line += "rows " + std::to_string(written->rows) + " · " +
                    std::string(quorvex::rows::name(written->confidence)) + " → " + display_path(written->output);
        } else {
            any_failed = true;
            line += std::get<std::string>(outcome.result);
        }
        line += "\n";
        if (out_failed) return;
        out << line;
        out.flush();
        out_failed = !out;
    };
    std::optional<quorvex::Expected<std::vector<quorvex::export_::FileOutcome>, quorvex::export_::RunError>> result;
    try {
        result.emplace(quorvex::export_::run(inputs, out_dir, std::nullopt, "", options));
    } catch (const std::exception& e) {
        // Each statement's own failure is its line; this is the run itself
        // (out of memory while listing a folder, say).
        err << "sorvane: the run stopped: " << e.what() << "\n";
        err.flush();
        return 1;
    }
    if (!*result) {
        err << result->error().to_string() << "\n";
        err.flush();
        return 2;
    }
    // A script that cannot read the lines must not take the run for a success.
    if (out_failed) {
        err << "sorvane: the results could not be written to standard output\n";
        err.flush();
        return 1;
    }
    return any_failed ? 1 : 0;
}

int run_rescue(const std::vector<std::string>& args) {
    // A closed pipe on standard output is a failed write (exit 1), not a
    // signal that ends the run before the remaining statements are converted.
    std::signal(SIGPIPE, SIG_IGN);
    return run_rescue(args, std::cout, std::cerr);
}

}  // namespace sorvane
