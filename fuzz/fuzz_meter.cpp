// The allowance itself under test. The whole analysis runs with the small
// limits, and an input whose processor time outgrows the work it drew from
// its allowance, or whose live heap outgrows the memory it kept, is a fault:
// some loop or buffer sized by the file was never charged. Bombs stay cheap
// under the small limits, so libFuzzer can afford to look for them.
//
// The live heap is counted by the sanitizer's allocation hooks, in this
// harness only; run with -malloc_limit_mb so that one oversized allocation
// stops at once, and with fuzz/pdf.dict for the PDF keys.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

#include "doc_limits.h"
#include "quorvex/analyse.h"

namespace {

// What one unit of work and one byte kept may cost here, instrumented (the
// sanitizers and the coverage counters), with room for a busy machine:
// charged work runs at a few nanoseconds a unit in a release build and some
// ten to thirty times that instrumented; uncharged work is found by running
// for orders of magnitude longer than it drew. Measured over the seeds, the
// samples and the hostile files (see the report of the change that set them).
constexpr double kNsPerUnit = 600;
constexpr double kFixedNs = 200e6;
// Heap: what the allowance counts kept, twice over (containers grow by
// doubling), the file's own copy and the reading's fixed structures.
constexpr std::int64_t kHeapPerKept = 3;
constexpr std::int64_t kHeapPerFileByte = 2;
constexpr std::int64_t kFixedHeap = std::int64_t{4} << 20;

std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void on_malloc(const volatile void*, std::size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                             static_cast<std::int64_t>(size);
    std::int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

void on_free(const volatile void* ptr) {
    if (!counting.load(std::memory_order_relaxed) || ptr == nullptr) return;
    live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(ptr)), std::memory_order_relaxed);
}

// The processor time this thread spent in user space: the kernel's share
// (page faults, the sanitizer's allocator handing back memory that earlier
// inputs freed) is no work of the reading's.
double thread_user_ns() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) * 1e9 + static_cast<double>(usage.ru_utime.tv_usec) * 1e3;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

namespace {

// One analysis of the input under the small limits, with its processor time
// and the peak of the live heap it grew.
struct Run {
    quorvex::Expected<quorvex::Analysis, std::string> result;
    double cpu = 0;
    std::int64_t heap = 0;
};

Run run(const std::uint8_t* data, std::size_t size) {
    live.store(0);
    peak.store(0);
    counting.store(true);
    const double start = thread_user_ns();
    auto result = quorvex::analyse(quorvex::ByteView(data, size), "", quorvex::limits::Limits::small());
    const double cpu = thread_user_ns() - start;
    counting.store(false);
    return Run{std::move(result), cpu, peak.load()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run first = run(data, size);
    if (!first.result) return 0;
    const quorvex::Analysis& a = first.result.value();
    const double cpu_allowed = kNsPerUnit * static_cast<double>(a.work_spent) + kFixedNs;
    // A busy machine or the sanitizer's allocator (recycling what earlier
    // inputs freed) may stall one run: an input over the time allowed is
    // timed twice more, and its quickest run is the one judged.
    double cpu = first.cpu;
    for (int again = 0; again < 2 && cpu > cpu_allowed; ++again) cpu = std::min(cpu, run(data, size).cpu);
    const std::int64_t heap = first.heap;

    const std::int64_t heap_allowed = kHeapPerKept * static_cast<std::int64_t>(a.memory_peak) +
                                      kHeapPerFileByte * static_cast<std::int64_t>(size) + kFixedHeap;
    if (std::getenv("SORVANE_METER_REPORT")) {
        std::fprintf(stderr, "meter: %zu B, %llu units, %.0f ns (%.1f ns/unit), heap %lld of %llu kept (%.2fx)%s\n",
                     size, static_cast<unsigned long long>(a.work_spent), cpu,
                     a.work_spent ? cpu / static_cast<double>(a.work_spent) : 0.0,
                     static_cast<long long>(heap), static_cast<unsigned long long>(a.memory_peak),
                     a.memory_peak ? static_cast<double>(heap) / static_cast<double>(a.memory_peak) : 0.0,
                     a.cut_short ? " cut" : "");
    }
    if (cpu > cpu_allowed) {
        std::fprintf(stderr, "meter: %.0f ms of processor time for %llu units of work (at most %.0f ms allowed)\n",
                     cpu / 1e6, static_cast<unsigned long long>(a.work_spent), cpu_allowed / 1e6);
        std::abort();
    }
    if (heap > heap_allowed) {
        std::fprintf(stderr, "meter: a live heap of %lld bytes for %llu bytes kept (at most %lld allowed)\n",
                     static_cast<long long>(heap), static_cast<unsigned long long>(a.memory_peak),
                     static_cast<long long>(heap_allowed));
        std::abort();
    }
    return 0;
}
