// The export run: statement files and folders into CSV files.
//
// No CSV ever replaces a file: each is written whole into a file without a
// name and then takes its final name by a step that fails when the name
// exists (export_files.cpp), also when another run writes into the same
// folder at the same time; a taken name moves on to a numbered one. A CSV
// that could not be written whole never gets a name.
//
// The statements of a run are read and analysed on a pool of threads, one
// per core, within a memory total shared by all of them, but they are named
// and reported one after another in input order, so a run gives the same
// files, names and outcomes whatever the number of threads. Running out of
// memory is one statement's failure, never the run's end.
#include "quorvex/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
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

// Why `dir`, which mkdir found to exist, is no folder: a link that leads
// nowhere or in a loop says so (ENOENT, ELOOP), anything else is EEXIST.
int existing_entry_error(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    return errno;
}

// mkdir -p with 0777 before the umask; an existing folder is fine.
int make_dirs(const fs::path& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == EEXIST) return existing_entry_error(dir);
    if (err != ENOENT) return err;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return err;
    if (int perr = make_dirs(parent)) return perr;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    err = errno;
    return err == EEXIST ? existing_entry_error(dir) : err;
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

// What the statements being prepared at once may hold together: the file's
// bytes and the analysis's allowance of each (memory_allowance). Eight 100 MB
// statements then take their turns two at a time, whatever the number of
// cores, while ordinary statements of a few hundred KiB run side by side on
// every core.
constexpr std::uint64_t kRunMemory = std::uint64_t{768} << 20;

// A statement read, analysed and written into a file that waits for its
// final name; or its failure. A failure known in advance is a static text,
// so that reporting it needs no memory.
struct Prepared {
    std::variant<WrittenFile, std::string, std::string_view> result;
    std::size_t rows = 0;
    rows::Confidence confidence = rows::Confidence::Unverified;
    bool cut_short = false;

    static Prepared failed(std::string_view text) noexcept { return Prepared{text}; }
};

std::string nothing_written_reason(const Analysis& analysis) {
    const auto& notes = analysis.notes;
    // A reading cut short found no rows in what it read: that is the reason,
    // not the layout or a missing text layer.
    if (analysis.cut_short) return "this file could not be read whole (" + analysis.cut_note + ")";
    if (std::find(notes.begin(), notes.end(), "no text layer") != notes.end())
        return "no text layer (a scan or a photo) — Sorvane reads digital statements from your bank in this version";
    if (!analysis.statement.layout) return "no transaction table found — this layout is new to Sorvane";
    return "no transaction rows found";
}

// Everything of one statement that does not depend on the other statements:
// safe to run on any thread, for several statements at once. Its memory is
// held only within its turn at the gate. What it throws (out of memory deep
// in the reader, say) the run turns into this statement's failure.
Prepared prepare_one_file(const fs::path& input, const fs::path& write_dir, std::string_view password,
                          MemoryGate& gate, bool alone) {
    auto fail = [](std::string message) { return Prepared{std::move(message)}; };
    auto opened = open_statement(input);
    if (!opened) return fail(std::string(kCannotOpenFile) + opened.error());
    const std::uint64_t size = opened.value().size;
    GateTurn turn(gate, memory_allowance(size) + size, alone);
    Bytes bytes;
    {
        auto read = read_opened(opened.value());
        if (!read) return fail(std::string(kCannotOpenFile) + read.error());
        bytes = std::move(read.value());
        OpenedStatement done = std::move(opened.value());  // closed here
    }
    auto analysis = analyse(bytes, password);
    if (!analysis) return fail(analysis.error());
    bytes = Bytes();
    const rows::Statement& statement = analysis->statement;
    if (statement.rows.empty()) return fail("Nothing was written: " + nothing_written_reason(analysis.value()) + ".");
    const std::string text = rows::csv(statement);
    auto written = write_temporary(write_dir, text);
    if (auto* error = std::get_if<std::string>(&written)) return fail("Could not write the CSV: " + *error);
    Prepared p{std::move(std::get<WrittenFile>(written))};
    p.rows = statement.rows.size();
    p.confidence = statement.checks.confidence();
    p.cut_short = analysis->cut_short;
    return p;
}

// Gives a prepared CSV its final name: the first free one of the target and
// its numbered names, each cut to the folder's name limit. Runs on the
// calling thread, in input order, so the names are those of a run that
// converts one statement after another. `p` keeps its file when this throws.
FileOutcome name_one_file(const fs::path& input, Prepared& p, const fs::path& out_dir,
                          const std::optional<fs::path>& out_file) {
    if (auto* message = std::get_if<std::string>(&p.result)) return FileOutcome{input, *message};
    if (auto* text = std::get_if<std::string_view>(&p.result)) return FileOutcome{input, std::string(*text)};
    WrittenFile& file = std::get<WrittenFile>(p.result);
    const auto claim = [&](const fs::path& target) {
        return file_calls().claim_name(file.fd(), file.temporary().c_str(), target.c_str());
    };
    auto written = [&](fs::path output) {
        file.named();
        return FileOutcome{input, WrittenCsv{std::move(output), p.rows, p.confidence, p.cut_short}};
    };
    auto fail = [&](std::string message) { return FileOutcome{input, std::move(message)}; };

    // The name is made from the statement's name as text, the text that is
    // shown for it: a name that is not valid UTF-8 gives a file whose name is
    // exactly what the user is told. A chosen output file is used as given.
    const fs::path parent = out_file ? out_file->parent_path() : out_dir;
    const std::size_t limit = name_limit(parent);
    fs::path target = out_file ? *out_file
                               : parent / fitted_name(stem(util::utf8_lossy(input.filename().native())), ".csv", limit);
    int err = claim(target);
    if (err == 0) return written(std::move(target));
    if (err != EEXIST) return fail("Could not write the CSV: " + os_error(err));

    const std::string name = target.filename().native();
    const auto ext = extension(name);
    const std::string base = stem(name);
    for (int n = 2; n <= kMaxNumberedName; ++n) {
        fs::path candidate = parent / fitted_name(base, " (" + std::to_string(n) + ")" + (ext ? "." + *ext : ""), limit);
        err = claim(candidate);
        if (err == 0) return written(std::move(candidate));
        if (err != EEXIST) return fail("Could not write the CSV: " + os_error(err));
    }
    return fail("Could not find a free file name for the CSV.");
}

