// The export run: statement files and folders into CSV files.
//
// No CSV ever replaces a file: each is written whole into a file without a
// name, flushed to the disk, and then takes its final name by a step that
// fails when the name exists (export_files.cpp), also when another run writes
// into the same folder at the same time; a taken name moves on to a numbered
// one. A CSV that could not be written whole never gets a name. The output
// folder is opened once and every file is made relative to it; once the
// run's names are made it is flushed too, before the run reports its end.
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
#include <cstdio>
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

// Why `dir`, which mkdir found to exist, is no folder: empty when it is one
// after all; a link that leads nowhere says so, a link loop gives its error,
// anything else is EEXIST.
std::string existing_entry_error(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : os_error(EEXIST);
    const int err = errno;
    if (err == ENOENT && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "it is a dangling link (" + os_error(err) + ")";
    return os_error(err);
}

// mkdir -p with 0777 before the umask; an existing folder is fine. The
// folders made are added to `made`, outermost first. Empty, or why not.
std::string make_dirs(const fs::path& dir, std::vector<fs::path>& made) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return made.push_back(dir), std::string();
    int err = errno;
    if (err == EEXIST) return existing_entry_error(dir);
    if (err != ENOENT) return os_error(err);
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return os_error(err);
    if (std::string why = make_dirs(parent, made); !why.empty()) return why;
    if (::mkdir(dir.c_str(), 0777) == 0) return made.push_back(dir), std::string();
    err = errno;
    return err == EEXIST ? existing_entry_error(dir) : os_error(err);
}

