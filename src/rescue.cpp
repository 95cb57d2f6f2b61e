#include "rescue.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "quorvex/export.h"

namespace sorvane {

std::vector<std::string_view> strip_rescue_flag(const std::vector<std::string>& args) {
    std::vector<std::string_view> positional;
    for (const auto& a : args)
        if (a != kRescueSwitch) positional.emplace_back(a);
    return positional;
}

namespace {

// Text into a stream as one line of a terminal would show it, with nothing
// allocated: a name's control characters (a line feed, a carriage return, an
// escape) become U+FFFD like its invalid bytes.
void put_text(std::ostream& out, std::string_view text) {
    quorvex::export_::write_display_text(
        text, [](void* to, std::string_view piece) { static_cast<std::ostream*>(to)->write(piece.data(), piece.size()); },
        &out);
}

}  // namespace

void print_outcome(std::ostream& out, const quorvex::export_::FileOutcome& outcome) {
    put_text(out, outcome.input.native());
    out << ": ";
    if (const auto* written = std::get_if<quorvex::export_::WrittenCsv>(&outcome.result)) {
        out << "rows " << written->rows << " · " << quorvex::rows::name(written->confidence);
        if (written->cut_short) out << quorvex::export_::kCutShort;
        out << " → ";
        put_text(out, written->output.native());
    } else {
        put_text(out, std::get<std::string>(outcome.result));
    }
    out << '\n';
}

std::string outcome_line(const quorvex::export_::FileOutcome& outcome) {
    std::ostringstream line;
    print_outcome(line, outcome);
    return line.str();
}

int run_rescue(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const std::atomic<bool>* stop) {
    const auto positional = strip_rescue_flag(args);
    if (positional.size() < 2) {
        err << "usage: sorvane --rescue-run <file.pdf|folder> <out-dir>\n";
        err.flush();
        return 2;
    }
    const std::filesystem::path inputs[] = {std::filesystem::path(positional[0])};
    const std::filesystem::path out_dir(positional[1]);

    // Each line is printed as soon as its statement is done, so a run that is
    // stopped part way still says what it wrote. Printing allocates nothing,
    // so a line is never lost to a shortage of memory.
    bool any_failed = false;
    bool any_printed = false;
    bool out_failed = false;
    quorvex::export_::RunOptions options;
    options.stop = stop;
    options.on_outcome = [&](const quorvex::export_::FileOutcome& outcome) {
        if (!outcome.ok()) any_failed = true;
        any_printed = true;
        if (out_failed) return;
        print_outcome(out, outcome);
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
        put_text(err, result->error().to_string());
        err << "\n";
        err.flush();
        // A refusal after some lines (the folder could not be flushed) is a
        // run that took place and failed.
        return any_printed ? 1 : 2;
    }
    // A script that cannot read the lines must not take the run for a success.
    if (out_failed) {
        err << "sorvane: the results could not be written to standard output\n";
        err.flush();
        return 1;
    }
    return any_failed ? 1 : 0;
}

namespace {

// The signals that end a run the way its own end does. They are taken by a
// thread of their own (blocked in every other thread), so no system call of
// the run is interrupted and the statement being named is named whole.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> stop_requested{false};
std::atomic<int> stop_signal{0};

}  // namespace

int run_rescue(const std::vector<std::string>& args) {
    // A closed pipe on standard output is a failed write (exit 1), not a
    // signal that ends the run before the remaining statements are converted.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal ignored when the program started (nohup) stays ignored.
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : kStopSignals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&watched, sig);
    }
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &watched, &before);
    try {
        std::thread([watched] {
            for (int sig; sigwait(&watched, &sig) == 0;) {
                stop_signal = sig;
                stop_requested = true;
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);  // no thread to take them: they act as usual
    }
    const int code = run_rescue(args, std::cout, std::cerr, &stop_requested);
    if (const int sig = stop_signal.load()) {
        // Everything is cleaned up: the process ends by the signal it was sent,
        // as a caller expects of a program stopped so.
        std::cout.flush();
        std::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::raise(sig);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        return 128 + sig;
    }
    return code;
}

}  // namespace sorvane