// Prepares the statements on `workers` threads while the calling thread names
// them in input order. Each worker holds one statement at a time, within the
// memory gate; at most `window` statements are prepared ahead of the one
// being named, each waiting with one open descriptor.
class Pool {
public:
    // Never throws.
    using Prepare = std::function<Prepared(std::size_t)>;

    Pool(std::size_t count, std::size_t workers, std::size_t window, Prepare prepare)
        : prepare_(std::move(prepare)), slots_(count), window_(std::max<std::size_t>(window, 1)) {
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer threads than asked: the others do the work
            }
        }
    }

    // Threads could not be started at all: the caller works alone.
    bool empty() const { return threads_.empty(); }

    // The statement at `index`, once prepared; taken in increasing order.
    Prepared take(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[index].has_value(); });
        Prepared p = std::move(*slots_[index]);
        slots_[index].reset();
        taken_ = index + 1;
        changed_.notify_all();
        return p;
    }

    // Stops handing out statements; the files of those prepared but never
    // taken (when the caller leaves early) go with their slots.
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= slots_.size()) return;
                i = next_++;
            }
            Prepared p = prepare_(i);
            std::lock_guard lock(mutex_);
            slots_[i].emplace(std::move(p));
            changed_.notify_all();
        }
    }

    Prepare prepare_;
    std::vector<std::optional<Prepared>> slots_;
    const std::size_t window_;
    std::size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

// The cores this process may run on (a process pinned to one core gains
// nothing from more threads, only their memory).
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Address space left under the process's limit, when it has one.
std::optional<std::uint64_t> address_space_left() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::uint64_t used = 0;
    if (int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buf[64] = {};
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n > 0) used = std::strtoull(buf, nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    const auto limit = static_cast<std::uint64_t>(rl.rlim_cur);
    return limit > used ? limit - used : 0;
}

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

    // Files are written beside their final name (a link or rename cannot
    // cross file systems).
    const fs::path write_dir = out_file ? out_file->parent_path() : out_dir;

    // How much runs at once: one statement per core, fewer when the memory
    // total, the address space or the free descriptors call for it. None of
    // it changes the files, names or outcomes.
    std::size_t workers = options.workers ? options.workers : detail::usable_cores();
    workers = std::min(workers, gathered.size());
    std::uint64_t total = detail::kRunMemory;
    if (auto left = detail::address_space_left()) {
        // Under a limit on address space, each thread's stack and allocator
        // arena take their share before any statement does.
        total = std::min(total, *left / 2);
        workers = std::min<std::size_t>(workers, std::max<std::uint64_t>(1, *left / (std::uint64_t{256} << 20)));
    }
    // A statement in hand holds a descriptor or two (its file, then its CSV);
    // one that waits for its name, one. A few stay free for the naming and
    // the clean-up. As many statements may be in hand, prepared ahead of the
    // one being named, as there are descriptors for.
    const std::size_t descriptors = detail::free_descriptors();
    const std::size_t in_hand = std::max<std::size_t>(1, descriptors > 4 ? (descriptors - 4) / 2 : 0);
    workers = std::min(workers, in_hand);
    const std::size_t window = in_hand;
    detail::MemoryGate gate(total);

    const bool shared = workers > 1;
    auto prepare = [&](std::size_t i) noexcept -> detail::Prepared {
        const Item& item = gathered[i];
        try {
            if (item.listing_error) return detail::Prepared{*item.listing_error};
            try {
                return detail::prepare_one_file(item.path, write_dir, password, gate, false);
            } catch (const std::bad_alloc&) {
                // Memory ran out while other statements were held beside
                // this one: it tries again once they are done, alone.
                if (!shared) throw;
                return detail::prepare_one_file(item.path, write_dir, password, gate, true);
            }
        } catch (...) {
            // This statement fails, the run goes on. Nothing here allocates.
            return detail::Prepared::failed(kDefeatedReader);
        }
    };
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(gathered.size());
    auto name = [&](std::size_t i, detail::Prepared p) {
        try {
            outcomes.push_back(detail::name_one_file(gathered[i].path, p, out_dir, out_file));
        } catch (const std::bad_alloc&) {
            // Again with no statement in memory beside it; a second failure
            // ends the run.
            detail::GateTurn alone(gate, 0, true);
            outcomes.push_back(detail::name_one_file(gathered[i].path, p, out_dir, out_file));
        }
        if (options.on_outcome) options.on_outcome(outcomes.back());
    };

    if (workers > 1) {
        detail::Pool pool(gathered.size(), workers, window, prepare);
        if (!pool.empty()) {
            for (std::size_t i = 0; i < gathered.size(); ++i) name(i, pool.take(i));
            return outcomes;
        }
    }
    for (std::size_t i = 0; i < gathered.size(); ++i) name(i, prepare(i));
    return outcomes;
}

}  // namespace quorvex::export_