// Opens the folder the CSVs are made in, for good: a descriptor, or -1 with
// errno. A folder that may be written but not listed is opened for its path
// only (it then cannot be flushed).
int open_folder(const fs::path& dir) {
    const char* path = dir.empty() ? "." : dir.c_str();
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Flushes a folder's entries to the disk: 0 or the error number. A file
// system that cannot flush a folder (or a folder opened for its path only)
// has nothing more to give.
int flush_folder(int fd) {
    if (file_calls().sync_folder(fd) == 0) return 0;
    const int err = errno;
    return err == EINVAL || err == EBADF || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP ? 0 : err;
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
// bytes and the analysis's allowance of each (memory_allowance). A 100 MB
// statement costs more than the whole total with its allowance, so eight of
// them take their turns one at a time, each alone, whatever the number of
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
// The folder the CSVs are made in, opened once; or why it could not be.
struct OutputFolder {
    int fd = -1;
    int error = 0;
};

Prepared prepare_one_file(const fs::path& input, const OutputFolder& folder, std::string_view password,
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
    if (folder.fd < 0) return fail("Could not write the CSV: " + os_error(folder.error));
    const std::string text = rows::csv(statement);
    auto written = write_temporary(folder.fd, text);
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
FileOutcome name_one_file(const fs::path& input, Prepared& p, const OutputFolder& folder, const fs::path& out_dir,
                          const std::optional<fs::path>& out_file) {
    if (auto* message = std::get_if<std::string>(&p.result)) return FileOutcome{input, *message};
    if (auto* text = std::get_if<std::string_view>(&p.result)) return FileOutcome{input, std::string(*text)};
    WrittenFile& file = std::get<WrittenFile>(p.result);
    const auto claim = [&](const std::string& target) {
        return file_calls().claim_name(folder.fd, file.fd(), file.temporary().c_str(), target.c_str());
    };
    auto written = [&](fs::path output) {
        file.named();
        return FileOutcome{input, WrittenCsv{std::move(output), p.rows, p.confidence, p.cut_short}};
    };
    auto fail = [&](std::string message) { return FileOutcome{input, std::move(message)}; };

    // The name is made from the statement's name as text, the text that is
    // shown for it: a name that is not valid UTF-8 or holds control
    // characters gives a file whose name is exactly what the user is told. A
    // chosen output file is used as given. Names are made in the open folder;
    // the paths reported are the folder's as asked.
    const fs::path parent = out_file ? out_file->parent_path() : out_dir;
    const std::size_t limit = name_limit(folder.fd);
    const std::string name =
        out_file ? out_file->filename().native()
                 : fitted_name(stem(display_text(input.filename().native())), ".csv", limit);
    int err = claim(name);
    if (err == 0) return written(parent / name);
    if (err != EEXIST) return fail("Could not write the CSV: " + os_error(err));

    const auto ext = extension(name);
    const std::string base = stem(name);
    for (int n = 2; n <= kMaxNumberedName; ++n) {
        std::string candidate = fitted_name(base, " (" + std::to_string(n) + ")" + (ext ? "." + *ext : ""), limit);
        err = claim(candidate);
        if (err == 0) return written(parent / candidate);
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

// Memory left under the process's limits on address space (RLIMIT_AS,
// against its whole size) and on data (RLIMIT_DATA, against its private
// writable memory: heap, thread stacks, allocator arenas), when it has either.
std::optional<std::uint64_t> memory_left() {
    std::uint64_t size = 0, data = 0;
    if (int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buf[128] = {};
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        // size resident shared text lib data dt, in pages
        unsigned long long fields[6] = {};
        if (n > 0 && std::sscanf(buf, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                                 &fields[4], &fields[5]) == 6) {
            const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
            size = fields[0] * page;
            data = fields[5] * page;
        }
    }
    std::optional<std::uint64_t> left;
    for (auto [resource, used] : {std::pair{RLIMIT_AS, size}, std::pair{RLIMIT_DATA, data}}) {
        struct rlimit rl {};
        if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) continue;
        const auto limit = static_cast<std::uint64_t>(rl.rlim_cur);
        const std::uint64_t here = limit > used ? limit - used : 0;
        left = std::min(left.value_or(here), here);
    }
    return left;
}

}  // namespace detail

std::string display_path(const fs::path& path) { return util::utf8_lossy(path.native()); }

void write_display_text(std::string_view text, void (*emit)(void*, std::string_view), void* context) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t clean = 0;  // start of the run of text passed on unchanged
    for (std::size_t i = 0, bad = 0; i < text.size();) {
        const std::size_t n = util::utf8_sequence(text, i, bad);
        const auto lead = static_cast<unsigned char>(text[i]);
        const bool control = (n == 1 && (lead < 0x20 || lead == 0x7F)) ||
                             (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (n != 0 && !control) {
            i += n;
            continue;
        }
        if (i > clean) emit(context, text.substr(clean, i - clean));
        emit(context, kReplacement);
        i += n != 0 ? n : bad;
        clean = i;
    }
    if (clean < text.size()) emit(context, text.substr(clean));
}

std::string display_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    write_display_text(
        text, [](void* to, std::string_view piece) { static_cast<std::string*>(to)->append(piece); }, &out);
    return out;
}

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
    std::vector<fs::path> made;
    if (std::string why = detail::make_dirs(out_dir, made); !why.empty())
        return Result::failure(RunError{"cannot create " + display_path(out_dir) + ": " + why});

    // Files are written beside their final name (a link or rename cannot
    // cross file systems), in the folder opened here once: whatever its path
    // names later, every file goes where the run began.
    detail::OutputFolder folder;
    folder.fd = detail::open_folder(out_file ? out_file->parent_path() : out_dir);
    folder.error = folder.fd < 0 ? errno : 0;
    const detail::Descriptor folder_held(folder.fd);
    // Leftovers of dead runs go before this run adds its own.
    if (folder.fd >= 0) detail::remove_stale_temporaries(folder.fd);

    // How much runs at once: one statement per core, fewer when the memory
    // total, the limits on address space and data or the free descriptors
    // call for it. None of it changes the files, names or outcomes.
    std::size_t workers = options.workers ? options.workers : detail::usable_cores();
    workers = std::min(workers, gathered.size());
    std::uint64_t total = detail::kRunMemory;
    if (auto left = detail::memory_left()) {
        // Under such a limit, each thread's stack and allocator arena take
        // their share before any statement does.
        total = std::min(total, *left / 2);
        workers = std::min<std::size_t>(workers, std::max<std::uint64_t>(1, *left / (std::uint64_t{256} << 20)));
    }
    // A statement in hand holds a descriptor or two (its file, then its CSV);
    // one that waits for its name, one. A few stay free for the naming, the
    // output folder and the clean-up. As many statements may be in hand,
    // prepared ahead of the one being named, as there are descriptors for.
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
                return detail::prepare_one_file(item.path, folder, password, gate, false);
            } catch (const std::bad_alloc&) {
                // Memory ran out while other statements were held beside
                // this one: it tries again once they are done, alone.
                if (!shared) throw;
                return detail::prepare_one_file(item.path, folder, password, gate, true);
            }
        } catch (const std::bad_alloc&) {
            // This statement fails, the run goes on; the machine's memory was
            // short, not the file at fault. Nothing here allocates.
            return detail::Prepared::failed(kMemoryRanShort);
        } catch (...) {
            return detail::Prepared::failed(kDefeatedReader);
        }
    };
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(gathered.size());
    bool any_named = false;
    auto name = [&](std::size_t i, detail::Prepared p) {
        try {
            outcomes.push_back(detail::name_one_file(gathered[i].path, p, folder, out_dir, out_file));
        } catch (const std::bad_alloc&) {
            // Again with no statement in memory beside it; a second failure
            // ends the run.
            detail::GateTurn alone(gate, 0, true);
            outcomes.push_back(detail::name_one_file(gathered[i].path, p, folder, out_dir, out_file));
        }
        any_named = any_named || outcomes.back().ok();
        if (options.on_outcome) options.on_outcome(outcomes.back());
    };
    const auto stopped = [&] { return options.stop && options.stop->load(); };

    // A run asked to stop names nothing more: what was prepared is dropped
    // with the pool, leaving nothing behind.
    bool pooled = false;
    if (workers > 1) {
        detail::Pool pool(gathered.size(), workers, window, prepare);
        if (!pool.empty()) {
            pooled = true;
            for (std::size_t i = 0; i < gathered.size() && !stopped(); ++i) {
                detail::Prepared p = pool.take(i);
                if (stopped()) break;
                name(i, std::move(p));
            }
        }
    }
    if (!pooled)
        for (std::size_t i = 0; i < gathered.size() && !stopped(); ++i) name(i, prepare(i));

    // The names made reach the disk before the run says it is done: the
    // output folder's entries, and those of the folders made for it.
    if (any_named) {
        int err = folder.fd >= 0 ? detail::flush_folder(folder.fd) : 0;
        for (auto it = made.rbegin(); it != made.rend() && err == 0; ++it) {
            const fs::path parent = it->parent_path();
            detail::Descriptor held(detail::open_folder(parent));
            if (held.get() >= 0) err = detail::flush_folder(held.get());
        }
        if (err) return Result::failure(RunError{std::string(kNotFlushed) + detail::os_error(err)});
    }
    return outcomes;
}

}  // namespace quorvex::export_
