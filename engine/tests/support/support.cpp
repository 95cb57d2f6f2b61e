/*
 * Test and benchmark support on Linux. It can count user-space instructions for a piece of work,
 * run work in a forked child under a CPU-time limit, read and write files, make temporary
 * directories, and run shell commands with quoted arguments. It also builds small PDF and sfnt
 * files from strings. `PdfWriter` records the byte offset of each object as the object is
 * appended, and `finish` then turns those offsets into the cross-reference table and trailer, so
 * every object must be added before `finish` is called.
 */
#include "support.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace sorvane_test {

// Returns nothing when perf events cannot be opened or nothing was counted, so callers can skip
// the measurement instead of failing. The count covers only this thread in user space, with the
// kernel and hypervisor excluded.
std::optional<std::uint64_t> instructions(const std::function<void()>& work) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    if (fd < 0) return std::nullopt;
    ioctl(static_cast<int>(fd), PERF_EVENT_IOC_RESET, 0);
    ioctl(static_cast<int>(fd), PERF_EVENT_IOC_ENABLE, 0);
    work();
    ioctl(static_cast<int>(fd), PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t count = 0;
    const bool read_ok = read(static_cast<int>(fd), &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    close(static_cast<int>(fd));
    if (!read_ok || count == 0) return std::nullopt;
    return count;
}

// A child that runs past the limit is killed by SIGXCPU and does not count as exited. It returns
// true only when `work` returns and the child calls `_exit(0)`, which also skips the child's
// atexit handlers.
bool finishes_within(unsigned cpu_seconds, const std::function<void()>& work) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        rlimit limit{cpu_seconds, cpu_seconds};
        setrlimit(RLIMIT_CPU, &limit);
        work();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::filesystem::path> shared_dir() {
    std::filesystem::path dir = SORVANE_SHARED_DIR;
    std::error_code ec;
    // Returns the directory given at compile time only when it contains a `samples` subdirectory.
    if (std::filesystem::is_directory(dir / "samples", ec)) return std::filesystem::weakly_canonical(dir, ec);
    return std::nullopt;
}

quorvex::Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return quorvex::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::filesystem::path& path) {
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path temp_dir(std::string_view prefix) {
    static std::mt19937_64 rng{std::random_device{}()};
    // create_directory returns false when the name already exists, so the loop draws another
    // suffix until a new directory is made.
    for (;;) {
        auto p = std::filesystem::temp_directory_path() /
                 (std::string(prefix) + "-" + std::to_string(rng() % 100000000));
        if (std::filesystem::create_directory(p)) return p;
    }
}

CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    int status = ::pclose(pipe);
    // Gives -1 when the command ended by a signal rather than by exiting.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string shell_quote(std::string_view text) {
    std::string q = "'";
    for (char c : text) {
        // Each single quote closes the quoted run, adds an escaped quote, and reopens it, so
        // "it's" becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::uint32_t PdfWriter::object(std::uint32_t num, std::string_view body, std::uint16_t gen) {
    // The offset recorded is where "N G obj" starts, which is what the cross-reference entry must
    // point to.
    offsets_.emplace_back(num, out_.size());
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
    out_ += body;
    out_ += "\nendobj\n";
    return num;
}

std::uint32_t PdfWriter::stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
    std::string body = "<< " + std::string(dict_entries) + " /Length " + std::to_string(data.size()) +
                       " >>\nstream\n" + std::string(data) + "\nendstream";
    return object(num, body);
}

// Bytes added here get no cross-reference entry.
void PdfWriter::raw(std::string_view bytes) { out_ += bytes; }

std::string PdfWriter::finish(std::string_view trailer) {
    // The table runs from 0 to the highest object number. Numbers that were never written become
    // free entries, and if a number is written twice, the later offset wins. Each entry is the
    // fixed 20-byte line, including " \n".
    std::uint32_t size = 1;
    for (auto& [n, off] : offsets_) size = std::max(size, n + 1);
    std::vector<std::size_t> table(size, 0);
    for (auto& [n, off] : offsets_) table[n] = off;
    std::size_t xref = out_.size();
    std::ostringstream s;
    s << "xref\n0 " << size << "\n";
    char buf[32];
    for (std::uint32_t i = 0; i < size; ++i) {
        if (i == 0 || table[i] == 0) {
            s << "0000000000 65535 f \n";
        } else {
            std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", table[i]);
            s << buf;
        }
    }
    s << "trailer\n<< /Size " << size << " " << trailer << " >>\nstartxref\n" << xref << "\n%%EOF\n";
    return out_ + s.str();
}

std::string be16(std::uint32_t v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The 12-byte header holds version 1.0 and the table count, with the search fields left as 0. Each
// table then gets a 16-byte record with its checksum set to 0. Tables start right after the
// directory and are padded to 4 bytes, so with two tables the first begins at 12 + 32 = 44.
std::string sfnt(const std::vector<std::pair<std::string, std::string>>& tables) {
    auto count = static_cast<std::uint32_t>(tables.size());
    std::string dir = be32(0x00010000) + be16(count) + be16(0) + be16(0) + be16(0);
    std::string body;
    std::size_t offset = 12 + 16 * tables.size();
    for (auto& [tag, bytes] : tables) {
        dir += tag.substr(0, 4) + be32(0) + be32(static_cast<std::uint32_t>(offset + body.size())) +
               be32(static_cast<std::uint32_t>(bytes.size()));
        body += bytes;
        while (body.size() % 4) body += '\0';
    }
    return dir + body;
}

// One page of 595 by 842 units whose content stream is `content`, using Helvetica with
// WinAnsiEncoding as /F1. The objects form the chain catalogue 1, page tree 2, page 3, contents 4,
// font 5.
std::string simple_pdf(std::string_view content) {
    PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    w.stream(4, "", content);
    w.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return w.finish("/Root 1 0 R");
}

}  // namespace sorvane_test
