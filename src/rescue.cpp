#include "rescue.h"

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
    auto result = quorvex::export_::run(inputs, out_dir, std::nullopt, "");
    if (!result) {
        err << result.error().to_string() << "\n";
        err.flush();
        return 2;
    }
    using quorvex::export_::display_path;
    bool any_failed = false;
    std::string lines;
    for (const auto& outcome : result.value()) {
        lines += display_path(outcome.input) + ": ";
        if (const auto* written = std::get_if<quorvex::export_::WrittenCsv>(&outcome.result)) {
            lines += "rows " + std::to_string(written->rows) + " · " +
                     std::string(quorvex::rows::name(written->confidence)) + " → " + display_path(written->output);
        } else {
            any_failed = true;
            lines += std::get<std::string>(outcome.result);
        }
        lines += "\n";
    }
    out << lines;
    out.flush();
    return any_failed ? 1 : 0;
}

int run_rescue(const std::vector<std::string>& args) { return run_rescue(args, std::cout, std::cerr); }

}  // namespace sorvane
