// The export run: statement files and folders into CSV files.
//
// Every CSV is created exclusively (O_CREAT | O_EXCL), so an existing file is
// never opened, truncated or replaced, also when another run writes into the
// same folder at the same time; a taken name moves on to a numbered one. A
// file this run created and could not write whole is removed again, so no
// truncated CSV is ever left under a statement's name.
#include "quorvex/export.h"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "quorvex/analyse.h"
#include "rows.h"
#include "util.h"

namespace quorvex::export_ {

namespace fs = std::filesystem;

namespace detail {

// The system's description of an error number, then " (os error N)". The C
// locale keeps the text the same whatever locale the desktop toolkit sets.
std::string os_error(int err) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* text = c_locale ? strerror_l(err, c_locale) : strerror(err);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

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

// Reads a whole file; 0 or the error number.
int read_whole(const fs::path& path, Bytes& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return 0;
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
        struct dirent* entry = ::readdir(dir);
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

// Writes all of `text` to fd, repeating interrupted and partial writes;
// an empty string or an error message.
std::string write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return "failed to write whole buffer";
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

constexpr int kMaxNumberedName = 9999;

FileOutcome convert_one_file(const fs::path& input, const fs::path& out_dir,
                             const std::optional<fs::path>& out_file, std::string_view password) {
    auto fail = [&](std::string message) { return FileOutcome{input, std::move(message)}; };

    Bytes bytes;
    if (int err = read_whole(input, bytes)) return fail("Sorry — I can't open this file. " + os_error(err));

    auto analysis = analyse(bytes, password);
    if (!analysis) return fail(analysis.error());
    bytes = Bytes();  // only one statement's bytes are held at a time

    const rows::Statement& statement = analysis->statement;
    if (statement.rows.empty()) {
        const auto& notes = analysis->notes;
        std::string reason;
        if (std::find(notes.begin(), notes.end(), "no text layer") != notes.end())
            reason = "no text layer (a scan or a photo) — Sorvane reads digital statements from your bank in this version";
        else if (!statement.layout)
            reason = "no transaction table found — this layout is new to Sorvane";
        else
            reason = "no transaction rows found";
        return fail("Nothing was written: " + reason + ".");
    }

    fs::path target = out_file ? *out_file : out_dir / (stem(input.filename().native()) + ".csv");
    const std::string text = rows::csv(statement);

    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        const std::string name = target.filename().native();
        const auto ext = extension(name);
        const std::string base = stem(name);
        const fs::path parent = target.parent_path();
        bool found = false;
        for (int n = 2; n <= kMaxNumberedName; ++n) {
            fs::path candidate = parent / (base + " (" + std::to_string(n) + ")" + (ext ? "." + *ext : ""));
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                target = std::move(candidate);
                found = true;
                break;
            }
            if (errno != EEXIST) return fail("Could not write the CSV: " + os_error(errno));
        }
        if (!found) return fail("Could not find a free file name for the CSV.");
    } else if (fd < 0) {
        return fail("Could not write the CSV: " + os_error(errno));
    }

    std::string error = write_all(fd, text);
    if (::close(fd) != 0 && error.empty() && errno != EINTR) error = os_error(errno);
    if (!error.empty()) {
        ::unlink(target.c_str());
        return fail("Could not write the CSV: " + error);
    }
    return FileOutcome{input, WrittenCsv{target, statement.rows.size(), statement.checks.confidence()}};
}

}  // namespace detail

std::string display_path(const fs::path& path) { return util::utf8_lossy(path.native()); }

Expected<std::vector<FileOutcome>, RunError> run(std::span<const fs::path> inputs, const fs::path& out_dir,
                                                 const std::optional<fs::path>& out_file,
                                                 std::string_view password) {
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

    std::vector<FileOutcome> outcomes;
    outcomes.reserve(gathered.size());
    for (const Item& item : gathered) {
        if (item.listing_error)
            outcomes.push_back(FileOutcome{item.path, *item.listing_error});
        else
            outcomes.push_back(detail::convert_one_file(item.path, out_dir, out_file, password));
    }
    return outcomes;
}

}  // namespace quorvex::export_
