// The export run: statement files and folders into CSV files.
//
// No CSV ever replaces a file: each is written whole under a temporary name
// and then takes its final name by a step that fails when the name exists
// (export_files.cpp), also when another run writes into the same folder at
// the same time; a taken name moves on to a numbered one. A CSV that could not
// be written whole never gets a real name.
//
// The statements of a run are read and analysed on a pool of threads, one
// per core, but they are named and reported one after another in input
// order, so a run gives the same files, names and outcomes whatever the
// number of threads.
#include "quorvex/export.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "export_files.h"
#include "quorvex/analyse.h"
#include "rows.h"
#include "util.h"

namespace quorvex::export_ {

namespace fs = std::filesystem;

namespace detail {

// The extension of a file name: after its last dot, unless the only dot is
// the first character (".pdf" has none).
std::optional<std::string> extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

std::string stem(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return name;
    return name.substr(0, dot);
}

bool is_pdf_name(const std::string& name) {
    auto ext = extension(name);
    if (!ext || ext->size() != 3) return false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    return lower((*ext)[0]) == 'p' && lower((*ext)[1]) == 'd' && lower((*ext)[2]) == 'f';
}

// mkdir -p with 0777 before the umask; an existing folder is fine.
int make_dirs(const fs::path& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return EEXIST;
    }
    if (err != ENOENT) return err;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return err;
    if (int perr = make_dirs(parent)) return perr;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    }
    return err;
}

struct Listing {
    std::vector<fs::path> pdfs;
    std::vector<std::string> unreadable;  // errors met while listing entries
};

// The PDF entries of a folder in listing order; 0 or the error number of
// opening the listing.
int list_folder_pdfs(const fs::path& folder, Listing& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno;
    for (;;) {
        errno = 0;
        struct dirent* entry = file_calls().read_dir(dir);
        if (!entry) {
            if (errno != 0) out.unreadable.push_back(os_error(errno));
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (is_pdf_name(name)) out.pdfs.push_back(folder / name);
    }
    ::closedir(dir);
    return 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr int kMaxNumberedName = 9999;

// A statement read, analysed and written under a temporary name, waiting
// for its final name; or its failure.
struct Prepared {
    fs::path input;
    std::variant<fs::path, std::string> temporary;  // the written file, or the failure message
    std::size_t rows = 0;
    rows::Confidence confidence = rows::Confidence::Unverified;
};

std::string nothing_written_reason(const Analysis& analysis) {
    const auto& notes = analysis.notes;
    if (std::find(notes.begin(), notes.end(), "no text layer") != notes.end())
        return "no text layer (a scan or a photo) — Sorvane reads digital statements from your bank in this version";
    if (!analysis.statement.layout) return "no transaction table found — this layout is new to Sorvane";
    return "no transaction rows found";
}

// Everything of one statement that does not depend on the other statements:
// safe to run on any thread, for several statements at once. What it throws
// (out of memory deep in the reader, say) the run turns into this
// statement's failure.
Prepared prepare_one_file(const fs::path& input, const fs::path& write_dir, std::string_view password) {
    Prepared p{input, std::string()};
    auto fail = [&](std::string message) {
        p.temporary = std::move(message);
        return std::move(p);
    };
    auto bytes = read_statement(input);
    if (!bytes) return fail(std::string(kCannotOpenFile) + bytes.error());
    auto analysis = analyse(bytes.value(), password);
    if (!analysis) return fail(analysis.error());
    bytes.value() = Bytes();  // only one statement's bytes are held at a time
    const rows::Statement& statement = analysis->statement;
    if (statement.rows.empty()) return fail("Nothing was written: " + nothing_written_reason(analysis.value()) + ".");
    const std::string text = rows::csv(statement);
    p.rows = statement.rows.size();
    p.confidence = statement.checks.confidence();
    auto written = write_temporary(write_dir, text);
    if (auto* error = std::get_if<std::string>(&written)) return fail("Could not write the CSV: " + *error);
    p.temporary = std::move(written);
    return p;
}

// Gives a prepared CSV its final name: the first free one of the target and
// its numbered names. Runs on the calling thread, in input order, so the
// names are those of a run that converts one statement after another.
FileOutcome name_one_file(Prepared p, const fs::path& out_dir, const std::optional<fs::path>& out_file) {
    auto* temporary_path = std::get_if<fs::path>(&p.temporary);
    if (!temporary_path) return FileOutcome{std::move(p.input), std::move(std::get<std::string>(p.temporary))};
    const fs::path temporary = std::move(*temporary_path);
    auto fail = [&](std::string message) {
        ::unlink(temporary.c_str());
        return FileOutcome{std::move(p.input), std::move(message)};
    };
    auto written = [&](fs::path output) {
        return FileOutcome{std::move(p.input), WrittenCsv{std::move(output), p.rows, p.confidence}};
    };
    const auto claim = file_calls().claim_name;

    // The name is made from the statement's name as text, the text that is
    // shown for it: a name that is not valid UTF-8 gives a file whose name is
    // exactly what the user is told.
    fs::path target = out_file ? *out_file
                               : out_dir / (stem(util::utf8_lossy(p.input.filename().native())) + ".csv");
    int err = claim(temporary.c_str(), target.c_str());
    if (err == 0) return written(std::move(target));
    if (err != EEXIST) return fail("Could not write the CSV: " + os_error(err));

    const std::string name = target.filename().native();
    const auto ext = extension(name);
    const std::string base = stem(name);
    const fs::path parent = target.parent_path();
    for (int n = 2; n <= kMaxNumberedName; ++n) {
        fs::path candidate = parent / (base + " (" + std::to_string(n) + ")" + (ext ? "." + *ext : ""));
        err = claim(temporary.c_str(), candidate.c_str());
        if (err == 0) return written(std::move(candidate));
        if (err != EEXIST) return fail("Could not write the CSV: " + os_error(err));
    }
    return fail("Could not find a free file name for the CSV.");
}

// Prepares the statements on `workers` threads while the calling thread names
// them in input order. Each worker holds one statement at a time; what waits
// for its name is a temporary file's path, so memory stays that of `workers`
// statements however long the list.
class Pool {
public:
    using Prepare = std::function<Prepared(std::size_t)>;

    Pool(std::size_t count, std::size_t workers, Prepare prepare)
        : prepare_(std::move(prepare)), slots_(count) {
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked: the others do the work
            }
        }
    }

    // Threads could not be started at all: the caller works alone.
    bool empty() const { return threads_.empty(); }

    // The statement at `index`, once prepared; taken in increasing order.
    Prepared take(std::size_t index) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[index].has_value(); });
        Prepared p = std::move(*slots_[index]);
        slots_[index].reset();
        return p;
    }

    // Stops handing out statements and removes the temporary files of those
    // prepared but never taken (when the caller leaves early).
    ~Pool() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        for (auto& slot : slots_)
            if (slot)
                if (auto* temporary = std::get_if<fs::path>(&slot->temporary)) ::unlink(temporary->c_str());
    }

