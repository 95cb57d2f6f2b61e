#include "rescue.h"

#include <csignal>
#include <exception>
#include <optional>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include "quorvex/export.h"

namespace sorvane {

std::vector<std::string_view> strip_rescue_flag(const std::vector<std::string>& args) {
    std::vector<std::string_view> positional;
    for (const auto& a : args)
        if (a != kRescueSwitch) positional.emplace_back(a);
    return positional;
}

std::string outcome_line(const quorvex::export_::FileOutcome& outcome) {
    using quorvex::export_::display_path;
    std::string line = display_path(outcome.input) + ": ";
    if (const auto* written = std::get_if<quorvex::export_::WrittenCsv>(&outcome.result)) {
        line += "rows " + std::to_string(written->rows) + " · " + std::string(quorvex::rows::name(written->confidence));
        if (written->cut_short) line += quorvex::export_::kCutShort;
        line += " → " + display_path(written->output);
    } else {
        line += std::get<std::string>(outcome.result);
    }
    return line + "\n";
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
    bool any_failed = false;
    bool out_failed = false;
    quorvex::export_::RunOptions options;
    options.on_outcome = [&](const quorvex::export_::FileOutcome& outcome) {
        const auto* written = std::get_if<quorvex::export_::WrittenCsv>(&outcome.result);
        if (!written) any_failed = true;
        if (out_failed) return;
        try {
            out << outcome_line(outcome);
        } catch (const std::bad_alloc&) {
            // No memory for the line as text: the same line from its parts,
            // the paths as they are.
            out << outcome.input.native() << ": ";
            if (written)
                out << "rows " << written->rows << " · " << quorvex::rows::name(written->confidence)
                    << (written->cut_short ? quorvex::export_::kCutShort : "") << " → " << written->output.native();
            else
                out << std::get<std::string>(outcome.result);
            out << '\n';
        }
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
    } catch (...) {
        err << "sorvane: the run stopped\n";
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