private:
    void work() {
        for (;;) {
            if (stop_) return;
            std::size_t i = next_.fetch_add(1);
            if (i >= slots_.size()) return;
            std::optional<Prepared> p;
            try {
                p.emplace(prepare_(i));
            } catch (...) {
                p.emplace(Prepared{fs::path(), std::string(kDefeatedReader)});
            }
            std::lock_guard lock(mutex_);
            slots_[i] = std::move(p);
            ready_.notify_all();
        }
    }

    Prepare prepare_;
    std::vector<std::optional<Prepared>> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> threads_;
};

}  // namespace detail

std::string display_path(const fs::path& path) { return util::utf8_lossy(path.native()); }

Expected<std::vector<FileOutcome>, RunError> run(std::span<const fs::path> inputs, const fs::path& out_dir,
                                                 const std::optional<fs::path>& out_file,
                                                 std::string_view password, const RunOptions& options) {
    using Result = Expected<std::vector<FileOutcome>, RunError>;

    // Gather: folders expand to their PDF entries in path order. An entry that
    // cannot be listed becomes a failed outcome of its own rather than
    // vanishing from the run.
    struct Item {
        fs::path path;
        std::optional<std::string> listing_error;
    };
    std::vector<Item> gathered;
    for (const fs::path& input : inputs) {
        if (!detail::is_folder(input)) {
            gathered.push_back({input, std::nullopt});
            continue;
        }
        detail::Listing listing;
        if (int err = detail::list_folder_pdfs(input, listing))
            return Result::failure(RunError{"cannot read folder " + display_path(input) + ": " + detail::os_error(err)});
        std::stable_sort(listing.pdfs.begin(), listing.pdfs.end());
        for (auto& p : listing.pdfs) gathered.push_back({std::move(p), std::nullopt});
        for (auto& err : listing.unreadable)
            gathered.push_back({input, "Sorry — I can't read an entry of this folder. " + err});
    }
    if (gathered.empty()) return Result::failure(RunError{"Choose at least one statement."});
    if (out_file && gathered.size() > 1)
        return Result::failure(RunError{"A single output file needs a single statement."});
    if (int err = detail::make_dirs(out_dir))
        return Result::failure(RunError{"cannot create " + display_path(out_dir) + ": " + detail::os_error(err)});

    // Temporary files are written beside the final name (a link or rename
    // cannot cross file systems).
    const fs::path write_dir = out_file ? out_file->parent_path() : out_dir;
    detail::remove_stale_temporaries(write_dir);

    auto prepare = [&](std::size_t i) -> detail::Prepared {
        const Item& item = gathered[i];
        try {
            if (item.listing_error) return detail::Prepared{item.path, *item.listing_error};
            return detail::prepare_one_file(item.path, write_dir, password);
        } catch (...) {
            // This statement fails, the run goes on.
            return detail::Prepared{item.path, std::string(kDefeatedReader)};
        }
    };
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(gathered.size());
    auto name = [&](detail::Prepared p) {
        outcomes.push_back(detail::name_one_file(std::move(p), out_dir, out_file));
        if (options.on_outcome) options.on_outcome(outcomes.back());
    };

    std::size_t workers = options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min(workers, gathered.size());
    if (workers > 1) {
        detail::Pool pool(gathered.size(), workers, prepare);
        if (!pool.empty()) {
            for (std::size_t i = 0; i < gathered.size(); ++i) name(pool.take(i));
            return outcomes;
        }
    }
    for (std::size_t i = 0; i < gathered.size(); ++i) name(prepare(i));
    return outcomes;
}

}  // namespace quorvex::export_
